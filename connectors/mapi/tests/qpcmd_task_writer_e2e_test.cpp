// qpcmd writes tasks into a new PST store of the MAPI stand-in (OUTLOOK as
// the task target): from the test file reader (ZIMBRA) directly and through
// a Transport File, with equal stores but for entry ids and the times of
// writing; a job of 500 tasks killed midway and run again with /DEDUP holds
// every task once.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "connectors/mapi/tests/writer_fixtures.h"
#include "tests/support/test_support.h"

namespace qp::exh::test {
namespace {

namespace fs = std::filesystem;

// Runs qpcmd jobs over task files kept in a folder and checks the stores they write by dumping
// them to text. Jobs lays out the source folder and builds the answer scripts that name a source
// or a target; a test adds its tasks, runs numbered jobs and reads the result through dump. The
// order of the jobs matters, since a later one reads the Transport File or goes on with the store
// that an earlier one left. A dump is then stripped by comparable, cut into blocks by
// messagesBySubject, or searched line by line.
constexpr const char *kTrfPassword = "tf-password";

struct Jobs : QpcmdJobs {
    // The source is a store folder with one task folder, Chores, which has to exist with its class
    // before task() puts items into it.
    Jobs() : QpcmdJobs(kTaskJobs) {
        fs::create_directories(dir.file("store/Chores"));
        qp::test::writeFile(dir.file("store/Chores/folder.txt"), "Class: tasks\n");
    }
    // `name` becomes the file name, so a second task of the same name would replace the first.
    // `lines` follows the type line directly and must end each header with a newline and each part
    // with a line holding a single dot.
    void task(const std::string &name, const std::string &lines) {
        qp::test::writeFile(dir.file("store/Chores/" + name + ".item"), "ObjectType: task\n" + lines);
    }
    // The answers go by position, one a line: kind, path, user, password, an empty line and 0.
    // Leaving one out would shift those after it.
    std::string zimbra() const { return "ZIMBRA\n" + dir.file("store") + "\nann\npw\n\n0\n"; }
    // Serves as the target of one job and as the source of the next, so both give the same user
    // and password for the file.
    std::string trf(const std::string &path) const {
        return "TF\n" + path + "\nann\n" + std::string(kTrfPassword) + "\n\n0\n";
    }
};

// The dump without what differs between two writings of the same tasks:
// the entry ids, keys and other binary values of the store's own making,
// and the times of writing.
std::string comparable(const std::string &dump) {
    // The tags are compared as text, so they must be spelled as the dump spells them. Their last
    // four digits are the property type, 0102 for binary and 0040 for a time.
    static const char *const dropped[] = {"0x0FFF0102", "0x0FF90102", "0x300B0102", "0x0E090102", "0x0FFA0102",
                                          "0x0FFB0102", "0x0E0A0102", "0x65E00102", "0x65E10102", "0x0FF60102",
                                          "0x00390040", "0x0E060040", "0x30070040", "0x30080040"};
    std::istringstream lines(dump);
    std::string kept;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string first;
        // Extraction skips the indentation, and looking at the first word alone keeps a line whose
        // value merely contains one of the tags. A blank line leaves `first` empty and is kept.
        words >> first;
        bool drop = false;
        for (const char *tag : dropped)
            drop = drop || first == tag;
        if (!drop)
            kept += line + "\n";
    }
    return kept;
}

TEST(QpexhQpcmdTaskWriter, DirectAndThroughATransportFileWriteEqualStores) {
    Jobs jobs;
    // The literal with the umlauts is broken after \x9F because the e that follows would otherwise
    // be read as one more hex digit of the escape.
    jobs.task("1", "Title: Plan the fair\nStartDate: 2024-03-04 09:00:00\nEndDate: 2024-03-08 17:00:00\n"
                   "ReminderTime: 2024-03-08 08:00:00\nPercentComplete: 50\nTaskStatus: 2\nImportance: 2\n"
                   "Categories: Red;Blue\nIsOrganizer: 1\n"
                   "Part: kind=Text; name=Comments; charset=utf-8\nBook the hall.\nGr\xC3\xBC\xC3\x9F"
                   "e an J\xC3\xB6rg.\n.\n"
                   "Part: kind=Attachment; name=hall.txt\nhall bytes\n.\n");
    jobs.task("2", "Title: Done already\nPercentComplete: 100\nCompletedDate: 2024-03-01 12:00:00\nPrivate: 1\n");
    jobs.task("3", "Title: Weekly report\nStartDate: 2024-03-04 09:00:00\nEndDate: 2024-03-04 17:00:00\n"
                   "RecurType: 5\nInterval: 1\nDaysOfWeek: 2\nEndType: 0\nOccurrences: 10\n");
    jobs.task("4", "Title: Without dates\nTaskStatus: 5\n");

    const std::string direct = jobs.world.data.file("direct.pst");
    const std::string one = jobs.run(1, "", jobs.zimbra(), jobs.outlook(direct));
    const std::string trf = jobs.dir.file("box.trf");
    const std::string two = jobs.run(2, "", jobs.zimbra(), jobs.trf(trf));
    // The third job reads this file, so there is no point in going on without it.
    ASSERT_TRUE(fs::exists(trf)) << two;
    const std::string viaTrf = jobs.world.data.file("via-trf.pst");
    const std::string three = jobs.run(3, "", jobs.trf(trf), jobs.outlook(viaTrf));

    const std::string first = jobs.dump(direct), second = jobs.dump(viaTrf);
    // Two empty stores would also compare equal below; finding the four subjects first shows that
    // the tasks were really written.
    for (const char *subject : {"Plan the fair", "Done already", "Weekly report", "Without dates"})
        EXPECT_NE(first.find(std::string("0x0037001F \"") + subject + "\""), std::string::npos) << subject << "\n"
                                                                                                << first << one;
    EXPECT_NE(first.find("hall.txt"), std::string::npos) << first;
    EXPECT_EQ(comparable(second), comparable(first)) << one << two << three;
}

// The message blocks of a dump by subject, in lower case.
std::map<std::string, std::string> messagesBySubject(const std::string &dump) {
    std::map<std::string, std::string> found;
    std::istringstream lines(dump);
    std::string block, subject;
    // Ends the current block. Lines gathered without a subject, such as those of a folder, are
    // thrown away, and a subject met twice keeps its last block.
    auto flush = [&] {
        if (!subject.empty())
            found[subject] = block;
        block.clear();
        subject.clear();
    };
    for (std::string line; std::getline(lines, line);) {
        // A folder line ends a block too, so that the lines of the next folder do not join the
        // last message of the one before.
        if (line.rfind("  message", 0) == 0 || line.rfind("folder ", 0) == 0)
            flush();
        // The searched text is 12 characters long, so the subject starts at at + 12 and the
        // closing quote is cut off. For "Half done" the line is at + 22 long, which gives 22 - 13
        // = 9 characters. An empty subject fails the length test.
        const std::size_t at = line.find("0x0037001F \"");
        if (at != std::string::npos && line.size() > at + 13)
            subject = line.substr(at + 12, line.size() - at - 13);
        // Lowering comes after the subject is taken, so the map's keys keep their case. The cast
        // is needed because tolower is undefined for negative char values.
        for (char &c : line)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        block += line + "\n";
    }
    // No header follows the last message, so its block has to be stored here.
    flush();
    return found;
}

// Tasks of a generated PST file read by QPOST (OST) and written here keep
// their subjects, dates, status and percentage.
TEST(QpexhQpcmdTaskWriter, GeneratedPstTasksKeepTheirFields) {
    Jobs jobs;
    const std::string task = "{00062003-0000-0000-C000-000000000046}",
                      common = "{00062008-0000-0000-C000-000000000046}";
    // `value` goes into the JSON as it stands, so a string must bring its own quotes. The number
    // is written in decimal: 0x8516 becomes 34070.
    auto named = [](const std::string &set, int number, int type, const std::string &key, const std::string &value) {
        return "{\"guid\": \"" + set + "\", \"number\": " + std::to_string(number) +
               ", \"type\": " + std::to_string(type) + ", \"" + key + "\": " + value + "}";
    };
    // The hex strings are the value's bytes, lowest first: 000000000000e03f is the double
    // 0x3FE0000000000000, which is 0.5.
    auto message = [&](const std::string &subject, int status, const std::string &percentHex, const std::string &start,
                       const std::string &end) {
        return "{\"class\": \"IPM.Task\", \"subject\": \"" + subject + "\", \"named\": [" +
               named(common, 0x8516, 64, "hex", "\"" + start + "\"") + ", " +
               named(common, 0x8517, 64, "hex", "\"" + end + "\"") + ", " +
               named(task, 0x8101, 3, "inline", std::to_string(status)) + ", " +
               named(task, 0x8102, 5, "hex", "\"" + percentHex + "\"") + "]}";
    };
    // 2024-03-04 09:00, 2024-03-08 17:00, 2024-03-05 09:00, 2024-03-09 17:00 UTC.
    const std::string mar4 = "00a87756126eda01", mar8 = "00e8410e7a71da01", mar5 = "0068e180db6eda01",
                      mar9 = "00a8ab384372da01";
    const std::string store =
        R"({"folders": [{"name": "Top of Personal Folders", "folders": [{"name": "Tasks", "class": "IPF.Task", )"
        R"("messages": [)" +
        message("Half done", 1, "000000000000e03f", mar4, mar8) + ", " +
        message("All done", 2, "000000000000f03f", mar5, mar9) + ", " +
        message("Waiting", 3, "000000000000d03f", mar4, mar9) + ", " +
        message("Not started", 0, "0000000000000000", mar5, mar8) + "]}]}]}";
    const std::string source = jobs.dir.file("generated.pst");
    const auto generated =
        qp::test::runCommand({qp::test::python3(), qp::test::sourceDir() + "/connectors/pst/tests/pst_generator.py",
                              source, source + ".manifest"},
                             "{\"layout\": \"unicode\", \"store\": " + store + "}");
    ASSERT_EQ(generated.exitCode, 0) << generated.errors;
    const std::string pst = jobs.world.data.file("from-ost.pst");
    // The same six answers as for the other sources, with user and password left empty.
    const std::string log = jobs.run(1, "", "OST\n" + source + "\n\n\n\n0\n", jobs.outlook(pst));
    const auto written = messagesBySubject(jobs.dump(pst));
    struct Expected {
        const char *subject;
        int status;
        const char *percent, *start, *end;
    };
    const Expected expected[] = {
        {"Half done", 1, "0.5", "2024-03-04 09:00:00", "2024-03-08 17:00:00"},
        {"All done", 2, "1", "2024-03-05 09:00:00", "2024-03-09 17:00:00"},
        {"Waiting", 3, "0.25", "2024-03-04 09:00:00", "2024-03-09 17:00:00"},
        {"Not started", 0, "0", "2024-03-05 09:00:00", "2024-03-08 17:00:00"},
    };
    ASSERT_EQ(written.size(), 4u) << log;
    // The blocks are in lower case, so the set identifiers are spelled that way here, unlike those
    // given to the generator.
    const std::string taskSet = "00062003-0000-0000-c000-000000000046} id ",
                      commonSet = "00062008-0000-0000-c000-000000000046} id ";
    for (const Expected &e : expected) {
        SCOPED_TRACE(e.subject);
        ASSERT_TRUE(written.count(e.subject)) << log;
        const std::string &block = written.at(e.subject);
        // The source messages set four of these seven properties. The 0x811c flag is expected to
        // be true for status 2 alone, and 0x8104 and 0x8105 to repeat the start and end. Searching
        // with the line end keeps a value of 1 from matching one that merely begins with 1.
        for (const std::string &line :
             {taskSet + "0x8101 0x0003 " + std::to_string(e.status), taskSet + "0x8102 0x0005 " + e.percent,
              taskSet + "0x811c 0x000b " + (e.status == 2 ? "true" : "false"),
              commonSet + "0x8516 0x0040 \"" + e.start + "\"", commonSet + "0x8517 0x0040 \"" + e.end + "\"",
              taskSet + "0x8104 0x0040 \"" + e.start + "\"", taskSet + "0x8105 0x0040 \"" + e.end + "\""})
            EXPECT_NE(block.find(line + "\n"), std::string::npos) << line << "\n" << block;
    }
}

// A job of 500 tasks killed after its 200th task and run again with /DEDUP:
// every task is in the store once (the stand-in keeps a message only from
// its SaveChanges on, so none is half-saved).
TEST(QpexhQpcmdTaskWriter, KilledJobRunAgainHoldsEveryTaskOnce) {
    constexpr int kTasks = 500;
    Jobs jobs;
    // Numbering from 1000 gives all file names four digits, so their text order is also their
    // number order. The percentage runs from 0 to 100 and starts again: task 100 has 100, task 101
    // has 0.
    for (int i = 0; i < kTasks; ++i)
        jobs.task(std::to_string(1000 + i),
                  "Title: Task " + std::to_string(i) +
                      "\nStartDate: 2024-03-04 09:00:00\nPercentComplete: " + std::to_string(i % 101) +
                      "\nPart: kind=Text; name=Comments\nNotes of task " + std::to_string(i) + "\n.\n");
    const std::string pst = jobs.world.data.file("killed.pst");
    const std::string killed = jobs.run(1, "/DEDUP", jobs.zimbra(), jobs.outlook(pst), "after-close:200:md5.dat");
    const std::string again = jobs.run(2, "/DEDUP", jobs.zimbra(), jobs.outlook(pst));
    // Shows that the second job met tasks the first had already written, so the kill did leave a
    // partly filled store behind.
    EXPECT_NE(again.find("Duplicates skipped"), std::string::npos) << again;
    std::map<std::string, int> subjects;
    std::istringstream lines(jobs.dump(pst));
    int bodies = 0;
    for (std::string line; std::getline(lines, line);) {
        const std::size_t at = line.find("0x0037001F \"Task ");
        if (at != std::string::npos)
            ++subjects[line.substr(at + 12)];
        if (line.find("0x1000001F \"Notes of task ") != std::string::npos)
            ++bodies;
    }
    // The number of different subjects shows a missing task, the counts below a doubled one.
    // Bodies are counted apart from subjects, so a task saved without its notes is noticed too.
    EXPECT_EQ(subjects.size(), static_cast<std::size_t>(kTasks)) << killed << again;
    EXPECT_EQ(bodies, kTasks);
    for (const auto &[subject, count] : subjects)
        EXPECT_EQ(count, 1) << subject;
}

} // namespace
} // namespace qp::exh::test
