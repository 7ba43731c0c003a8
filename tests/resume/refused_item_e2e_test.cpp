// An item the target refuses is never counted as migrated. A folder of two
// messages, one addressed to 3,000 recipients (more than a Transport File
// item holds, so the writer refuses it) and one to a single recipient, goes
// through qpcmd into a Transport File, from .eml files and from the test
// file reader (which keeps the failed-items file). The log's folder line
// and totals, the report data, the status records and the failed-items
// file all count one item written and one failed; the file holds one item;
// and a second run under /DEDUP skips only the written item and offers the
// refused one again.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace qp::test {
namespace {

namespace fs = std::filesystem;

const std::string kPassword = "refused-password";

struct RefusedCase {
    const char *label;
    const char *sourceTag;
    std::string failedItems; // the failed-items file afterwards ("" when the reader keeps none)
};

void PrintTo(const RefusedCase &c, std::ostream *out) { *out << c.label; }

// The two messages as .eml files (Python's email package writes them).
void writeMessageFiles(const std::string &folder) {
    const std::string script = R"(
import sys
from email.message import EmailMessage
folder = sys.argv[1]
def message(subject, to, hour, body):
    m = EmailMessage()
    m["Subject"] = subject
    m["From"] = "Ann Lee <ann@refused.example>"
    m["To"] = to
    m["Date"] = "Mon, 01 Jan 2024 %02d:00:00 +0000" % hour
    m["Message-ID"] = "<%d@refused.example>" % hour
    m.set_content(body)
    return m.as_bytes()
everyone = ", ".join("Recipient Number %04d <recipient.number.%04d@refused.example>" % (i, i) for i in range(3000))
open(folder + "/1.eml", "wb").write(message("To everyone", everyone, 8, "Hello all.\n"))
open(folder + "/2.eml", "wb").write(message("Just Bob", "Bob <bob@refused.example>", 9, "Hello Bob.\n"))
)";
    CommandResult made = runCommand({python3(), "-c", script, folder});
    ASSERT_EQ(made.exitCode, 0) << made.errors;
}

// The same two items as the file reader's item files.
void writeItemFiles(const std::string &folder) {
    std::string everyone = "Subject: To everyone\nMessageDate: 2024-01-01 08:00:00\n";
    for (int i = 0; i < 3000; ++i) {
        char line[128];
        std::snprintf(line, sizeof line,
                      "Recipient: type=To; name=Recipient Number %04d; address=recipient.number.%04d@refused.example\n",
                      i, i);
        everyone += line;
    }
    writeFile(folder + "/1.item", everyone);
    writeFile(
        folder + "/2.item",
        "Subject: Just Bob\nMessageDate: 2024-01-01 09:00:00\nRecipient: type=To; name=Bob; address=bob@refused.example\n");
}

bool contains(const std::vector<std::string> &lines, const std::string &line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class RefusedItem : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedItem, CountsAsFailedEverywhereAndIsOfferedAgain) {
    const RefusedCase &c = GetParam();
    TempDir dir;
    const std::string source = dir.file("source/"), trf = dir.file("box.trf");
    fs::create_directories(source + "Inbox");
    fs::create_directories(dir.file("work"));
    if (std::string(c.sourceTag) == "EML")
        writeMessageFiles(source + "Inbox");
    else
        writeItemFiles(source + "Inbox");
    const std::string job = "[SwitchData]\n/LTEXT /DEDUP /D327B\n[Migrating]\n1 0 0 0\n[EmailFrom]\n" +
                            std::string(c.sourceTag) + "\n" + source + "\nann\n\n\n0\n[EmailTo]\nTF\n" + trf +
                            "\nann\n" + kPassword +
                            "\n\n0\n[FolderConvert]\n[FolderExclude]\n[FolderMap]\n"
                            "[TranslationTable]\n";
    auto run = [&] {
        writeFile(dir.file("job3.qpd"), job);
        return runCommand({binDir() + "/qpcmd", "/F", dir.file("job3.qpd"), "/JOBNO", "3", "/D", dir.file("work/"),
                           "/ERRSW", "1", "/USER", "ann"},
                          "", {{"QP_DATA_DIR", dir.file("data")}, {"HOME", dir.file("home")}});
    };

    for (int pass = 1; pass <= 2; ++pass) {
        SCOPED_TRACE("run " + std::to_string(pass));
        CommandResult result = run();
        ASSERT_EQ(result.exitCode, 2) << result.output << result.errors;
        const std::vector<std::string> log = readLogLines(dir.file("job3/qplog-3.txt"));
        EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string &line) {
            return line.rfind("QP Error: item \"To everyone\" not stored: ", 0) == 0;
        }));
        for (const std::string &line :
             {std::string("QP Info: Items failed (folder=Inbox): 1"),
              std::string("Folders: 1; Messages: ") + (pass == 1 ? "1" : "0") + "; Attachments: 0; Failed: 1"})
            EXPECT_TRUE(contains(log, line)) << line;
        EXPECT_TRUE(contains(log, pass == 1 ? "qpcmd: 1: Folder Inbox: Msgs=1, Atts=0, Failed=1"
                                            : "qpcmd: 1: Folder Inbox: Msgs=0, Atts=0, Failed=1"));
        if (pass == 2) {
            EXPECT_TRUE(contains(log, "QP Info: Duplicates skipped (total): 1")) << "only the written item";
        }

        const std::vector<std::string> report = readCrlfLines(dir.file("job3/3.dat"));
        for (const std::string &line :
             {std::string("Object 0: ") + (pass == 1 ? "1" : "0"), std::string("Skipped: 1"), std::string("Failed: 1")})
            EXPECT_TRUE(contains(report, line)) << line;

        // The status records: the written item alone counts as a message;
        // the refused one counts as skipped while its folder runs, and the
        // error it brought is in the data type's fatal flags.
        auto records = readStatusRecords(dir.file("job3/3.status"));
        ASSERT_FALSE(records.empty());
        EXPECT_EQ(records.back()["MailboxMessageCount"], "2");
        EXPECT_EQ(records.back()["MessageCount"], pass == 1 ? "1" : "0");
        bool ended = false;
        for (auto &record : records)
            if (record["CompletionCode"] == "6") {
                ended = true;
                EXPECT_EQ(std::stoi(record["FatalFlags"]) & 1, 1);
            }
        EXPECT_TRUE(ended);

        if (!c.failedItems.empty()) {
            EXPECT_EQ(readFile(dir.file("job3/ann.err")), c.failedItems);
        }
        CommandResult checked =
            runCommand({python3(), sourceDir() + "/connectors/trf/tests/check_trf.py", trf}, kPassword);
        ASSERT_EQ(checked.exitCode, 0) << checked.errors;
        std::size_t items = 0;
        for (std::size_t at = checked.output.find("\nitem\t"); at != std::string::npos;
             at = checked.output.find("\nitem\t", at + 1))
            ++items;
        EXPECT_EQ(items, 1u) << "the file holds the written item once";
    }
}

const RefusedCase kRefusedCases[] = {
    {"MessageFiles", "EML", ""},
    {"FileReaderWithFailedItemsFile", "ZIMBRA",
     "FolderNumber=0, FolderType=0;Inbox\nmsgid=1.item;To everyone\nmsgid=;\n"},
};

INSTANTIATE_TEST_SUITE_P(Sources, RefusedItem, ::testing::ValuesIn(kRefusedCases),
                         [](const auto &info) { return std::string(info.param.label); });

} // namespace
} // namespace qp::test
