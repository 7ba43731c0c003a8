// tools/mapisim: a description loaded and dumped back as JSON is the same
// description (Python's json compares them), across separate processes; the
// text dump names every object with attachment sizes and SHA-1; bad input
// ends with one line naming the file and the reason.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/test_support.h"

namespace {

using qp::test::runCommand;

// Runs the mapisim program as a child process and judges it by exit code, output and error text.
// The commands of a test share nothing but the store file, so create has to come before load, and
// load before dump. Two tests load kDescription and check the dump, one by comparing the JSON as
// data, the other by looking for expected lines of text. The last feeds the tool bad descriptions,
// a wrong file and a wrong command.
std::string tool() { return qp::test::binDir() + "/mapisim"; }

// A description holding every value form, named properties by id and by
// name, recipients, and attachments by value, embedded (two deep) and OLE.
const char *kDescription = R"({"folders": [
 {"path": "Inbox", "class": "IPF.Note", "messages": [
  {"props": {"0x0037001F": "Grüße ✓", "0x001A001F": "IPM.Note", "0x0E060040": "2024-03-01 10:00:00",
             "0x00390040": "2024-02-29 23:59:59.1234567", "0x00170003": 2,
             "0x0E1D001E": "latin-1 é", "0x10130102": "PGI+aGk8L2I+", "0x3FDE0003": 65001,
             "0x67000005": 1.5, "0x67010014": 1234567890123, "0x67020048": "{00062008-0000-0000-C000-000000000046}",
             "0x6703101F": ["a", "ß"], "0x67041003": [1, -2], "0x67051102": ["AAE=", ""], "0x67061040": ["2020-01-01 00:00:00"]},
   "named": [{"set": "{00062008-0000-0000-C000-000000000046}", "id": "0x8530", "tag": "0x001F", "value": "flag"},
             {"set": "{00020329-0000-0000-C000-000000000046}", "name": "Keywords", "tag": "0x101F", "value": ["x", "y"]}],
   "recipients": [{"props": {"0x3001001F": "Ann", "0x3003001F": "ann@example.org", "0x0C150003": 1}},
                  {"props": {"0x3001001F": "Bob", "0x0C150003": 2}}],
   "attachments": [
    {"props": {"0x37050003": 1, "0x3707001F": "a.bin"}, "data": "AAECAwQFBgcICQ=="},
    {"props": {"0x37050003": 5}, "message": {"props": {"0x0037001F": "inner"},
      "attachments": [{"props": {"0x37050003": 5}, "message": {"props": {"0x0037001F": "innermost"}}}]}},
    {"props": {"0x37050003": 6}, "data": "0M8R4KGxGuE="}]},
  {"props": {"0x0037001F": "second"}}]},
 {"path": "Inbox^Q1", "class": "IPF.Note", "messages": [{"props": {"0x0037001F": "in Q1"}}]},
 {"path": "Inbox^Q1^Deep", "messages": []},
 {"path": "Contacts", "class": "IPF.Contact", "messages": []},
 {"path": "Calendar", "class": "IPF.Appointment", "messages": []},
 {"path": "Tasks", "class": "IPF.Task", "messages": []}]}
)";

// Each test gets its own fixture object, and so its own directory and store path.
class Mapisim : public ::testing::Test {
protected:
    qp::test::TempDir dir_;
    // Must stay below dir_, because members are initialised in order of declaration and this one
    // uses dir_. It is only a path; the file appears when a test runs create.
    std::string store_ = dir_.file("store.mst");
};

TEST_F(Mapisim, LoadThenDumpJsonGivesTheDescriptionBack) {
    std::string description = dir_.file("description.json"), dumped = dir_.file("dumped.json");
    qp::test::writeFile(description, kDescription);
    // ASSERT, not EXPECT, since the later steps mean nothing without a store.
    ASSERT_EQ(runCommand({tool(), "create", store_}).exitCode, 0);
    auto load = runCommand({tool(), "load", store_, description});
    ASSERT_EQ(load.exitCode, 0) << load.errors;
    auto dump = runCommand({tool(), "dump", store_, "--json"});
    ASSERT_EQ(dump.exitCode, 0) << dump.errors;
    // Goes through a file so that Python parses both sides alike. Its comparison ignores blanks
    // and the order of keys in an object, but folders, messages and attachments are lists and must
    // come back in the same order.
    qp::test::writeFile(dumped, dump.output);
    // "Deep" has no class: the dump leaves it out as the description does.
    auto same = runCommand({qp::test::python3(), "-c",
                            "import json,sys\n"
                            "a=json.load(open(sys.argv[1],encoding='utf-8'))\n"
                            "b=json.load(open(sys.argv[2],encoding='utf-8'))\n"
                            "print(json.dumps(b,ensure_ascii=False)) if a!=b else None\n"
                            "sys.exit(0 if a==b else 1)\n",
                            description, dumped});
    // The script exits with 1 when the two differ and prints the dumped side; if the dump does not
    // parse, Python's own message is in the errors.
    EXPECT_EQ(same.exitCode, 0) << "dumped: " << same.output << same.errors;
}

