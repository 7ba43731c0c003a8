// Google Tasks through qpcmd against the fake Google service (every
// request checked against the Tasks API's discovery document): task lists
// archived GOOGLE -> TF and read back by check_trf.py; a Google-to-Google
// job into bob's default list, undone again with /DELETEMSG; the lists
// past the first page; work-file, page and insert troubles; and a job
// stopped between an insert and its record, run again.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/servers/fake_google_service.h"
#include "tests/support/test_support.h"

namespace qp::test {
namespace {

namespace fs = std::filesystem;

const char *const kAnn = "ann@example.org";
const char *const kBob = "bob@example.org";
const char *const kTrfPassword = "trf-password";
// The text the connector puts at the end of the notes of each task it creates, and by which
// /DELETEMSG knows them again.
const char *const kMark = "Quorvane migrated item";

using Fields = std::map<std::string, std::string>;

// Reads "task<TAB>title=One<TAB>entryType=0" into title and entryType. The search starts at the
// first tab, so the leading kind word is left out, and a line without a tab gives no fields.
Fields lineFields(const std::string &line) {
    Fields fields;
    std::size_t at = line.find('\t');
    while (at != std::string::npos) {
        const std::size_t start = at + 1;
        at = line.find('\t', start);
        // The last field has no tab after it and runs to the end of the line.
        const std::string field = line.substr(start, at == std::string::npos ? std::string::npos : at - start);
        // Splits at the first "=", so a value may hold further ones. A field without "=" is
        // dropped.
        const std::size_t equals = field.find('=');
        if (equals != std::string::npos)
            fields[field.substr(0, equals)] = field.substr(equals + 1);
    }
    return fields;
}

// One archived task: its task fields and its parts (the notes).
struct ArchivedTask {
    Fields task;
    std::vector<Fields> parts;
    // A missing title reads as "", so a task without one can still be listed and compared.
    std::string title() const { return task.count("title") ? task.at("title") : ""; }
    // Looks at the first part only. "" means no notes were archived, which differs from a length
    // of "0".
    std::string notesLength() const { return parts.empty() ? "" : parts[0].at("length"); }
};

// Turns the line-by-line output of check_trf.py into tasks: an "item" line opens a new one, and
// the "task" and "part" lines after it belong to it. Such lines before the first item, and lines
// of other kinds, are passed over.
std::vector<ArchivedTask> archivedTasks(const std::string &summary) {
    std::vector<ArchivedTask> items;
    std::size_t at = 0;
    while (at < summary.size()) {
        std::size_t end = summary.find('\n', at);
        // The last line may lack its line end; at then becomes size + 1, which ends the loop.
        if (end == std::string::npos)
            end = summary.size();
        const std::string line = summary.substr(at, end - at);
        at = end + 1;
        // Without a tab find gives npos and substr the whole line, so a bare "item" is recognised
        // too.
        const std::string kind = line.substr(0, line.find('\t'));
        if (kind == "item")
            items.push_back({});
        else if (kind == "task" && !items.empty())
            items.back().task = lineFields(line);
        else if (kind == "part" && !items.empty())
            items.back().parts.push_back(lineFields(line));
    }
    return items;
}

// Keeps the order of the archive, so a test can compare the order of the tasks as well as their
// titles.
std::vector<std::string> titlesOf(const std::vector<ArchivedTask> &tasks) {
    std::vector<std::string> titles;
    for (const ArchivedTask &task : tasks)
        titles.push_back(task.title());
    return titles;
}

// FILETIME ticks of a UTC time given in seconds since 1970.
std::string ticksOf(long long unixSeconds) { return std::to_string((unixSeconds + 11644473600LL) * 10000000LL); }

// The summary also makes the UID, so tasks of one list need different titles. extra is put
// straight before END:VTODO and must therefore consist of whole lines, each with its own \r\n.
std::string todo(const std::string &summary, const std::string &extra = "") {
    return "BEGIN:VTODO\r\nUID:" + summary + "@example.org\r\nDTSTAMP:20240101T000000Z\r\nSUMMARY:" + summary + "\r\n" +
           extra + "END:VTODO\r\n";
}

std::string ics(const std::string &todos) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//tasks//EN\r\n" + todos + "END:VCALENDAR\r\n";
}

// Writes the same body under all four section names. The reference to an array of four makes a
// shorter or longer list of names a compile error.
std::string sections(const char *const (&names)[4], const std::string &body) {
    std::string text;
    for (const char *section : names)
        text += std::string("[") + section + "]\n" + body;
    return text;
}

// Gives "" for a member that is missing or not a string, and also for a null item, since cJSON's
// lookups accept null. A body that does not parse thus fails a comparison instead of crashing the
// test.
std::string memberText(const cJSON *item, const char *name) {
    const cJSON *member = cJSON_GetObjectItemCaseSensitive(item, name);
    return cJSON_IsString(member) ? member->valuestring : "";
}

// A task of bob's dump: the members the tests compare.
struct StoredTask {
    std::string title, status, due, completed, notes;
};

// Each test seeds the accounts and writes its script first, then calls startFake(), then run() or
// archive(). The seed folder is handed over when the fake is made, and from() and to() ask the
// running fake for the accounts' refresh keys, so neither works before it.
class TasksJob : public ::testing::Test {
protected:
    void SetUp() override {
        // work takes the job's output, data the settings that qpcmd reads, seed what the fake
        // starts with.
        for (const char *folder : {"work", "data", "seed"})
            fs::create_directories(dir_.file(folder));
    }
    // One .ics file is one list, titled by the file's name; "Dup~2" makes a second list titled
    // "Dup", which one folder could not hold under the same file name.
    void seedList(const std::string &account, const std::string &file, const std::string &todos) {
        const std::string folder = dir_.file("seed/" + account + "/tasks");
        fs::create_directories(folder);
        writeFile(folder + "/" + file + ".ics", ics(todos));
    }
    // The account's folder without any tasks, enough for bob to be a target with an empty default
    // list.
    void seedAccount(const std::string &account) { fs::create_directories(dir_.file("seed/" + account)); }
    // Answers by operation, used up in the order of the calls: the first entry goes to the first
    // call of that operation, and {} lets the fake answer as usual.
    void script(const std::string &json) { writeFile(dir_.file("seed/script.json"), json); }
    bool startFake() {
        fake_ = std::make_unique<FakeGoogleService>(dir_.file("seed"));
        // fake_ stays set when the start fails, so that the test can print fake_->why().
        if (!fake_->running())
            return false;
        // run() passes this folder as QP_DATA_DIR, so the program under test gets the settings the
        // fake wrote.
        fs::copy_file(fake_->settingsFile(), dir_.file("data/settings.conf"), fs::copy_options::overwrite_existing);
        return true;
    }
    // All four data types get the same login, although run() migrates tasks alone. The refresh key
    // stands in the fourth line of the section, after an empty one.
    std::string from(const std::string &account) const {
        static const char *const names[4] = {"EmailFrom", "ABFrom", "CalFrom", "TaskFrom"};
        return sections(names, "GOOGLE\n" + account + "\n\n" + fake_->refreshKey(account) + "\n\n0\n");
    }
    std::string to(const std::string &account) const {
        static const char *const names[4] = {"EmailTo", "ABTo", "CalTo", "TaskTo"};
        return sections(names, "GOOGLE\n" + account + "\n\n" + fake_->refreshKey(account) + "\n\n0\n");
    }
    // Same shape as to(), with the archive's path in place of the account, then a user name and
    // the archive's password.
    std::string toTrf(const std::string &trf) const {
        static const char *const names[4] = {"EmailTo", "ABTo", "CalTo", "TaskTo"};
        return sections(names, "TF\n" + trf + "\nann\n" + kTrfPassword + "\n\n0\n");
    }
    // Writes the job file, runs qpcmd on it and loads its log. The number names the job file and
    // the job's folder, so a second call with the same number is the same job run again, while a
    // new number starts a new one.
    CommandResult run(int number, const std::string &switches, const std::string &source, const std::string &target,
                      const char *crashAt = nullptr) {
        // Of the four data types only the last, tasks, is switched on. The source and target
        // sections are put in as the caller built them.
        const std::string job = "[SwitchData]\n/LTEXT " + switches + "\n[Migrating]\n0 0 0 1\n" + source + target +
                                "[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n";
        const std::string path = dir_.file("job" + std::to_string(number) + ".qpd");
        writeFile(path, job);
        // The time zone is fixed because the dates sent to Google carry its offset: +01:00 in
        // March and +02:00 in July.
        std::map<std::string, std::string> env = {
            {"QP_DATA_DIR", dir_.file("data")}, {"HOME", dir_.file("home")}, {"TZ", "Europe/Berlin"}};
        // The preloaded library ends the program at the named point, which leaves the files as a
        // sudden stop would.
        if (crashAt) {
            env["QP_CRASH_AT"] = crashAt;
            env["LD_PRELOAD"] = QP_CRASH_POINTS_LIBRARY;
            // AddressSanitizer refuses to start when another library is loaded before its runtime,
            // as the preload does, so that check is turned off. Options already set are kept in
            // front, parted by a colon.
            const char *asan = std::getenv("ASAN_OPTIONS");
            env["ASAN_OPTIONS"] = std::string(asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0";
        }
        CommandResult result = runCommand({binDir() + "/qpcmd", "/F", path, "/JOBNO", std::to_string(number), "/D",
                                           dir_.file("work/"), "/USER", "ann"},
                                          "", env);
        // Emptied first, so logHas() speaks of the log as read after the latest run and not of an
        // earlier job's.
        logText_.clear();
        for (const std::string &line :
             readLogLines(dir_.file("job" + std::to_string(number) + "/qplog-" + std::to_string(number) + ".txt")))
            logText_ += line + "\n";
        return result;
    }
    // The account's tasks archived GOOGLE -> TF.
    std::vector<ArchivedTask> archive(int number, const std::string &account, const std::string &switches = "") {
        // Named by the job number, so two archives made in one test do not meet in one file.
        const std::string trf = dir_.file("box" + std::to_string(number) + ".trf");
        const CommandResult result = run(number, switches, from(account), toTrf(trf));
        // Without an archive the test is marked as failed here. This matters to tests that expect
        // no tasks: the empty result alone would look right to them.
        if (!fs::exists(trf)) {
            ADD_FAILURE() << result.output << result.errors << logText_;
            return {};
        }
        // Reads the archive with a separate Python program and not with the connector that wrote
        // it. The password is not among the command's arguments.
        const CommandResult checked =
            runCommand({python3(), sourceDir() + "/connectors/trf/tests/check_trf.py", trf}, kTrfPassword);
        EXPECT_EQ(checked.exitCode, 0) << checked.errors;
        return archivedTasks(checked.output);
    }
    // Fails on a request that breaks the API's description, with the reason, and on one the fake
    // has no answer for. It covers all requests since the fake started, over several runs.
    void expectEveryRequestServed() const {
        for (const auto &request : fake_->requests()) {
            EXPECT_NE(request.mark, "refused") << request.operation << ": " << request.schemaError;
            EXPECT_NE(request.mark, "unserved") << request.operation;
        }
    }
    // Returns copies, in the order the requests came, from all runs since the fake started.
    std::vector<RecordedRequest> requestsOf(const std::string &operation) const {
        std::vector<RecordedRequest> found;
        for (const auto &request : fake_->requests())
            if (request.operation == operation)
                found.push_back(request);
        return found;
    }
    bool logHas(const std::string &text) const { return logText_.find(text) != std::string::npos; }
    // The tasks of the account's list `title` ("" its default list).
    std::vector<StoredTask> storedTasks(const std::string &account, const std::string &title = "") const {
        // An empty result means an empty list, but also an account or a list that the dump does
        // not have; cJSON's loop simply does nothing on null.
        std::vector<StoredTask> tasks;
        // Owns the parsed dump. The pointers below point into it, so the texts are copied into
        // StoredTask before it is freed.
        std::unique_ptr<cJSON, decltype(&cJSON_Delete)> tree(cJSON_Parse(fake_->dump().c_str()), cJSON_Delete);
        const cJSON *lists = cJSON_GetObjectItemCaseSensitive(
            cJSON_GetObjectItemCaseSensitive(tree.get(), account.c_str()), "taskLists");
        const cJSON *list = nullptr;
        cJSON_ArrayForEach(list, lists) {
            // With an empty title nothing is skipped and the first list is taken, which is the
            // default one.
            if (!title.empty() && memberText(list, "title") != title)
                continue;
            const cJSON *task = nullptr;
            cJSON_ArrayForEach(task, cJSON_GetObjectItemCaseSensitive(list, "tasks")) {
                tasks.push_back({memberText(task, "title"), memberText(task, "status"), memberText(task, "due"),
                                 memberText(task, "completed"), memberText(task, "notes")});
            }
            // Stops after the first list that matches, so a second list of the same title is not
            // mixed in.
            break;
        }
        // Sorted by title so that results can be compared place by place whatever order the
        // service keeps. Equal titles have no fixed order.
        std::sort(tasks.begin(), tasks.end(),
                  [](const StoredTask &a, const StoredTask &b) { return a.title < b.title; });
        return tasks;
    }

    // Declared before fake_ and therefore destroyed after it: the folder is still there while the
    // fake shuts down.
    TempDir dir_;
    std::unique_ptr<FakeGoogleService> fake_;
    std::string logText_;
};

// A completed task with a completion time becomes EntryType 2, TaskStatus
// 3 and CompletedDate at 12:00 UTC of its day, its due date 12:00 UTC of
// that day; a list of hidden tasks alone is not offered, but a hidden task
// of an offered list is converted; of two lists with one title only the
// first is read.
TEST_F(TasksJob, ListsArchivedWithTheirDatesHiddenTasksAndTheFirstOfTwoTitles) {
    // Three tasks, but the log line checked below counts 2: the hidden "Old chore" is left out of
    // the count and is archived all the same.
    seedList(kAnn, "Errands",
             todo("Pay rent", "STATUS:COMPLETED\r\nCOMPLETED:20240305T152000Z\r\nDUE;VALUE=DATE:20240304\r\n") +
                 todo("Buy milk", "DESCRIPTION:two litres\\nsemi-skimmed\r\n") +
                 todo("Old chore", "STATUS:COMPLETED\r\nCOMPLETED:20231201T080000Z\r\nX-GOOGLE-HIDDEN:TRUE\r\n"));
    seedList(kAnn, "Cleared", todo("Gone", "STATUS:COMPLETED\r\nX-GOOGLE-HIDDEN:TRUE\r\n"));
    seedList(kAnn, "Dup", todo("First dup"));
    // Gives a second list with the title "Dup".
    seedList(kAnn, "Dup~2", todo("Second dup"));
    ASSERT_TRUE(startFake()) << fake_->why();

    const std::vector<ArchivedTask> tasks = archive(1, kAnn);
    expectEveryRequestServed();
    EXPECT_TRUE(logHas("testing source folder Errands, message count=2, folder class=3")) << logText_;
    EXPECT_FALSE(logHas("testing source folder Cleared")) << logText_;
    std::vector<std::string> titles = titlesOf(tasks);
    EXPECT_EQ(std::count(titles.begin(), titles.end(), "Second dup"), 0) << logText_;
    EXPECT_GE(std::count(titles.begin(), titles.end(), "First dup"), 1) << logText_;
    // The pointers lead into tasks, which is const and outlives the map.
    std::map<std::string, const ArchivedTask *> byTitle;
    for (const ArchivedTask &task : tasks)
        byTitle[task.title()] = &task;
    // Needed before the lookups below: operator[] would add a null pointer for a missing title,
    // and the test would crash on it.
    ASSERT_TRUE(byTitle.count("Pay rent") && byTitle.count("Buy milk") && byTitle.count("Old chore")) << logText_;
    const Fields &rent = byTitle["Pay rent"]->task;
    EXPECT_EQ(rent.at("entryType"), "2");
    EXPECT_EQ(rent.at("taskStatus"), "3");
    EXPECT_EQ(rent.at("apptType"), "5");
    // FILETIME counts 100-nanosecond steps from 1601: (1709640000 + 11644473600) * 10000000 =
    // 133541136000000000. The task was completed at 15:20, so only the day survives.
    EXPECT_EQ(rent.at("completedDate"), ticksOf(1709640000)); // 5 March 2024 12:00 UTC
    EXPECT_EQ(rent.at("endDate"), ticksOf(1709553600));       // 4 March 2024 12:00 UTC
    const Fields &milk = byTitle["Buy milk"]->task;
    EXPECT_EQ(milk.at("entryType"), "0");
    EXPECT_EQ(milk.at("taskStatus"), "0");
    EXPECT_EQ(milk.at("completedDate"), "0");
    // 10 + 1 + 12 characters: the escaped \n of the seed counts as one line end.
    EXPECT_EQ(byTitle["Buy milk"]->notesLength(), "23"); // "two litres\nsemi-skimmed"
}

// Under /NOINVENTORY the task data type offers no folder at all.
TEST_F(TasksJob, NoInventoryOffersNoTaskFolder) {
    seedList(kAnn, "Errands", todo("Pay rent"));
    ASSERT_TRUE(startFake()) << fake_->why();
    const std::vector<ArchivedTask> tasks = archive(1, kAnn, "/NOINVENTORY");
    // The archive itself must still exist, or archive() would have failed the test; it just holds
    // no task.
    EXPECT_TRUE(tasks.empty());
    EXPECT_FALSE(logHas("testing source folder")) << logText_;
    // No list is even asked for its tasks.
    EXPECT_TRUE(requestsOf("tasks.tasks.list").empty());
    expectEveryRequestServed();
}

// 25 lists, only the 25th holding tasks: it is on the second page of the
// lists, counted, offered and converted.
TEST_F(TasksJob, ListPastTheFirstPageIsCountedOfferedAndConverted) {
    // Numbers of two digits keep the titles in the same order as text and as numbers.
    for (int i = 1; i <= 24; ++i)
        seedList(kAnn, "List " + std::string(i < 10 ? "0" : "") + std::to_string(i), "");
    // The two open tasks and the completed one all count towards the 3 expected below.
    seedList(kAnn, "List 25",
             todo("One") + todo("Two") + todo("Three", "STATUS:COMPLETED\r\nCOMPLETED:20240305T152000Z\r\n"));
    ASSERT_TRUE(startFake()) << fake_->why();
    const std::vector<ArchivedTask> tasks = archive(1, kAnn);
    expectEveryRequestServed();
    EXPECT_TRUE(logHas("testing source folder List 25, message count=3, folder class=3")) << logText_;
    // The 24 empty lists are not offered, so one folder is counted.
    EXPECT_TRUE(logHas("Task Folders: 1; Entries: 3")) << logText_;
    EXPECT_EQ(titlesOf(tasks), (std::vector<std::string>{"One", "Two", "Three"}));
}

// ann -> bob: bob's default list holds every task of ann's offered lists,
// with their titles, statuses, dates and notes (which end in the mark);
// the insert carries "completed" and the dates with the job zone's offset
// of their own dates. Then /DELETEMSG on bob deletes them all and hands
// nothing on.
TEST_F(TasksJob, GoogleToGoogleFillsTheDefaultListAndDeleteMsgEmptiesItAgain) {
    // "Pay rent" has a winter date and "Buy milk" a summer one, to get both offsets of the zone.
    seedList(kAnn, "Errands",
             todo("Pay rent", "STATUS:COMPLETED\r\nCOMPLETED:20240305T152000Z\r\nDUE;VALUE=DATE:20240304\r\n") +
                 todo("Buy milk", "DESCRIPTION:two litres\\nsemi-skimmed\r\nDUE;VALUE=DATE:20240710\r\n"));
    seedList(kAnn, "Work", todo("Write report", "DESCRIPTION:for Monday\r\n"));
    // bob has no lists of his own, so whatever his default list holds later came from this job.
    seedAccount(kBob);
    ASSERT_TRUE(startFake()) << fake_->why();

    (void)run(2, "", from(kAnn), to(kBob));
    expectEveryRequestServed();
    // The checks on dates sit inside the loop and would be passed over silently if no such insert
    // came; this flag shows that one did.
    bool sawRent = false;
    for (const auto &request : requestsOf("tasks.tasks.insert")) {
        // Tasks of both "Errands" and "Work" go to the default list; the source lists are not made
        // anew.
        EXPECT_NE(request.path.find("/lists/@default/tasks"), std::string::npos) << request.path;
        std::unique_ptr<cJSON, decltype(&cJSON_Delete)> body(cJSON_Parse(request.body.c_str()), cJSON_Delete);
        const std::string notes = memberText(body.get(), "notes");
        // The last 24 characters: 22 of the mark and the \r\n after it.
        EXPECT_EQ(notes.substr(notes.size() - std::string(kMark).size() - 2), std::string(kMark) + "\r\n");
        if (memberText(body.get(), "title") == "Pay rent") {
            sawRent = true;
            EXPECT_EQ(memberText(body.get(), "status"), "completed");
            // The seed says 15:20 UTC; the insert keeps the day and sends noon with the winter
            // offset.
            EXPECT_EQ(memberText(body.get(), "completed"), "2024-03-05T12:00:00+01:00");
            EXPECT_EQ(memberText(body.get(), "due"), "2024-03-04T12:00:00+01:00");
        }
        if (memberText(body.get(), "title") == "Buy milk") {
            EXPECT_EQ(memberText(body.get(), "due"), "2024-07-10T12:00:00+02:00"); // summer time
        }
    }
    EXPECT_TRUE(sawRent) << logText_;
    // ann's two lists are joined and sorted as one, since they all end up in one list at bob's.
    std::vector<StoredTask> source = storedTasks(kAnn, "Errands");
    const std::vector<StoredTask> work = storedTasks(kAnn, "Work");
    source.insert(source.end(), work.begin(), work.end());
    std::sort(source.begin(), source.end(), [](const StoredTask &a, const StoredTask &b) { return a.title < b.title; });
    const std::vector<StoredTask> stored = storedTasks(kBob);
    // Must hold before the loop, which uses one index for both vectors.
    ASSERT_EQ(stored.size(), source.size()) << logText_;
    for (std::size_t i = 0; i < stored.size(); ++i) {
        EXPECT_EQ(stored[i].title, source[i].title);
        EXPECT_EQ(stored[i].status, source[i].status);
        EXPECT_EQ(stored[i].due, source[i].due);
        // Only the first ten characters, the date, are compared, as the time of day becomes noon.
        // Open tasks compare "" with "".
        EXPECT_EQ(stored[i].completed.substr(0, 10), source[i].completed.substr(0, 10));
        // The mark follows a blank line, and so it does for a task without notes, whose text then
        // starts with \r\n\r\n.
        EXPECT_EQ(stored[i].notes, source[i].notes + "\r\n\r\n" + kMark + "\r\n") << stored[i].title;
    }

    // bob is the source this time. The marked tasks are deleted there and not archived.
    const std::vector<ArchivedTask> handedOn = archive(3, kBob, "/DELETEMSG");
    EXPECT_TRUE(handedOn.empty());
    EXPECT_TRUE(storedTasks(kBob).empty()) << logText_;
    // One delete for each of the three tasks written before.
    EXPECT_EQ(requestsOf("tasks.tasks.delete").size(), 3u);
    EXPECT_TRUE(logHas("QP Info: Deleting QP migrated task entry 'Pay rent'")) << logText_;
    EXPECT_TRUE(logHas("Entries: 0")) << logText_;
    expectEveryRequestServed();
}

// Exactly one character more than the 1,999 that are kept, so the test meets the limit at its
// edge.
std::string longNotes() {
    std::string notes;
    while (notes.size() < 2000)
        notes += "0123456789";
    return notes.substr(0, 2000);
}

// Notes of 2,000 characters are cut to 1,999 and notes holding a line
// "{endcomment}" are kept whole; the tasks after each come whole.
TEST_F(TasksJob, LongNotesAndAnEndLineInNotesLeaveTheNextTasksWhole) {
    // Each difficult task is followed by a plain one, which would show if the reader lost its
    // place in the work file.
    seedList(kAnn, "Errands",
             todo("Long", "DESCRIPTION:" + longNotes() + "\r\n") + todo("After long", "DESCRIPTION:short\r\n") +
                 todo("Ends early", "DESCRIPTION:before\\n{endcomment}\\nafter\r\n") +
                 todo("After end line", "DESCRIPTION:last one\r\nSTATUS:COMPLETED\r\n"));
    ASSERT_TRUE(startFake()) << fake_->why();
    const std::vector<ArchivedTask> tasks = archive(1, kAnn);
    expectEveryRequestServed();
    ASSERT_EQ(titlesOf(tasks), (std::vector<std::string>{"Long", "After long", "Ends early", "After end line"}))
        << logText_;
    EXPECT_EQ(tasks[0].notesLength(), "1999");
    EXPECT_EQ(tasks[1].notesLength(), "5");
    // 6 + 1 + 12 + 1 + 5: "before", a line end, "{endcomment}", a line end and "after".
    EXPECT_EQ(tasks[2].notesLength(), "25");
    EXPECT_EQ(tasks[3].notesLength(), "8");
    // Completed by its status alone; this task has no completion time.
    EXPECT_EQ(tasks[3].task.at("taskStatus"), "3");
    EXPECT_TRUE(logHas("Task Folders: 1; Entries: 4")) << logText_;
}

// A way for the second page to fail. The answer is pasted into a JSON array, so it may hold
// several entries parted by commas.
struct PageCase {
    const char *name;
    const char *answer; // the fake's answer to the second page of the conversion
};
void PrintTo(const PageCase &c, std::ostream *out) { *out << c.name; }
// Joins the helpers of TasksJob with GetParam(); TasksJob itself takes no parameter, so its plain
// TEST_F tests stay as they are.
class TaskPages : public TasksJob, public ::testing::WithParamInterface<PageCase> {};

// 150 tasks: the count reads two pages, the conversion's second page is
// refused or dropped: the first 100 are archived once each and the cut
// is logged as an error.
TEST_P(TaskPages, CutListConvertsWhatCameAndSaysSo) {
    // 150 tasks fill one page of 100 and half of a second.
    std::string todos;
    for (int i = 0; i < 150; ++i)
        todos += todo("Task " + std::to_string(1000 + i));
    seedList(kAnn, "Many", todos);
    // Calls one and two are the count's pages, call three the conversion's first page, all
    // answered as usual; the fourth call meets the case's answer.
    script(std::string(R"({"tasks.tasks.list": [{}, {}, {}, )") + GetParam().answer + "]}");
    ASSERT_TRUE(startFake()) << fake_->why();
    const std::vector<ArchivedTask> tasks = archive(1, kAnn);
    ASSERT_EQ(tasks.size(), 100u) << logText_;
    const std::vector<std::string> titles = titlesOf(tasks);
    // 100 different titles among 100 tasks: the first page was not converted a second time after
    // the failure.
    EXPECT_EQ(std::set<std::string>(titles.begin(), titles.end()).size(), 100u);
    EXPECT_EQ(titles.front(), "Task 1000");
    EXPECT_EQ(titles.back(), "Task 1099");
    EXPECT_TRUE(logHas("QP Error: unable to read page 2 of task list Many")) << logText_;
    // The total names what was converted, not the 150 that were counted.
    EXPECT_TRUE(logHas("Task Folders: 1; Entries: 100")) << logText_;
}

// A refusal is given once, but a dropped connection six times in a row, so that repeats of the
// request fail as well.
INSTANTIATE_TEST_SUITE_P(Pages, TaskPages,
                         ::testing::Values(PageCase{"Refused", R"({"status": 403, "reason": "forbidden"})"},
                                           PageCase{"Dropped",
                                                    R"({"drop": true}, {"drop": true}, {"drop": true}, {"drop": true},
                                             {"drop": true}, {"drop": true})"}),
                         [](const auto &info) { return std::string(info.param.name); });

// An insert that Google refuses fails alone, logged as an error; the
// tasks after it are written whole.
TEST_F(TasksJob, RefusedTaskFailsAloneAndIsLoggedAsAnError) {
    seedList(kAnn, "Errands",
             todo("One", "DESCRIPTION:first\r\n") + todo("Two") + todo("Three", "DESCRIPTION:third\r\n"));
    seedAccount(kBob);
    // The first insert, "One", passes and the second, "Two", is refused; later inserts are beyond
    // the script and answered as usual.
    script(R"({"tasks.tasks.insert": [{}, {"status": 400, "reason": "invalid"}]})");
    ASSERT_TRUE(startFake()) << fake_->why();
    (void)run(4, "", from(kAnn), to(kBob));
    EXPECT_TRUE(logHas("QP Error: unable to create task 'Two', http response 400")) << logText_;
    const std::vector<StoredTask> stored = storedTasks(kBob);
    ASSERT_EQ(stored.size(), 2u) << logText_;
    // The stored tasks come sorted by title, and "One" and "Three" are in that order anyway.
    EXPECT_EQ(stored[0].title, "One");
    EXPECT_EQ(stored[1].title, "Three");
    EXPECT_EQ(stored[1].notes, std::string("third\r\n\r\n") + kMark + "\r\n");
    // The refused task leaves a file in the folder of job 4, numbered from 0.
    EXPECT_TRUE(fs::exists(dir_.file("job4/badtask0.htm"))) << logText_;
}

// Tasks of another source (the test file reader) with notes longer than
// Google keeps: the notes are cut to fit with the mark (or the task would
// be refused whole), and /DELETEMSG finds the mark at their end.
TEST_F(TasksJob, NotesLongerThanGoogleKeepsAreCutAndTheMarkIsFoundAtTheirEnd) {
    // In this store a folder is a list, folder.txt gives its class, and each .item file is a task
    // whose part ends with a line holding a single dot.
    const std::string store = dir_.file("store/Chores");
    fs::create_directories(store);
    writeFile(store + "/folder.txt", "Class: tasks\n");
    // 9,000 characters, more than the 8,192 that may be stored.
    writeFile(store + "/1.item",
              "ObjectType: task\nTitle: Long\nPart: kind=Text; name=Comments\n" + std::string(9000, 'a') + "\n.\n");
    writeFile(store + "/2.item", "ObjectType: task\nTitle: Short\nPart: kind=Text; name=Comments\nbrief\n.\n");
    seedAccount(kBob);
    ASSERT_TRUE(startFake()) << fake_->why();
    (void)run(6, "", "[TaskFrom]\nZIMBRA\n" + dir_.file("store") + "\nann\npw\n\n0\n", to(kBob));
    expectEveryRequestServed();
    EXPECT_TRUE(logHas("QP Warning: the notes of task 'Long' are longer than Google keeps")) << logText_;
    const std::vector<StoredTask> stored = storedTasks(kBob);
    ASSERT_EQ(stored.size(), 2u) << logText_;
    EXPECT_EQ(stored[0].title, "Long");
    // The mark counts towards the limit: cut notes and mark together fill it exactly.
    EXPECT_EQ(stored[0].notes.size(), 8192u);
    // Starts at 8192 - 24 = 8168. If the notes were cut after adding the mark, it would be lost
    // and /DELETEMSG could not find this task.
    EXPECT_EQ(stored[0].notes.substr(8192 - std::string(kMark).size() - 2), std::string(kMark) + "\r\n");
    EXPECT_EQ(stored[1].notes.substr(0, 5), "brief");

    (void)archive(7, kBob, "/DELETEMSG");
    // Both tasks are gone, the cut one included.
    EXPECT_TRUE(storedTasks(kBob).empty()) << logText_;
}

// A job into bob stopped between the first task's insert and its record,
// run again (the same job) under /DEDUP, where the third insert's answer is
// dropped: each task is stored once.
TEST_F(TasksJob, StoppedRunAndLostAnswerStoreEachTaskOnce) {
    // The titles are in order, so the inserts come as A, B, C, D, E and the script can be matched
    // to them.
    std::string todos;
    for (const char *title : {"A", "B", "C", "D", "E"})
        todos += todo(title, std::string("DESCRIPTION:notes of ") + title + "\r\n");
    seedList(kAnn, "Errands", todos);
    seedAccount(kBob);
    // The fake lives through both runs and its script goes on counting: A is the first insert, in
    // the stopped run; the second run sends B and then C, whose answer is dropped.
    script(R"({"tasks.tasks.insert": [{}, {}, {"drop": true}]})");
    ASSERT_TRUE(startFake()) << fake_->why();

    // Stops the program before it closes md5.dat, so A is at Google but its record is not
    // finished.
    const CommandResult stopped = run(5, "/DEDUP", from(kAnn), to(kBob), "before-close:1:md5.dat");
    // Were the crash point not reached, the run would end normally and the rest of the test would
    // prove nothing.
    ASSERT_EQ(stopped.exitCode, -1) << "the crash point was not reached: " << stopped.output << logText_;
    // The insert came through before the stop; sending A again would now store it twice.
    ASSERT_EQ(storedTasks(kBob).size(), 1u);

    (void)run(5, "/DEDUP", from(kAnn), to(kBob));
    expectEveryRequestServed();
    // Job 5 again, in the same folder, finds that A has arrived although its record was cut short.
    EXPECT_TRUE(logHas("QP Info: task 'A' arrived in an earlier run, it is not sent again")) << logText_;
    // For C the program has to look before it repeats the insert, as the service had stored the
    // task and only the answer was missing.
    EXPECT_TRUE(logHas("was stored although its answer was lost")) << logText_;
    std::vector<std::string> titles;
    for (const StoredTask &task : storedTasks(kBob))
        titles.push_back(task.title);
    // The titles are sorted, so a task stored twice would show as a repeated letter and a lost one
    // as a gap.
    EXPECT_EQ(titles, (std::vector<std::string>{"A", "B", "C", "D", "E"})) << logText_;
}

} // namespace
} // namespace qp::test
