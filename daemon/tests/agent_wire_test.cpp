// The agent record against bytes that Python's struct builds and reads from
// the published table (tests/servers/agent_record.py), both ways; the
// scrambling table as the agent side reads it; the "name;build" text.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "base/little_endian.h"
#include "daemon/agent_wire.h"
#include "tests/support/test_support.h"

namespace qp::daemon {
namespace {

std::string agentRecordScript() { return test::sourceDir() + "/tests/servers/agent_record.py"; }

// The loop variable is unsigned so that bytes from 0x80 up give an index of 0 to 15; the UTF-8 "ü"
// in the sample text becomes "c3bc".
std::string hexOf(std::string_view text) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : text) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

// What Python's struct reads from the bytes: field name -> value.
std::map<std::string, std::string> pythonDecode(const AgentRecordBytes &bytes) {
    // The record travels to the script as a file, since it holds zero bytes that a command
    // argument could not carry.
    test::TempDir folder;
    test::writeFile(folder.file("record"), std::string(bytes.begin(), bytes.end()));
    test::CommandResult run = test::runCommand({test::python3(), agentRecordScript(), "decode", folder.file("record")});
    // EXPECT rather than ASSERT, because a fatal assertion can only return from a void function.
    // After a failed run the map may lack fields, and the caller's at() then throws.
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    std::map<std::string, std::string> fields;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
        // Splits at the first equals sign, so a value may contain more of them; lines without one
        // are skipped.
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos)
            fields[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return fields;
}

// The values differ from field to field, so two swapped offsets show. Negative numbers, the
// largest int and a length with its top bit set check signedness, and the text holds a character
// outside ASCII.
AgentCommandRecord sampleRecord() {
    AgentCommandRecord record;
    record.Command = AC_GETHOST;
    record.ProcessOrJob = -123456;
    record.FileLength = 0xFFFFFFF0u;
    record.Status = 7;
    record.MaxSimultaneous = 12;
    record.Timeout = 3600;
    record.CommandSerial = 2147483647;
    record.Text = "migration-host-01.example.org;Zürich";
    record.RunningJobs = -1;
    record.AgentProcess = 40321;
    record.Is64Bit = 1;
    return record;
}

TEST(AgentWireTest, PythonStructReadsEveryFieldAtItsOffset) {
    const AgentCommandRecord record = sampleRecord();
    const auto fields = pythonDecode(encodeAgentRecord(record));
    EXPECT_EQ(fields.at("Command"), "11");
    EXPECT_EQ(fields.at("ProcessOrJob"), "-123456");
    EXPECT_EQ(fields.at("FileLength"), "4294967280");
    EXPECT_EQ(fields.at("Status"), "7");
    EXPECT_EQ(fields.at("MaxSimultaneous"), "12");
    EXPECT_EQ(fields.at("Timeout"), "3600");
    EXPECT_EQ(fields.at("CommandSerial"), "2147483647");
    // The script reports the text as hex, which keeps the non-ASCII bytes intact on their way
    // through its output.
    EXPECT_EQ(fields.at("Text"), hexOf(record.Text));
    EXPECT_EQ(fields.at("RunningJobs"), "-1");
    EXPECT_EQ(fields.at("AgentProcess"), "40321");
    EXPECT_EQ(fields.at("Is64Bit"), "1");
    EXPECT_EQ(fields.at("reserved_nonzero"), "0");
}

TEST(AgentWireTest, RecordsPythonStructWritesDecodeToTheSameFields) {
    test::TempDir folder;
    const std::string json = R"({"Command": 10, "ProcessOrJob": 77, "FileLength": 16385, "Status": 1,)"
                             R"( "MaxSimultaneous": 3, "Timeout": -2, "CommandSerial": 41,)"
                             R"( "Text": "agent-7;1562", "RunningJobs": 4, "AgentProcess": 999, "Is64Bit": 1})";
    test::CommandResult run =
        test::runCommand({test::python3(), agentRecordScript(), "encode", json, folder.file("record")});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    const std::string bytes = test::readFile(folder.file("record"));
    // This must stop the test when it fails: the span below has a fixed extent, and building it
    // over fewer bytes would read past the string.
    ASSERT_EQ(bytes.size(), kAgentRecordSize);
    const AgentCommandRecord record = decodeAgentRecord(std::span<const std::uint8_t, kAgentRecordSize>(
        reinterpret_cast<const std::uint8_t *>(bytes.data()), kAgentRecordSize));
    EXPECT_EQ(record.Command, 10);
    EXPECT_EQ(record.ProcessOrJob, 77);
    EXPECT_EQ(record.FileLength, 16385u);
    EXPECT_EQ(record.Status, 1);
    EXPECT_EQ(record.MaxSimultaneous, 3);
    EXPECT_EQ(record.Timeout, -2);
    EXPECT_EQ(record.CommandSerial, 41);
    EXPECT_EQ(record.Text, "agent-7;1562");
    EXPECT_EQ(record.RunningJobs, 4);
    EXPECT_EQ(record.AgentProcess, 999);
    EXPECT_EQ(record.Is64Bit, 1);
    // And back to the very same bytes.
    const AgentRecordBytes again = encodeAgentRecord(record);
    // Comparing all the bytes also covers those that belong to no named field, which the checks
    // above cannot see.
    EXPECT_EQ(std::string(again.begin(), again.end()), bytes);
}

// The text field has 616 bytes. Encoding keeps the last one for the terminator, so 615 characters
// fit, while decoding accepts all 616 when a peer leaves the terminator out.
TEST(AgentWireTest, TextFillsItsFieldAndEndsThere) {
    AgentCommandRecord record;
    record.Text = std::string(615, 'a');
    // Starts as true so that the check proves the encoder clears the flag when the text fits.
    bool cut = true;
    AgentRecordBytes bytes = encodeAgentRecord(record, &cut);
    EXPECT_FALSE(cut);
    EXPECT_EQ(bytes[agent_field::Text + 614], 'a');
    EXPECT_EQ(bytes[agent_field::Text + 615], 0);
    EXPECT_EQ(bytes[agent_field::RunningJobs], 0);

    record.Text = std::string(700, 'b');
    bytes = encodeAgentRecord(record, &cut);
    EXPECT_TRUE(cut);
    // Of the 700 characters 85 are dropped, and the terminator still has its place.
    EXPECT_EQ(decodeAgentRecord(bytes).Text, std::string(615, 'b'));

    // A peer's text without a terminator ends at the field's end.
    for (std::size_t i = 0; i < agent_field::TextSize; ++i)
        bytes[agent_field::Text + i] = 'c';
    // A count other than zero shows that the field after the text is still read as a number when
    // no terminator marks the text's end.
    writeU32(bytes, agent_field::RunningJobs, 9);
    const AgentCommandRecord read = decodeAgentRecord(bytes);
    EXPECT_EQ(read.Text, std::string(616, 'c'));
    EXPECT_EQ(read.RunningJobs, 9);
}

TEST(AgentWireTest, AgentSideReadsTheSameTable) {
    test::CommandResult run = test::runCommand({test::python3(), agentRecordScript(), "table"});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    // Builds the line the script must print: the entries in decimal, in table order, with one
    // space between them and none in front.
    std::string expected;
    for (std::uint8_t value : kAgentScrambleTable)
        expected += (expected.empty() ? "" : " ") + std::to_string(value);
    EXPECT_EQ(run.output, expected + "\n");
}

TEST(AgentWireTest, ScramblingRunsThroughTheTableAndUndoesItself) {
    // Zero bytes turn into the table entries themselves, because XOR with 0 changes nothing. Sixty
    // bytes run through the 26 entries twice and 8 further, so the wrap to the start is tested
    // too.
    std::vector<std::uint8_t> bytes(60, 0);
    scrambleAgentBytes(bytes);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        ASSERT_EQ(bytes[i], kAgentScrambleTable[i % 26]) << i;
    // The second run starts at entry 0 again and meets every byte with the same entry as before,
    // which cancels it.
    scrambleAgentBytes(bytes);
    EXPECT_EQ(bytes, std::vector<std::uint8_t>(60, 0));
}

struct IdentityCase {
    const char *name;
    const char *text;
    const char *agent;
    int build;
};

class AgentIdentityTest : public ::testing::TestWithParam<IdentityCase> {};

TEST_P(AgentIdentityTest, SplitsNameAndBuild) {
    const AgentIdentity identity = parseAgentIdentity(GetParam().text);
    EXPECT_EQ(identity.name, GetParam().agent);
    EXPECT_EQ(identity.build, GetParam().build);
}

// Only the first semicolon separates. The number after it may have a sign and ends at the first
// character that is not a digit: "1562beta" gives 1562 and "x12" gives 0. A number too large for
// an int is held at 2147483647.
INSTANTIATE_TEST_SUITE_P(Texts, AgentIdentityTest,
                         ::testing::Values(IdentityCase{"NameAndBuild", "agent-01;1562", "agent-01", 1562},
                                           IdentityCase{"NoSeparator", "agent-01", "agent-01", 0},
                                           IdentityCase{"Empty", "", "", 0}, IdentityCase{"NoDigits", "a;x12", "a", 0},
                                           IdentityCase{"FirstSeparatorOnly", "a;12;13", "a", 12},
                                           IdentityCase{"DigitsThenText", "a;1562beta", "a", 1562},
                                           IdentityCase{"Negative", "a;-4", "a", -4},
                                           IdentityCase{"HugeNumberHeld", "a;99999999999999999999", "a", 2147483647}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace qp::daemon