TEST_F(Mapisim, TextDumpNamesObjectsAndAttachmentDigests) {
    std::string description = dir_.file("description.json");
    qp::test::writeFile(description, kDescription);
    ASSERT_EQ(runCommand({tool(), "create", store_}).exitCode, 0);
    ASSERT_EQ(runCommand({tool(), "load", store_, description}).exitCode, 0);
    auto dump = runCommand({tool(), "dump", store_});
    ASSERT_EQ(dump.exitCode, 0) << dump.errors;
    // SHA-1 of bytes 00..09, as Python's hashlib gives it.
    auto sha =
        runCommand({qp::test::python3(), "-c", "import hashlib;print(hashlib.sha1(bytes(range(10))).hexdigest())"});
    // A SHA-1 in hex is 40 characters, so this cuts off the newline that print adds.
    std::string digest = sha.output.substr(0, 40);
    // Each text is looked for anywhere in the dump: the newline at its end pins the end of the
    // line, while the blanks in front set the least depth. The first attachment's base64 text
    // decodes to the ten bytes 00 to 09, hence size 10 and the digest above.
    for (const std::string &expected : std::vector<std::string>{
             "folder Inbox^Q1^Deep\n", "  message 1\n", "    recipient 2\n",
             "    attachment 0 size 10 sha1 " + digest + "\n", "      message\n", "          message\n",
             "    0x0037001F \"Grüße ✓\"\n",
             "    named {00020329-0000-0000-C000-000000000046} name \"Keywords\" 0x101F [\"x\",\"y\"]\n",
             "    named {00062008-0000-0000-C000-000000000046} id 0x8530 0x001F \"flag\"\n"})
        EXPECT_NE(dump.output.find(expected), std::string::npos) << expected << "\n" << dump.output;
}

TEST_F(Mapisim, BadInputEndsWithOneLineNamingFileAndReason) {
    ASSERT_EQ(runCommand({tool(), "create", store_}).exitCode, 0);
    // One refused description: the file to write, what goes in it, and the part of the error line
    // that must appear.
    struct Case {
        const char *name;
        const char *contents; // nullptr: the file is not made
        // Starts at the bare file name, so it is matched as a part of the line, whatever directory
        // comes before it.
        std::string expected;
    };
    std::vector<Case> cases = {
        {"syntax.json", "{\"folders\": [\n {\"path\": \"Inbox\",\n  \"messages\": [}\n]}",
         "syntax.json: line 3: not JSON"},
        {"time.json", R"({"folders":[{"path":"Inbox","messages":[{"props":{"0x0E060040":"yesterday"}}]}]})",
         "time.json: folders[0].messages[0].props.0x0E060040: not a time"},
        {"tag.json", R"({"folders":[{"path":"Inbox","messages":[{"props":{"subject":"x"}}]}]})",
         "tag.json: folders[0].messages[0].props: \"subject\" is not a tag"},
        {"path.json", R"({"folders":[{"path":"Inbox^^X"}]})", "path.json: folders[0].path: an empty folder name"},
        {"absent.json", nullptr, "absent.json: cannot be read"},
    };
    for (const Case &c : cases) {
        std::string file = dir_.file(c.name);
        // With null contents the file stays absent, which is the unreadable case.
        if (c.contents)
            qp::test::writeFile(file, c.contents);
        auto result = runCommand({tool(), "load", store_, file});
        // EXPECT lets the remaining cases run after one has failed.
        EXPECT_EQ(result.exitCode, 1) << c.name;
        // Exactly one newline means exactly one line of error text.
        EXPECT_EQ(std::count(result.errors.begin(), result.errors.end(), '\n'), 1) << result.errors;
        EXPECT_NE(result.errors.find(c.expected), std::string::npos) << result.errors;
    }
    // Nothing of a refused description is written.
    auto dump = runCommand({tool(), "dump", store_});
    // All the loads above were aimed at the same store, so one dump after the loop covers them
    // together.
    EXPECT_EQ(dump.output.find("message 1"), std::string::npos);

    std::string notStore = dir_.file("notes.txt");
    qp::test::writeFile(notStore, "not a store\n");
    auto result = runCommand({tool(), "dump", notStore});
    EXPECT_EQ(result.exitCode, 1);
    // Compared whole, unlike the cases above, so the program name, path, reason and final newline
    // are all fixed.
    EXPECT_EQ(result.errors, "mapisim: " + notStore + ": not a store file (file is not a database)\n");
    // The store was made at the start of this test, so a second create has to refuse the name.
    result = runCommand({tool(), "create", store_});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.errors, "mapisim: " + store_ + ": a file of that name exists\n");
    // An unknown command gives 2, while a known command that fails gives 1.
    EXPECT_EQ(runCommand({tool(), "frobnicate", store_}).exitCode, 2);
}

} // namespace
