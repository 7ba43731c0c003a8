// The search report on archives written through the engine from the test
// file reader (known fields, UTF-8 bodies, an HTML body with numeric
// references, attachments, one attachment the engine detached with
// /DETACH): a table of small filter files with the report lines each must
// give; the output file read back through the reader into the recording
// writer, item for item equal to the source's; two sources with different
// passwords in one output; an embedded message found by a word of its
// body; a UTF-16 filter with a German and a Chinese word; and bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>

#include "base/text_buffer.h"
#include "connectors/trf/tests/search_archive.h"
#include "connectors/trf/writer.h"
#include "platform/clock.h"
#include "platform/filetime.h"
#include "platform/plugin_loader.h"
#include "qp/codes.h"
#include "qp/com_record.h"
#include "qp/qptrf.h"
#include "tests/conformance/job_driver.h"
#include "tests/conformance/test_partners.h"
#include "tests/connectors/common/recording.h"
#include "tests/support/utc_times.h"

namespace qp::trf {
namespace {

using conformance::kRecordingWriterRow;
using conformance::kTransportFileRow;

// `found` lists what SearchOutcome::found() returns: folder headings and item lines in report
// order, without the empty lines between them.
struct FilterCase {
    const char *name;
    const char *filter;
    std::vector<std::string> found;
};

// Each case gets a temporary folder and an engine job of its own from the fixture, while the
// archive is shared, so a case must not change the archive.
class SearchReportFilters : public SearchReport, public ::testing::WithParamInterface<FilterCase> {};

// The start of an item's report line: date without leading zeros, sender and subject, each closed
// by a tab. The cases append the marker that names the filter lines that held.
const std::string kBudgetReview = "1/1/2020\tAnn Lee\tBudget Review\t";
const std::string kInvoice = "1/2/2020\tCy Doe\tInvoice 42\t";
const std::string kReBudget = "1/1/2020\tDee\tre: budget\t";
// The literal is split before the "e" because a hex escape takes in each hex digit that follows,
// and "\x9Fe" would be read as one number.
const std::string kGreetings = "2/1/2020\tFay\tGr\xC3\xBC\xC3\x9F"
                               "e aus Peking\t";
const std::string kPlan = "3/1/2020\tEve\tBudget plan 2020\t";

TEST_P(SearchReportFilters, GiveTheirReportLines) {
    // MsgAge counts from a fixed day: 2020-03-02.
    platform::ManualClock clock(platform::toTicks(qp::test::utc(2020, 3, 2, 12, 0)));
    // With this clock the item of 2020-03-01 09:00 is 27 hours old and the next youngest, of
    // February 1, about 30 days, so "MsgAge < 2" can pick one item whatever the real date is.
    platform::setClock(&clock);
    SearchOutcome outcome = search(filterFile(GetParam().filter), {source()}, output());
    // The clock is a local object, so it is taken out again before the checks and before it is
    // destroyed.
    platform::setClock(nullptr);
    EXPECT_EQ(outcome.setUp, SearchDone);
    EXPECT_EQ(outcome.found(), GetParam().found) << outcome.report;
    // Five items in Inbox and one in Projects: an item counts as examined whether or not it
    // matches, and even when the filter holds nothing but comments.
    EXPECT_EQ(outcome.examined, "6");
    // Headings are not items, so `matched` must equal the expected lines less the "Folder: " ones.
    std::size_t matches = 0;
    for (const auto &line : GetParam().found)
        matches += line.starts_with("Folder: ") ? 0 : 1;
    EXPECT_EQ(outcome.matched, static_cast<int>(matches));
}

// Marker numbers count the kept filter lines, switches included: after "usecase" the first
// condition is (2). Without "All" one condition is enough, and the marker names those that held,
// as in (1) (3). A later "Any" drops what held before it. Budget Review has 29 + 149,971 = 150,000
// bytes and lies between 100 and 200, so MsgSize does not count bytes, and even the smallest item
// is not below 1. "=2E" in a value stands for the byte 0x2E, the full stop after "quarter".
INSTANTIATE_TEST_SUITE_P(
    Cases, SearchReportFilters,
    ::testing::Values(
        FilterCase{"CommentsOnly", "; nothing to find\n;\n", {}},
        FilterCase{
            "SubjectContains",
            "Subject contains budget\n",
            {"Folder: Inbox", kBudgetReview + "[ (1)]", kReBudget + "[ (1)]", "Folder: Projects", kPlan + "[ (1)]"}},
        FilterCase{
            "SubjectContainsWithCase", "usecase\nSubject contains budget\n", {"Folder: Inbox", kReBudget + "[ (2)]"}},
        FilterCase{"SubjectEquals", "Subject = RE: BUDGET\n", {"Folder: Inbox", kReBudget + "[ (1)]"}},
        FilterCase{"MsgSizeBetween", "MsgSize between 100 200\n", {"Folder: Inbox", kBudgetReview + "[ (1)]"}},
        FilterCase{"MsgSizeBelowOne", "MsgSize < 1\n", {}},
        // The value date takes the item's hour and minute: 10:30:45 is
        // later than 10:30, midnight on the day is not.
        FilterCase{"MsgDateLaterWithSeconds",
                   "MsgDate > 1/1/20\n",
                   {"Folder: Inbox", kBudgetReview + "[ (1)]", kInvoice + "[ (1)]", kGreetings + "[ (1)]",
                    "Folder: Projects", kPlan + "[ (1)]"}},
        FilterCase{"MsgDateEqualIsTheDay",
                   "MsgDate = 01/01/2020\n",
                   {"Folder: Inbox", kBudgetReview + "[ (1)]", kReBudget + "[ (1)]"}},
        FilterCase{"MsgDateNoDate", "MsgDate > 13/45/20\nMsgDate < 1/5\n", {}},
        FilterCase{"MsgAge", "MsgAge < 2\n", {"Folder: Projects", kPlan + "[ (1)]"}},
        FilterCase{"AllWithAFailingSecondCondition",
                   "All\nSubject contains budget\nSender contains Eve\n",
                   {"Folder: Projects", kPlan + "[ (2) (3)]"}},
        FilterCase{
            "RecipientsAndCounts",
            "All\ncc contains CY@example\nTo includes Bob Roe;bob\nToNumber = 1\nccNumber = 1\nDlistNumber > 1\n",
            {"Folder: Inbox", kBudgetReview + "[ (2) (3) (4) (5) (6)]"}},
        FilterCase{"RecipientExcludes",
                   "All\nTo excludes ann\nSubject contains plan\n",
                   {"Folder: Projects", kPlan + "[ (2) (3)]"}},
        FilterCase{"FolderName", "FolderName = projects\n", {"Folder: Projects", kPlan + "[ (1)]"}},
        FilterCase{"AttachListAndNumber",
                   "All\nAttachList contains invoice-42.pdf\nAttachNumber = 1\n",
                   {"Folder: Inbox", kInvoice + "[ (2) (3)]"}},
        FilterCase{"UnknownFieldOrOperator", "Colour contains red\nSubject resembles budget\n", {}},
        // The word is in the detached copy only, not in the notice.
        FilterCase{"AttachmentThroughADetachNotice",
                   "attachment contains remittance\n",
                   {"Folder: Inbox", kInvoice + "[ (1)]"}},
        FilterCase{"AttachmentSearchesNoBodies", "attachment contains figures\n", {}},
        FilterCase{"MsgbodyExcludes",
                   "msgbody excludes draft\n",
                   {"Folder: Inbox", kBudgetReview + "[ (1)]", kInvoice + "[ (1)]", kReBudget + "[ (1)]",
                    kGreetings + "[ (1)]"}},
        FilterCase{"MarkerOfLinesOneAndThree",
                   "msgbody contains figures\nSubject contains nothing\nAnyText contains quarter\n",
                   {"Folder: Inbox", kBudgetReview + "[ (1) (3)]"}},
        FilterCase{"HexEscapeAndAllTexts",
                   "All\nmsgbody contains quarter=2E\nmsgbody contains figures\n",
                   {"Folder: Inbox", kBudgetReview + "[ (2) (3)]"}},
        FilterCase{"AnyForgetsWhatHeld", "All\nSubject contains budget\nAny\nSender contains Nobody\n", {}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SearchReport, ReportListsTheFiltersAndWarnsOnceOfANoDate) {
    // Comment and empty lines take no number: "usecase", the fourth line of the file, is listed as
    // 2.
    SearchOutcome outcome = search(filterFile("; comment\nMsgDate > 1/1\n\nusecase\n"), {source()}, output());
    EXPECT_TRUE(outcome.report.starts_with("TFSearch Results\n\nFilters:\n\n1.\tMsgDate > 1/1\n2.\tusecase\n\n\n\n\n"
                                           "Source file: " +
                                           archive->target->path() + "\n\n"))
        << outcome.report;
    auto lines = job->logLines();
    // The condition is tried on six items, yet the log may hold the warning once only.
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "QP Warning: filter line 1 (MsgDate > 1/1): the MsgDate value is no date (month/day/year); "
                         "the condition does not hold"),
              1);
    EXPECT_TRUE(job->logHas("SearchTRF for database " + archive->target->path() + ", filter file " +
                            folder.file("filter.txt")));
    EXPECT_TRUE(job->logHas("Process_TF for " + archive->target->path()));
    EXPECT_TRUE(job->logHas("Done Process_TF"));
}

// A recording through the Transport File reader of the file at `path`.
testconnector::Recording recordingOf(const std::string &scratch, const std::string &name, const Source &file) {
    // Each recording gets a subfolder named after it, so those of the source and of the output can
    // stand side by side in one scratch folder.
    const std::string target = scratch + name + "/";
    std::filesystem::create_directories(target);
    qp::test::EngineJob job;
    conformance::DataTypeRun run;
    run.source = kTransportFileRow;
    run.sourceLogon = {"", file.password, file.path, "", "TF", 0};
    run.target = kRecordingWriterRow;
    run.targetLogon = {"w", "x", target, "", "TEST", 0};
    run.workDir = job.workDir();
    // In the units in which the archive's job gives 200 for 200,000 bytes, this limit is far above
    // the attachments here. None is detached on the way, which would make the parts of the two
    // recordings differ.
    run.maxAttachSize = 1000000;
    auto outcome = conformance::runDataType(run);
    EXPECT_EQ(outcome.sourceLogon, LogonOk);
    return testconnector::readRecording(target + "recording.txt");
}

// Groups the items by folder name and keeps their recorded order within each folder, so that two
// recordings can be compared index by index.
std::map<std::string, std::vector<testconnector::RecordedItem>> byFolder(const testconnector::Recording &recording) {
    std::map<std::string, std::vector<testconnector::RecordedItem>> items;
    for (const auto &item : recording.items)
        items[item.folder].push_back(item);
    return items;
}

TEST_F(SearchReport, TheOutputHoldsExactlyTheMatchedItemsAsTheSourceHasThem) {
    SearchOutcome outcome =
        search(filterFile("Subject contains budget\nattachment contains remittance\n"), {source()}, output());
    // Three items match by subject, and the fourth, Invoice 42, by a word that stands in the
    // detached copy of its attachment.
    ASSERT_EQ(outcome.setUp, SearchDone);
    EXPECT_EQ(outcome.matched, 4);
    job.reset(); // the recordings run jobs of their own

    auto wanted = byFolder(recordingOf(folder.path(), "source", source()));
    for (auto &[name, items] : wanted)
        std::erase_if(items, [](const testconnector::RecordedItem &item) {
            // Repeats the filter's choice by hand on the source's recording: "udget" finds both
            // "Budget" and "budget" without folding case, and the invoice is named because its
            // subject does not show why it matched.
            const std::string subject = item.field("Subject");
            return subject.find("udget") == std::string::npos && subject != "Invoice 42";
        });
    // The output is opened with the source's password, the one it was created with.
    auto got = byFolder(recordingOf(folder.path(), "output", {output(), archive->target->password()}));
    ASSERT_EQ(got.size(), 2u);
    for (const auto &[name, items] : got) {
        SCOPED_TRACE(name);
        // This must stop the test before the loop: for a folder the source lacks, wanted[name]
        // makes an empty list, and indexing it would read past its end.
        ASSERT_EQ(items.size(), wanted[name].size());
        for (std::size_t i = 0; i < items.size(); ++i) {
            SCOPED_TRACE(items[i].field("Subject"));
            EXPECT_EQ(items[i].fields, wanted[name][i].fields);
            EXPECT_EQ(items[i].recipients, wanted[name][i].recipients);
            EXPECT_EQ(items[i].parts, wanted[name][i].parts);
            EXPECT_EQ(items[i].breakouts, wanted[name][i].breakouts);
        }
    }
    // The output's folders take their source folders' names and classes.
    auto checked = test::checkTransportFile(output(), archive->target->password());
    ASSERT_EQ(checked.exitCode, 0) << checked.errors;
    // Both folders have "Class: mail" in the store, which the checker lists as class 0.
    std::vector<std::string> folders;
    for (const auto &line : checked.of("folder"))
        folders.push_back(line["name"] + "/" + line["class"]);
    EXPECT_EQ(folders, (std::vector<std::string>{"Inbox/0", "Projects/0"}));
}

// A Transport File of one item, written through the writer.
void writeOneItemFile(const std::string &path, const std::string &password, const std::string &workDir,
                      const std::string &subject) {
    // The ASSERT macros need a function that returns void. A failure ends this helper alone and
    // the calling test goes on, to fail at its own checks.
    SessionState writer;
    ASSERT_EQ(createTransportFile(writer, path, password), 0);
    ASSERT_EQ(openFolder(writer, "Inbox", FolderMail), 0);
    // The record and storeItem get the same work folder, since part data is handed over as files
    // in it.
    test::TestRecord item(workDir);
    qp::record::setText(item.fields().Subject, subject);
    qp::record::setText(item.fields().SenderName, "Gus");
    item.fields().MessageDate = qp::test::utc(2021, 6, 7, 8, 9);
    item.addPart("Comments", PartText, "Budget lines.\n");
    ASSERT_EQ(storeItem(writer, item.get(), workDir.c_str()), WriteMsgWritten);
    closeFolder(writer);
}

std::vector<std::string> subjectsOf(const std::string &path, const std::string &password) {
    auto checked = test::checkTransportFile(path, password);
    // EXPECT and not ASSERT, because the function returns a value. After a failed check the list
    // may be empty or partial, and the caller's comparison then fails too.
    EXPECT_EQ(checked.exitCode, 0) << checked.errors;
    std::vector<std::string> subjects;
    for (const auto &line : checked.of("item"))
        subjects.push_back(line["subject"]);
    return subjects;
}

// One search over three source calls, the last naming the second file again with a password that
// does not open it. That call must fail by itself and leave the counts and the output of the first
// two as they are. The second source's Inbox item is listed before the first source's Projects
// item, though it was stored later: it joins the output's Inbox.
TEST_F(SearchReport, TwoSourcesWithTheirOwnPasswordsEndInOneOutput) {
    const std::string other = folder.file("other.trf");
    writeOneItemFile(other, "another password", job->workDir(), "Budget from elsewhere");
    SearchOutcome outcome = search(filterFile("Subject contains budget\n"),
                                   {source(), {other, "another password"}, {other, "wrong password"}}, output());
    EXPECT_EQ(outcome.setUp, SearchDone);
    EXPECT_EQ(outcome.sources, (std::vector<int>{SearchDone, SearchBadPassword}));
    // Three matches from the archive and one from the other file; examined are 6 + 1 = 7, with
    // nothing added by the refused source.
    EXPECT_EQ(outcome.matched, 4);
    EXPECT_EQ(outcome.examined, "7");
    EXPECT_NE(outcome.report.find("Source file: " + other +
                                  "\n\n\n\nFolder: Inbox\n\n6/7/2021\tGus\tBudget from "
                                  "elsewhere\t[ (1)]\n"),
              std::string::npos)
        << outcome.report;
    // The output opens with the first password and holds every match.
    EXPECT_EQ(subjectsOf(output(), archive->target->password()),
              (std::vector<std::string>{"Budget Review", "re: budget", "Budget from elsewhere", "Budget plan 2020"}));
    // Items copied from the second source are not left under that source's password.
    EXPECT_NE(test::checkTransportFile(output(), "another password").exitCode, 0);
}

TEST_F(SearchReport, TheEntryPointRunsTheSearchOfTheLoadedLibrary) {
    auto loaded = platform::DynamicPluginLoader().open(qp::test::binDir() + "/qptrf.so");
    ASSERT_TRUE(loaded.ok()) << loaded.message();
    // The type comes from the declaration in the public header, so a changed signature shows up
    // here when the test is compiled.
    auto tfSearchEntry =
        reinterpret_cast<decltype(&TFSearch)>(platform::DynamicPluginLoader().symbol(*loaded, "TFSearch"));
    ASSERT_NE(tfSearchEntry, nullptr);
    // The entry point takes plain char pointers, so the texts are copied into writable buffers,
    // which get their closing zero below.
    std::vector<char> sourcePath(archive->target->path().begin(), archive->target->path().end()),
        password(archive->target->password().begin(), archive->target->password().end()),
        filter =
            [&] {
                std::string path = filterFile("msgbody contains plan\n");
                return std::vector<char>(path.begin(), path.end());
            }(),
        out = [&] {
            std::string path = output();
            return std::vector<char>(path.begin(), path.end());
        }();
    for (auto *text : {&sourcePath, &password, &filter, &out})
        text->push_back('\0');
    // The callback is a plain function pointer, so the lambda cannot capture and the positions
    // have to be static. They are cleared because a static list would keep the entries of an
    // earlier run of the test in the same process.
    static std::vector<int> positions;
    positions.clear();
    auto note = [](int position, int *stop) {
        positions.push_back(position);
        EXPECT_EQ(*stop, 0);
    };
    EXPECT_EQ(tfSearchEntry(sourcePath.data(), out.data(), password.data(), filter.data(), note), 0);
    char empty[1] = "";
    // No state is passed in: the library itself holds the search between calls. An empty filter
    // name carries on with the filter, report and output of the first call.
    EXPECT_EQ(tfSearchEntry(sourcePath.data(), out.data(), password.data(), empty, note), 0) << "a second source";
    char finished[] = "finished", examined[QP_TRF_COUNT_TEXT_SIZE] = {};
    // The "finished" call returns the matches and writes the number of examined items into the
    // buffer given as second argument. "plan" stands in the bodies of one item, so two passes over
    // the same source give 2 matches and 12 examined.
    EXPECT_EQ(tfSearchEntry(finished, examined, nullptr, nullptr, nullptr), 2);
    EXPECT_STREQ(examined, "12");
    ASSERT_EQ(positions.size(), 12u);
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    // positions[5] is the last position of the first source. The second source's first position
    // must be that plus positions[0], so a progress display moves on and does not start again.
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_EQ(positions[6 + i], positions[5] + positions[i]) << "the second source's positions follow the first's";
    // The library is closed last, as the entry point may not be called once it is unloaded.
    platform::DynamicPluginLoader().close(*loaded);
}

TEST_F(SearchReport, AStopEndsTheSourceAtTheNextItem) {
    // Static for the same reason as any state of a callback without captures, and set to 0 here so
    // that a repeated run starts afresh.
    static int calls;
    calls = 0;
    auto stopAtTheThird = [](int, int *stop) {
        if (++calls == 3)
            *stop = 1;
    };
    SearchOutcome outcome = search(filterFile("Subject contains e\n"), {source()}, output(), stopAtTheThird);
    EXPECT_EQ(outcome.setUp, SearchDone);
    // The callback runs before an item is counted: two Inbox items are examined, the third call
    // asks for the stop, and that item is left out. The fourth call, for the first item of
    // Projects, sets nothing, yet that item is not examined either, so the request stays in force
    // for the rest of the source.
    EXPECT_EQ(outcome.examined, "2");
    EXPECT_EQ(calls, 4) << "the next folder ends at its first item";
}

TEST_F(SearchReport, AnEmbeddedMessageIsFoundByAWordOfItsBody) {
    const std::string file = folder.file("forward.trf");
    {
        SessionState writer;
        ASSERT_EQ(createTransportFile(writer, file, "fwd"), 0);
        ASSERT_EQ(openFolder(writer, "Inbox", FolderMail), 0);
        // Two items alike but for one word: a search that matched any item with an embedded
        // message would report both. The outer body holds neither word.
        for (const char *word : {"giraffe", "zebra"}) {
            test::TestRecord item(job->workDir());
            qp::record::setText(item.fields().Subject, std::string("Fwd: ") + word);
            item.addPart("Comments", PartText, "See below.\r\n");
            // The old count is the index of the part about to be allocated. It is raised by hand
            // further down, once the part and its nested message are both in place.
            int index = item.fields().PartCount;
            ASSERT_EQ(com_AllocPart(item.get()), 1);
            item.get()->Parts[index]->Kind = PartEmbedded;
            qp::record::setText(item.get()->Parts[index]->Name, "Message Text");
            ASSERT_EQ(com_AllocSubMsg(item.get(), index), 1);
            item.fields().PartCount = index + 1;
            MessageRecord &nested = *item.get()->Parts[index]->SubMessage;
            qp::record::setText(nested.Fields.Subject, "Original");
            ASSERT_EQ(com_AllocPart(&nested), 1);
            nested.Parts[0]->Kind = PartText;
            qp::record::setText(nested.Parts[0]->Name, "Message Text");
            const std::string body = std::string("The ") + word + " is in the nested body.\r\n";
            // The nested body is passed as a file, so the part needs its length in Size and the
            // data under the name made from the nested message's number and part 0. A file under
            // the outer message's number would not belong to this part.
            nested.Parts[0]->Size = static_cast<std::uint32_t>(body.size());
            qp::test::writeFile(qp::record::partFileName(job->workDir(), nested.Fields.MessageNumber, 0), body);
            nested.Fields.PartCount = 1;
            ASSERT_EQ(storeItem(writer, item.get(), job->workDir().c_str()), WriteMsgWritten);
        }
        closeFolder(writer);
    }
    SearchOutcome outcome = search(filterFile("msgbody contains giraffe\n"), {{file, "fwd"}}, output());
    // The record has no date and no sender. An unset date prints as 1/1/1601, the start of the
    // FILETIME count, and the empty sender leaves two tabs in a row.
    EXPECT_EQ(outcome.found(), (std::vector<std::string>{"Folder: Inbox", "1/1/1601\t\tFwd: giraffe\t[ (1)]"}))
        << outcome.report;
    // The outer item is what gets copied, although the word was found in the message inside it.
    EXPECT_EQ(subjectsOf(output(), "fwd"), std::vector<std::string>{"Fwd: giraffe"});

    // A file written when embedded messages were stored flattened.
    SearchOutcome old =
        search(filterFile("msgbody contains plan\n"),
               {{qp::test::sourceDir() + "/connectors/trf/tests/data/flattened-embedded-message.trf", "old-format"}},
               folder.file("old/found.trf"));
    EXPECT_EQ(old.matched, 1) << old.report;
}

TEST_F(SearchReport, AUtf16FilterFindsGermanAndChineseWordsInUtf8Bodies) {
    // "Grüße", "北京" (in the text body and, as references, in the HTML
    // body) and "上海" (U+4E0A has the low byte of a line feed; in the HTML
    // body as references only).
    std::u16string text = u"; W\u00F6rter\r\nmsgbody contains Gr\u00FC\u00DF"
                          u"e\r\n"
                          u"msgbody contains \u5317\u4EAC\r\nmsgbody contains \u4E0A\u6D77\r\n";
    std::string bytes = "\xFF\xFE";
    // The loop writes each unit low byte first behind the FF FE mark.
    for (char16_t unit : text) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    SearchOutcome outcome = search(filterFile(bytes, "unicode.txt"), {source()}, output());
    // All three lines hold on the same item. The third can match through the HTML body alone,
    // where the references &#19978; and &#28023; are the decimal forms of U+4E0A and U+6D77, so
    // references must be turned into characters before the comparison.
    EXPECT_EQ(outcome.found(), (std::vector<std::string>{"Folder: Inbox", kGreetings + "[ (1) (2) (3)]"}))
        << outcome.report;
    // The report is UTF-8 although the filter file is UTF-16, and the opening comment line takes
    // no number.
    EXPECT_NE(outcome.report.find("1.\tmsgbody contains Gr\xC3\xBC\xC3\x9F"
                                  "e\n2.\tmsgbody contains "
                                  "\xE5\x8C\x97\xE4\xBA\xAC\n3.\tmsgbody contains \xE4\xB8\x8A\xE6\xB5\xB7\n"),
              std::string::npos)
        << outcome.report;
    EXPECT_TRUE(job->logHas("Using Unicode filter file"));
}

TEST_F(SearchReport, BadInput) {
    // A missing filter file.
    SearchReportState state;
    std::string out = output();
    // tfSearch is called directly here because the first call's result and warning are all that is
    // wanted, with no "finished" call after it.
    EXPECT_EQ(tfSearch(state, {source().path, out.data(), source().password, folder.file("missing.txt"), nullptr}),
              SearchCannotOpen);
    EXPECT_TRUE(job->logHas("QP Warning: Cannot open filter file " + folder.file("missing.txt")));
    // A report folder that cannot be written.
    std::string nowhere = folder.file("no/such/folder/found.trf");
    // The search() helper would create the output's folder, so this case has to call tfSearch
    // itself to find the folder absent.
    EXPECT_EQ(tfSearch(state, {source().path, nowhere.data(), source().password, filterFile("All\n"), nullptr}),
              SearchCannotOpen);
    EXPECT_NE(job->logLineStarting("QP Error: Cannot open report file " + folder.file("no/such/folder/tfsearch.txt")),
              "");
    // A wrong source password, a source that is no file, an output of another password.
    EXPECT_EQ(search(filterFile("All\n"), {{source().path, "wrong"}}, folder.file("1/found.trf")).setUp,
              SearchBadPassword);
    // Each search() in this test writes into a folder of its own, since the report has a fixed
    // name beside the output and would otherwise be shared.
    EXPECT_EQ(search(filterFile("All\n"), {{folder.file("none.trf"), "x"}}, folder.file("2/found.trf")).setUp,
              SearchCannotOpen);
    const std::string foreign = folder.file("foreign.trf");
    writeOneItemFile(foreign, "foreign", job->workDir(), "x");
    // The output exists and was made with another password than the source's, so the set-up fails
    // with SearchNoOutput, a result apart from those for a bad source.
    EXPECT_EQ(search(filterFile("All\n"), {source()}, foreign).setUp, SearchNoOutput);
    // The source named as the output: it is held while it is searched, so
    // nothing is appended to the chains being walked.
    const auto size = std::filesystem::file_size(source().path);
    // "MsgSize > 0" holds for all six items. They count as matched even though none can be stored,
    // and the unchanged file size shows that nothing was written.
    EXPECT_EQ(search(filterFile("MsgSize > 0\n"), {source()}, source().path).matched, 6);
    EXPECT_EQ(std::filesystem::file_size(source().path), size);
    EXPECT_NE(job->logLineStarting("QP Error: cannot open the Transport File for folder Inbox: "), "");
    // A source call without a set-up.
    SearchReportState fresh;
    // A fresh state and an empty filter name: there is no earlier set-up to carry on with, so even
    // a readable source is refused.
    EXPECT_EQ(tfSearch(fresh, {source().path, out.data(), source().password, "", nullptr}), SearchCannotOpen);

    // 3,501 filter lines keep 3,500.
    std::string many;
    for (int i = 1; i <= 3501; ++i)
        many += "Subject contains number" + std::to_string(i) + "\n";
    SearchOutcome longFilter = search(filterFile(many), {source()}, folder.file("3/found.trf"));
    EXPECT_NE(longFilter.report.find("\n3500.\tSubject contains number3500\n"), std::string::npos);
    // The list must stop at 3500, and the search must still run to its end with that many
    // conditions; no subject has "number" in it, so nothing matches.
    EXPECT_EQ(longFilter.report.find("3501."), std::string::npos);
    EXPECT_EQ(longFilter.matched, 0);

    // A binary file as filter file: harmless lines, nothing found.
    std::string binary(100000, '\0');
    std::uint32_t seed = 99;
    // A linear congruential generator on unsigned arithmetic, which wraps at 2^32 by definition.
    // The top byte is used because the low bits of such a generator repeat after short periods.
    for (auto &c : binary)
        c = static_cast<char>((seed = seed * 1664525u + 1013904223u) >> 24);
    // A fixed first byte keeps the file from opening with the UTF-16 mark by chance.
    binary[0] = 'x';
    SearchOutcome harmless = search(filterFile(binary), {source()}, folder.file("4/found.trf"));
    EXPECT_EQ(harmless.setUp, SearchDone);
    EXPECT_EQ(harmless.examined, "6");
}

TEST_F(SearchReport, ADamagedItemEndsItsFolderAndTheNextFolderFollows) {
    // One condition each on subject, bodies and attachments, so the search has to read the items'
    // parts and not just their fields.
    const std::string filter = filterFile("Subject contains budget\nmsgbody contains plan\nattachment contains x\n");
    // The second item of Inbox is damaged: Inbox ends after its first, with
    // the reader's warning, and Projects is searched.
    auto checked = test::checkTransportFile(archive->target->path(), archive->target->password());
    ASSERT_EQ(checked.exitCode, 0);
    auto items = checked.of("item");
    ASSERT_GE(items.size(), 2u);
    // The damage is done to a copy in memory, written to a new file: the archive is shared by the
    // other tests of the program.
    std::string data = qp::test::readFile(archive->target->path());
    // Eight bytes are replaced by eight at the offset the checker gives for the item, so the file
    // keeps its length and the offsets of everything else stay right.
    data.replace(static_cast<std::size_t>(items[1].number("offset")), 8, "DAMAGED!");
    const std::string damaged = folder.file("second-item-damaged.trf");
    qp::test::writeFile(damaged, data);
    SearchOutcome outcome = search(filter, {{damaged, archive->target->password()}}, output());
    EXPECT_EQ(outcome.setUp, SearchDone);
    // Undamaged, Inbox would also give Holiday plans, by "plan" in its body, and "re: budget".
    // Their absence shows that the folder ended at the damaged item, and the Projects line that
    // the search itself went on.
    EXPECT_EQ(outcome.found(), (std::vector<std::string>{"Folder: Inbox", kBudgetReview + "[ (1)]", "Folder: Projects",
                                                         kPlan + "[ (1)]"}))
        << outcome.report;
    EXPECT_TRUE(job->logHas("QP Warning: Invalid message signature (4)"));
}

} // namespace
} // namespace qp::trf
