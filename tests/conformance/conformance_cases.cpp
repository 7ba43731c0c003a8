// The conformance cases. Each runs real jobs through the shared engine: the
// connector under test with its partner test connector.
#include <filesystem>
#include <string>
#include <vector>

#include "qp/com_flow.h"
#include "qp/com_loader.h"
#include "tests/conformance/conformance.h"
#include "tests/conformance/test_partners.h"
#include "tests/support/engine_job.h"

namespace qp::conformance {
namespace {

// Sends sample folders through a whole job and compares the job's outcome, and what the target
// then holds, with those same samples. Most cases build a Job, fill a source, prepare a target and
// pass both logons to Job::run, whose outcome lists the folders with their results and item
// reports. The probe cases instead load the two connectors and log on once, without running a job.
// Filling, preparing and planting a failure have to come before the run, because the run does the
// logons itself.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ReaderConformance);
// googletest fails a program that links a parameterized suite without instantiating it; with these
// two lines a program can instantiate the reader suite or the writer suite alone.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(WriterConformance);

// The name becomes the second level of the folder path, and findFolder looks folders up by path,
// so two kinds used in one profile need different names here.
const char *kindName(int kind) {
    switch (kind) {
    case ObjectMail: return "Mail";
    case ObjectContact: return "Contacts";
    case ObjectCalendar: return "Calendar";
    case ObjectTask: return "Tasks";
    default: return "Other";
    }
}

int folderTypeOf(int kind) {
    switch (kind) {
    case ObjectContact: return FolderContacts;
    case ObjectCalendar: return FolderCalendar;
    case ObjectTask: return FolderTasks;
    default: return FolderMail;
    }
}

// Items "Item 0", "Item 1"... of one kind, dated a day apart, the even ones
// with a body and the first with an attachment.
std::vector<SampleItem> numberedItems(int kind, int count) {
    std::vector<SampleItem> items;
    for (int i = 0; i < count; ++i) {
        SampleItem item;
        item.objectType = kind;
        item.subject = "Item " + std::to_string(i);
        // The day is i + 1, so the zero is needed up to i = 8 ("09") and dropped from i = 9
        // ("10"). All dates lie in March, which limits count to 31.
        item.date = "2024-03-" + std::string(i < 9 ? "0" : "") + std::to_string(i + 1) + " 09:00:00";
        if (i % 2 == 0)
            item.body = "Body of item " + std::to_string(i) + "\n";
        if (i == 0)
            item.attachments.emplace_back("notes.txt", "attached\n");
        items.push_back(item);
    }
    return items;
}

// A folder "Conformance^<kind>" per kind, with a kind-dependent number of items.
std::vector<SampleFolder> foldersOfKinds(const std::set<int> &kinds) {
    std::vector<SampleFolder> folders;
    // A kind numbered 2 gets four items, one numbered 3 gets five, so a count taken from the wrong
    // folder shows. The 2 also keeps the folder of a kind numbered 0 from being empty, which the
    // front() calls on its items rely on.
    for (int kind : kinds)
        folders.push_back(
            {std::string("Conformance^") + kindName(kind), folderTypeOf(kind), numberedItems(kind, 2 + kind)});
    return folders;
}

std::vector<std::string> subjectsOf(const SampleFolder &folder) {
    std::vector<std::string> subjects;
    for (const auto &item : folder.items)
        subjects.push_back(item.subject);
    return subjects;
}

// The path must match exactly and the first match wins; null means the job did not list the
// folder. The pointer leads into the outcome and is valid only as long as that lives.
const FolderOutcome *findFolder(const DataTypeOutcome &outcome, const std::string &path) {
    for (const auto &folder : outcome.folders)
        if (folder.path == path)
            return &folder;
    return nullptr;
}

// Every item's record is freed, with its part files, before the next one.
void expectRecordsFreed(const DataTypeOutcome &outcome) {
    for (const auto &folder : outcome.folders) {
        EXPECT_TRUE(folder.recordsFreed) << folder.path;
        // Comparing with an empty list, instead of asking for empty(), makes a failure print the
        // names of the files left behind.
        EXPECT_EQ(folder.leftInWorkFolder, std::vector<std::string>{}) << folder.path;
    }
}

// One job: the source's folders through the engine into the target, with
// the job parameters of the profile.
struct Job {
    explicit Job(const std::string &parameters = "") : engine(parameters) {}
    test::EngineJob engine;
    test::TempDir scratch;

