// qpcmd writes calendar entries made as the file reader's .item files
// (ZIMBRA as the calendar source) into new PST stores of the MAPI stand-in:
// directly, and through a Transport File; `mapisim dump` of the two stores
// is the same but for the identities, entry ids and times the writer makes
// fresh. The stored recurrence decodes (the independent decoder) to the
// item's rule. A job of 500 entries killed half-way and run again with
// /DEDUP holds every entry once.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "connectors/mapi/tests/writer_fixtures.h"
#include "tests/support/test_support.h"

namespace qp::exh::test {
namespace {

namespace fs = std::filesystem;

// Three item texts that the first test stores through Jobs::item, each taking another path through
// the writer: a recurring meeting, an all-day entry and a plain one. This one has a rule, two
// exceptions, recipients, a text and an attachment. The start, 12 March 2024, is a Tuesday and so
// fits the DaysOfWeek mask; change them together. Six weekly dates run from 12 March to 16 April,
// and the expected decoder output in the first test is derived from these lines.
const char *const kSeries = "ObjectType: calendar\n"
                            "Title: Weekly planning\n"
                            "UID: planning-1@example.org\n"
                            "Location: Room 4\n"
                            "StartDate: 2024-03-12 09:00:00\n"
                            "EndDate: 2024-03-12 10:00:00\n"
                            "RecurType: 5\n"
                            "Interval: 1\n"
                            "DaysOfWeek: 4\n"
                            "EndType: 0\n"
                            "Occurrences: 6\n"
                            "ReminderPeriod: 15\n"
                            "OrganizerName: Ann Lee\n"
                            "OrganizerAddress: ann@example.org\n"
                            "IsOrganizer: 1\n"
                            "Categories: Work;Planning\n"
                            "Recipient: type=Organizer; name=Ann Lee; address=ann@example.org\n"
                            "Recipient: type=To; name=Bob Roe; address=bob@example.org; status=1\n"
                            "Recipient: type=Cc; name=Cy Lo; address=cy@example.org; status=3\n"
                            "Breakout: original=2024-03-19 09:00:00; start=2024-03-19 11:00:00; "
                            "end=2024-03-19 12:00:00; subject=Moved\n"
                            "Breakout: original=2024-03-26 09:00:00; deleted=1\n"
                            "Part: kind=Text; name=Comments; charset=utf-8\n"
                            "The agenda.\n"
                            ".\n"
                            "Part: kind=Attachment; name=plan.txt\n"
                            "plan data\n"
                            ".\n";
// The end is midnight of the following day, so this all-day entry covers 1 May alone. It has no
// UID, recipients or text part, which leaves those fields for the writer to handle as absent.
const char *const kHoliday = "ObjectType: calendar\n"
                             "Title: Holiday\n"
                             "StartDate: 2024-05-01 00:00:00\n"
                             "EndDate: 2024-05-02 00:00:00\n"
                             "AllDay: 1\n"
                             "BusyStatus: 3\n"
                             "Private: 1\n";
const char *const kSingle = "ObjectType: calendar\n"
                            "Title: Dentist\n"
                            "StartDate: 2024-02-01 15:00:00\n"
                            "EndDate: 2024-02-01 15:30:00\n"
                            "Importance: 2\n"
                            "Part: kind=Text; name=Comments; charset=utf-8\n"
                            "Bring the card.\n"
                            ".\n";

// Lays out the source folder before a test adds items, and builds the job sections that name it.
// The zone string changes to summer time on the last Sunday of March, 31 March in 2024, so the
// weekly series has dates on both sides of the change and its local start time must survive it.
struct Jobs : QpcmdJobs {
    Jobs() : QpcmdJobs(kCalendarJobs, "CET-1CEST,M3.5.0,M10.5.0/3", {"/USER", "ann"}) {
        fs::create_directories(dir.file("src/Calendar"));
        qp::test::writeFile(dir.file("src/Calendar/folder.txt"), "Class: calendar\n");
    }
    void item(const std::string &name, const std::string &text) {
        qp::test::writeFile(dir.file("src/Calendar/" + name + ".item"), text);
    }
    // Names the root above Calendar, not the folder itself; the calendar is found below it.
    std::string zimbra() const { return "ZIMBRA\n" + dir.file("src/") + "\nann\n\n\n0\n"; }
    // The same section serves as the target of one job and the source of the next, so the archive
    // is opened with the password it was written with.
    std::string trf(const std::string &path) const { return "TF\n" + path + "\nann\ntf-password\n\n0\n"; }
};

// The dump without what each write makes anew: entry ids, search keys,
// record keys, the global object ids and creation or modification times.
std::string comparable(const std::string &dump) {
    // Entries must be in lower case, because they are searched for in a lowered copy of each line.
    // A match anywhere drops the whole line, so a difference between the stores on such a line
    // goes unnoticed; add only what really changes with each write.
    static const char *const fresh[] = {"0x0ff90102",
                                        "0x0fff0102",
                                        "0x300b0102",
                                        "0x30070040",
                                        "0x30080040",
                                        "0x0e060040",
                                        "0x00390040",
                                        "0x0ff80102",
                                        "0x0e0a0102",
                                        "0x0e090102",
                                        "0x0ffa0102",
                                        "0x0ffb0102",
                                        "6ed8da90-450b-101b-98da-00aa003f1305"};
    std::string out;
    std::size_t from = 0;
    while (from < dump.size()) {
        std::size_t end = dump.find('\n', from);
        // A last line without a newline ends at the end of the text; from then passes the size and
        // the loop stops.
        if (end == std::string::npos)
            end = dump.size();
        const std::string line = dump.substr(from, end - from);
        from = end + 1;
        // Only this copy is lowered. The kept line retains its case, so two stores that differ in
        // case still compare as different.
        std::string lower = line;
        // The cast to unsigned char is needed because std::tolower is undefined for negative
        // values, which bytes of non-ASCII text can be.
        for (char &c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        bool skip = false;
        for (const char *text : fresh)
            skip = skip || lower.find(text) != std::string::npos;
        if (!skip)
            out += line + "\n";
    }
    return out;
}

TEST(QpexhQpcmdCalendarWriter, DirectAndThroughATransportFileGiveEqualStores) {
    Jobs jobs;
    jobs.item("001", kSeries);
    jobs.item("002", kHoliday);
    jobs.item("003", kSingle);
    const std::string direct = jobs.world.data.file("direct.pst");
    const std::string viaTrf = jobs.world.data.file("via-trf.pst");
    const std::string archive = jobs.dir.file("calendar.trf");
    // The order matters: the third job reads the archive that the second one writes. The outputs
    // are kept only to explain a failure.
    const std::string written = jobs.run(1, "", jobs.zimbra(), jobs.outlook(direct));
    const std::string archived = jobs.run(2, "", jobs.zimbra(), jobs.trf(archive));
    const std::string restored = jobs.run(3, "", jobs.trf(archive), jobs.outlook(viaTrf));
    const std::string first = jobs.dump(direct), second = jobs.dump(viaTrf);
    // Without this check and the next, two empty dumps would pass as equal stores.
    EXPECT_NE(first.find("Weekly planning"), std::string::npos) << written << first;
    EXPECT_NE(first.find("IPM.Appointment"), std::string::npos) << first;
    EXPECT_EQ(comparable(first), comparable(second)) << written << archived << restored;

    // The stored recurrence decodes to the item's rule.
    const auto decoded = qp::test::runCommand(
        {qp::test::python3(), qp::test::sourceDir() + "/connectors/mapi/tests/calendar_recurrence_check.py",
         qp::test::binDir() + "/mapisim", direct, "Weekly planning"});
    EXPECT_EQ(decoded.exitCode, 0) << decoded.output << decoded.errors;
    // Mask 4 is bit 2, hence days=[2], Tuesday counted from Sunday as 0. The count stays 6
    // although 26 March is deleted, so five occurrences remain; the moved one is listed under its
    // original date, 19 March.
    EXPECT_EQ(decoded.output, "weekly interval=1 days=[2] count=6 deleted=[2024-03-26] moved=[2024-03-19] "
                              "occurrences=2024-03-12,2024-03-19,2024-04-02,2024-04-09,2024-04-16\n")
        << decoded.errors;
}

// A 500-entry job killed after its 200th entry and run again with /DEDUP:
// the calendar holds every entry once, each whole (the stand-in keeps a
// message only from its SaveChanges on).
TEST(QpexhQpcmdCalendarWriter, KilledJobRunAgainHoldsEveryEntryOnce) {
    constexpr int kItems = 500;
    Jobs jobs;
    // Numbering from 1000 gives file names of equal length, 1000 to 1499, whose text order is the
    // numeric order. The entries share their times and differ in title and body.
    for (int i = 0; i < kItems; ++i)
        jobs.item(std::to_string(1000 + i), "ObjectType: calendar\nTitle: Entry " + std::to_string(i) +
                                                "\nStartDate: 2024-03-12 09:00:00\nEndDate: 2024-03-12 10:00:00\n"
                                                "Part: kind=Text; name=Comments; charset=utf-8\nBody " +
                                                std::to_string(i) + "\n.\n");
    const std::string pst = jobs.world.data.file("killed.pst");
    const std::string killed = jobs.run(1, "/DEDUP", jobs.zimbra(), jobs.outlook(pst), "after-close:200:md5.dat");
    // Source and target are those of the killed run, so this run meets entries that are already
    // stored.
    const std::string again = jobs.run(2, "/DEDUP", jobs.zimbra(), jobs.outlook(pst));
    EXPECT_NE(again.find("Duplicates skipped"), std::string::npos) << again;
    const std::string dump = jobs.dump(pst);
    std::map<std::string, int> titles;
    for (int i = 0; i < kItems; ++i) {
        // The quotes keep a title from matching longer ones: a bare Entry 1 would also be found in
        // 10 to 19 and 100 to 199, 111 hits in place of one.
        const std::string title = "\"Entry " + std::to_string(i) + "\"";
        for (std::size_t at = dump.find(title); at != std::string::npos; at = dump.find(title, at + 1))
            ++titles[title];
    }
    // A title gets a key only when it is found, so a lost entry lowers the size while a doubled
    // one shows as a count of 2. Checking both keeps a loss and a double from cancelling out, as
    // they would in a plain total of 500.
    EXPECT_EQ(titles.size(), static_cast<std::size_t>(kItems)) << killed << again;
    for (const auto &[title, count] : titles)
        EXPECT_EQ(count, 1) << title;
}

} // namespace
} // namespace qp::exh::test