    // source and target are rows of the system table. Callers often prepare the target inside the
    // argument list, which still completes before the body starts the job.
    DataTypeOutcome run(int source, const LogonText &sourceLogon, int target, const LogonText &targetLogon) {
        DataTypeRun run;
        run.source = source;
        run.target = target;
        run.sourceLogon = sourceLogon;
        run.targetLogon = targetLogon;
        run.workDir = engine.workDir();
        return runDataType(run);
    }
};

// ---- Readers ----

TEST_P(ReaderConformance, ProbeLogonTouchesNothing) {
    const ReaderProfile &profile = GetParam();
    Job job(profile.jobParameters);
    // The reader's row comes first and the writer's second, so the connector under test changes
    // place in the writer suite. The logon below needs both loaded, hence the ASSERT.
    ASSERT_EQ(com_LoadLibraries(profile.system, kRecordingWriterRow), 0);
    // Texts a real logon would refuse: a probe must not even look at them.
    const std::string absent = job.scratch.path() + "absent/";
    EXPECT_EQ(logonOnce(true, {"nobody", "wrong", absent, absent, "TEST", 0}, 0), LogonContinue);
    EXPECT_FALSE(std::filesystem::exists(absent));
    // Also catches something created beside the absent folder.
    EXPECT_TRUE(std::filesystem::is_empty(job.scratch.path()));
}

TEST_P(ReaderConformance, FoldersAndItemsReachTheWriter) {
    const ReaderProfile &profile = GetParam();
    Job job(profile.jobParameters);
    const std::vector<SampleFolder> folders = foldersOfKinds(profile.kinds);
    // The source object is destroyed at the end of this statement, before the job runs. Only its
    // logon is kept, so a SampleSource must not remove its data in its destructor.
    const LogonText source = profile.source(job.scratch.path())->fill(folders);
    RecordingTarget target(job.scratch.path());
    const DataTypeOutcome outcome = job.run(profile.system, source, kRecordingWriterRow, target.prepare());
    ASSERT_EQ(outcome.sourceLogon, LogonOk);
    ASSERT_EQ(outcome.targetLogon, LogonOk);

    // This loop takes every folder the reader lists, including ones the samples did not put there:
    // extra folders are accepted, but each needs a readable tag.
    for (const auto &folder : outcome.folders) {
        std::string path;
        int count = 0, type = 0;
        EXPECT_TRUE(parseFolderText(folder.text, path, count, type)) << "no folder tag: " << folder.text;
    }
    for (const SampleFolder &sample : folders) {
        SCOPED_TRACE(sample.path);
        const FolderOutcome *folder = findFolder(outcome, sample.path);
        ASSERT_NE(folder, nullptr) << "not listed";
        const int count = profile.knowsItemCounts ? static_cast<int>(sample.items.size()) : 0;
        // A folder of four items must end in "{QP:4:FCLASS:" plus its folder type and "}", or
        // start that tag with "{QP:0:" when the reader does not know its counts.
        EXPECT_EQ(folder->text,
                  sample.path + " {QP:" + std::to_string(count) + ":FCLASS:" + std::to_string(sample.folderType) + "}");
        EXPECT_EQ(folder->result, 0);
        EXPECT_EQ(folder->itemsOut, static_cast<int>(sample.items.size()));
        // The expected list has one entry per item, so a missing or doubled report fails as well
        // as a wrong reason.
        EXPECT_EQ(reasonsOf(*folder), std::vector<int>(sample.items.size(), StatusWritten));
        for (const auto &report : folder->reports)
            EXPECT_EQ(report.objectType, sample.items.front().objectType);
        EXPECT_EQ(target.subjects(sample.path), subjectsOf(sample));
    }
    expectRecordsFreed(outcome);
}

TEST_P(ReaderConformance, WriterAnswersFailures) {
    const ReaderProfile &profile = GetParam();
    const bool stops = profile.afterStopFolder == AfterStopFolder::Stops;
    struct Case {
        const char *name;
        int answer; // the writer's answer for "Item <failed>"
        int items, failed;
        int result;
        std::vector<int> reasons;
    };
    // For a reader that goes on after the stop answer: ten reports, with only the third, index 2,
    // not written.
    std::vector<int> goesOn(10, StatusWritten);
    goesOn[2] = StatusNotWritten;
    const Case cases[] = {
        // The reader reports the item and goes on.
        {"ItemFailed", WriteMsgItemFailed, 4, 1, 0, {0, 6, 0, 0}},
        // The third of ten stops the folder, unless the reader keeps going.
        {"StopFolder", WriteMsgStopFolder, 10, 2, stops ? ConvertFolderAborted : 0,
         stops ? std::vector<int>{0, 0, 6} : goesOn},
    };
    // Takes the lowest-numbered kind of the set; a profile must name at least one, since an empty
    // set has no first element.
    const int kind = *profile.kinds.begin();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Job job(profile.jobParameters);
        const LogonText source =
            profile.source(job.scratch.path())->fill({{c.name, folderTypeOf(kind), numberedItems(kind, c.items)}});
        RecordingTarget target(job.scratch.path());
        // Prepared apart from the run so that the failure can be planted between the two.
        const LogonText targetLogon = target.prepare();
        ASSERT_TRUE(target.failSubject("Item " + std::to_string(c.failed), c.answer));
        const DataTypeOutcome outcome = job.run(profile.system, source, kRecordingWriterRow, targetLogon);
        const FolderOutcome *converted = findFolder(outcome, c.name);
        ASSERT_NE(converted, nullptr);
        EXPECT_EQ(converted->result, c.result);
        EXPECT_EQ(reasonsOf(*converted), c.reasons);
        // The folder counts what the writer took, not the refused item.
        EXPECT_EQ(converted->itemsOut, static_cast<int>(std::count(c.reasons.begin(), c.reasons.end(), StatusWritten)));
        // Report i belongs to item i, so the reasons tell which subjects the target must hold: {0,
        // 6, 0, 0} leaves Item 0, Item 2 and Item 3.
        std::vector<std::string> held;
        for (std::size_t i = 0; i < c.reasons.size(); ++i)
            if (c.reasons[i] == StatusWritten)
                held.push_back("Item " + std::to_string(i));
        EXPECT_EQ(target.subjects(c.name), held);
        expectRecordsFreed(outcome);
    }
}

// ---- Writers ----

TEST_P(WriterConformance, ProbeLogonTouchesNothing) {
    const WriterProfile &profile = GetParam();
    Job job;
    ASSERT_EQ(com_LoadLibraries(kFileReaderRow, profile.system), 0);
    const std::string absent = job.scratch.path() + "absent/";
    EXPECT_EQ(logonOnce(false, {"nobody", "wrong", absent, absent, "TEST", 0}, 0), LogonContinue);
    EXPECT_FALSE(std::filesystem::exists(absent));
    EXPECT_TRUE(std::filesystem::is_empty(job.scratch.path()));
}

TEST_P(WriterConformance, ItemsOfEveryKindAreWritten) {
    const WriterProfile &profile = GetParam();
    Job job;
    const std::vector<SampleFolder> folders = foldersOfKinds(profile.kinds);
    const LogonText source = FileStoreSource(job.scratch.path()).fill(folders);
    // The target is made in the same scratch folder as the file reader's source, and is kept in a
    // variable because its subjects are read after the run.
    auto target = profile.target(job.scratch.path());
    const DataTypeOutcome outcome = job.run(kFileReaderRow, source, profile.system, target->prepare());
    ASSERT_EQ(outcome.targetLogon, LogonOk);
    for (const SampleFolder &sample : folders) {
        SCOPED_TRACE(sample.path);
        const FolderOutcome *folder = findFolder(outcome, sample.path);
        ASSERT_NE(folder, nullptr);
        EXPECT_EQ(folder->initWrite, 0);
        EXPECT_EQ(reasonsOf(*folder), std::vector<int>(sample.items.size(), StatusWritten));
        if (target->keepsSubjects(sample.items.empty() ? ObjectMail : sample.items.front().objectType))
            EXPECT_EQ(target->subjects(sample.path), subjectsOf(sample));
        else
            EXPECT_EQ(target->subjects(sample.path).size(), sample.items.size());
    }
    expectRecordsFreed(outcome);
}

TEST_P(WriterConformance, KeepAliveLeavesTheTargetUnchanged) {
    const WriterProfile &profile = GetParam();
    SampleItem keepAlive;
    keepAlive.objectType = ObjectNoop;
    std::string contents[2];
    // The first round sends an empty folder, the second the same folder with two keep-alive items.
    // Comparing the two allows for whatever a writer puts down for an empty folder. Each round has
    // its own Job and scratch folder, so contents() must not include the target's path.
    for (int withKeepAlive = 0; withKeepAlive < 2; ++withKeepAlive) {
        Job job;
        SampleFolder quiet{"Quiet", FolderMail, {}};
        if (withKeepAlive)
            quiet.items = {keepAlive, keepAlive};
        const LogonText source = FileStoreSource(job.scratch.path()).fill({quiet});
        auto target = profile.target(job.scratch.path());
        const DataTypeOutcome outcome = job.run(kFileReaderRow, source, profile.system, target->prepare());
        ASSERT_EQ(outcome.targetLogon, LogonOk);
        ASSERT_EQ(outcome.folders.size(), 1u);
        EXPECT_EQ(outcome.folders[0].result, 0);
        EXPECT_EQ(outcome.folders[0].itemsOut, 0);
        EXPECT_TRUE(outcome.folders[0].reports.empty());
        // The partner reader logs what the writer answered.
        if (withKeepAlive) {
            // Without this check the case would also pass if the keep-alive items never reached
            // the writer.
            EXPECT_TRUE(job.engine.logHas("file reader: keep-alive item answered 0"));
        }
        contents[withKeepAlive] = target->contents();
    }
    EXPECT_EQ(contents[1], contents[0]);
}

TEST_P(WriterConformance, FailedItemsLeaveTheWriterWriting) {
    const WriterProfile &profile = GetParam();
    struct Case {
        int answer;
        int result;
        std::vector<int> reasons;
        std::vector<std::string> held;
    };
    // After the item failure the two later items still arrive. After the stop answer there are
    // only two reports, because Item 2 and Item 3 are no longer offered, and Item 0, written
    // before it, stays in the target.
    const Case cases[] = {
        {WriteMsgItemFailed, 0, {0, 6, 0, 0}, {"Item 0", "Item 2", "Item 3"}},
        {WriteMsgStopFolder, ConvertFolderAborted, {0, 6}, {"Item 0"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        Job job;
        const LogonText source = FileStoreSource(job.scratch.path()).fill({{"Inbox", FolderMail, numberedItems(0, 4)}});
        auto target = profile.target(job.scratch.path());
        const LogonText targetLogon = target->prepare();
        // GTEST_SKIP returns from the whole test, so a writer that cannot give the first answer is
        // not tried with the second.
        if (!target->failSubject("Item 1", c.answer))
            GTEST_SKIP() << profile.name << " cannot be made to answer " << c.answer;
        const DataTypeOutcome outcome = job.run(kFileReaderRow, source, profile.system, targetLogon);
        ASSERT_EQ(outcome.folders.size(), 1u);
        EXPECT_EQ(outcome.folders[0].result, c.result);
        EXPECT_EQ(reasonsOf(outcome.folders[0]), c.reasons);
        EXPECT_EQ(target->subjects("Inbox"), c.held);
        expectRecordsFreed(outcome);
    }
}

} // namespace
} // namespace qp::conformance
