// The PST connector's contacts, lists and calendar entries of the fixture
// stores against two third-party readers: every contact field pffexport's
// Contact.txt shows, the list members pypff's raw value holds, and the
// calendar entries of Appointment.txt.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "connectors/pst/convert_folder.h"
#include "connectors/pst/logon.h"
#include "connectors/pst/tests/convert_folder_harness.h"
#include "connectors/pst/tests/pim_item.h"
#include "connectors/pst/tests/qpost_job.h"
#include "platform/filetime.h"
#include "qp/com_record.h"

namespace qp::pst::test {
namespace {

namespace fs = std::filesystem;

// One converted item with where it stood.
struct FixtureItem {
    std::string folder; // the folder's Path with '/' for '^'
    int row = 0;        // 1-based row of its contents table
    PimItem item;
};

// Every contacts and calendar folder of the store through the loops.
class FixtureReader : public ConvertFolderHarness {
public:
    // The logon result is kept in `logon` because GoogleTest's fatal assertions cannot be used in
    // a constructor. A test must assert it is `LogonOk` before it calls `convert`.
    explicit FixtureReader(const std::string &store) {
        heardItems = &heard;
        logon = logOnStore(store);
    }
    // Cleared before `heard` is destroyed. The tests build a new reader for each store inside
    // their loops, so one is always gone before the next registers itself.
    ~FixtureReader() { heardItems = nullptr; }

    // Converts the folders of one class in the order of the folder table and gathers their items,
    // each with its folder and row, so that it can be looked up in another tool's output.
    std::vector<FixtureItem> convert(int folderClass) {
        std::vector<FixtureItem> out;
        for (std::size_t i = 0; i < state.folderTable.size(); ++i) {
            if (state.folderTable[i].FolderClass != folderClass)
                continue;
            // Emptied for each folder, since the row numbers are counted from the start of this
            // record.
            heard = HeardPimItems{};
            (void)convertFolder(keepPimItem, keepPimReason, static_cast<int>(i));
            // Each row is reported once, after it is written: the report
            // count before a written item is its row.
            EXPECT_EQ(heard.items.size(), heard.reasons.size()) << state.folderTable[i].Path;
            // Index 2 becomes row 3. This holds only if no row was skipped or failed, which the
            // comparison of the two counts above guards.
            for (std::size_t k = 0; k < heard.items.size(); ++k)
                out.push_back({state.folderTable[i].SlashPath, static_cast<int>(k) + 1, heard.items[k]});
        }
        return out;
    }

    HeardPimItems heard;
    // Stays at -1 until the constructor's body has logged on.
    int logon = -1;
};

// The shell looks the program up in the PATH, and an exit code of 0 means it was found. The tests
// skip themselves when it is missing.
bool havePffexport() { return qp::test::runCommand({"sh", "-c", "command -v pffexport"}).exitCode == 0; }

// The "Label: value" lines of a pffexport text file.
std::map<std::string, std::string> exportedValues(const fs::path &file) {
    // A file that cannot be opened gives an empty map, as the first `getline` fails. Callers check
    // for that where it matters.
    std::map<std::string, std::string> values;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        // A colon counts only with a tab behind it, so a colon inside a value such as a time does
        // not split the line. Lines without the pair are passed over.
        const auto colon = line.find(":\t");
        if (colon == std::string::npos)
            continue;
        // Values are aligned with a varying number of tabs: "Surname:", three tabs and "Fisher"
        // give "Fisher". A label with nothing but tabs is kept with empty text, which differs from
        // a label that is absent.
        const auto start = line.find_first_not_of('\t', colon + 1);
        values[line.substr(0, colon)] = start == std::string::npos ? "" : line.substr(start);
    }
    return values;
}

// The pffexport folder of `folder` (a '/' path below the top): the one
// whose path ends with it.
fs::path exportFolder(const fs::path &exported, const std::string &folder) {
    for (const auto &entry : fs::recursive_directory_iterator(exported)) {
        if (!entry.is_directory())
            continue;
        const std::string path = entry.path().string();
        // The slash in front is required so that "Contacts" does not match a folder called
        // "Suggested Contacts". The length is tested first, which keeps the positions computed
        // from it from going below zero.
        if (path.size() >= folder.size() + 1 && path.compare(path.size() - folder.size(), folder.size(), folder) == 0 &&
            path[path.size() - folder.size() - 1] == '/')
            return entry.path();
    }
    // An empty path means not found, and the callers assert on it before they use it.
    return {};
}

std::string itemDir(const char *kind, int row) {
    char name[64];
    // The row is padded to five digits: "Appointment" and 1 give "Appointment00001".
    std::snprintf(name, sizeof name, "%s%05d", kind, row);
    return name;
}

// pffexport's text of a UTC time: "Aug 02, 2016 15:00:00.000000000 UTC".
std::string exportTime(std::uint64_t ticks) {
    SYSTEMTIME t{};
    // Ticks that make no valid date give empty text, which cannot equal an exported time.
    if (!platform::fileTimeToSystemTime(platform::fromTicks(ticks), &t))
        return "";
    static const char *months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char text[64];
    // The remainder of the ticks within a second has seven digits, and two zeros extend it to
    // nanoseconds: a remainder of 1234567 is printed as ".123456700".
    std::snprintf(text, sizeof text, "%s %02d, %04d %02d:%02d:%02d.%07d00 UTC", months[t.wMonth - 1], t.wDay, t.wYear,
                  t.wHour, t.wMinute, t.wSecond, static_cast<int>(ticks % 10000000));
    return text;
}

// Both contact tests walk this same list, so the two other readers are compared on the same
// stores.
std::vector<std::string> contactStores() {
    const fs::path pst = fs::path(qp::test::fixturesDir()) / "pst";
    std::vector<std::string> out;
    for (const char *name :
         {"SampleContacts.pst", "dist-list.pst", "passworded.pst", "unsent_email.pst", "SampleOstFile.ost"})
        out.push_back((pst / name).string());
    return out;
}

// Contact.txt's labels and our fields.
const std::map<std::string, std::string> kContactLabels = {
    {"Given name", "FirstName"},
    {"Surname", "LastName"},
    {"Generational abbreviation", "Suffix"},
    {"Job title", "Title"},
    {"Company name", "Company"},
    {"Department name", "Department"},
    {"Email address 1", "EmailAddress"},
    {"Email address 2", "EmailAddress2"},
    {"Email address 3", "EmailAddress3"},
    {"Business phone number 1", "BusinessPhone"},
    {"Business phone number 2", "BusinessPhone2"},
    {"Home phone number", "HomePhone"},
    {"Mobile phone number", "MobilePhone"},
    {"Display name", "DisplayName"},
};

TEST(QpostPimFixtures, ContactsShowWhatPffexportShows) {
    QP_REQUIRE_FIXTURES();
    if (!havePffexport())
        GTEST_SKIP() << "pffexport is not installed (pff-tools)";
    int compared = 0;
    for (const std::string &store : contactStores()) {
        SCOPED_TRACE(store);
        qp::test::TempDir out;
        // The target given with -t is "x", and the exported tree is then looked for in "x.export".
        ASSERT_EQ(qp::test::runCommand({"pffexport", "-f", "all", "-q", "-t", out.file("x"), store}).exitCode, 0);
        FixtureReader reader(store);
        ASSERT_EQ(reader.logon, LogonOk);
        for (const FixtureItem &found : reader.convert(FolderContacts)) {
            SCOPED_TRACE(found.folder + " row " + std::to_string(found.row));
            const fs::path folder = exportFolder(out.file("x.export"), found.folder);
            ASSERT_FALSE(folder.empty());
            // Distribution lists are compared in a test of their own.
            if (found.item.entryType == 1)
                continue;
            // pffexport numbers items its own way: the contact is found by
            // its display name, and one of those so named shows our fields.
            std::vector<std::map<std::string, std::string>> named;
            for (const auto &entry : fs::directory_iterator(folder)) {
                // The folder may hold other kinds of items and subfolders next to the contacts.
                if (entry.path().filename().string().rfind("Contact", 0) != 0)
                    continue;
                auto values = exportedValues(entry.path() / "Contact.txt");
                // The lookup adds an empty value when the label is absent, so an exported contact
                // without a display name matches one of ours whose name is empty.
                if (values["Display name"] == found.item.text.at("DisplayName"))
                    named.push_back(std::move(values));
            }
            ASSERT_FALSE(named.empty()) << found.item.text.at("DisplayName");
            // Replaced by the findings for the first candidate. If no candidate fits, the message
            // shows the differences of the last one tried.
            std::string differences = "no Contact.txt named " + found.item.text.at("DisplayName");
            int fields = 0;
            for (const auto &values : named) {
                std::string mismatch;
                // Restarted for each candidate, so the total counts the fields of one candidate
                // per contact, not of all that share the name.
                fields = 0;
                for (const auto &[label, field] : kContactLabels) {
                    const auto value = values.find(label);
                    // Fields absent from the export are not compared, so in general a value that
                    // we alone have goes unnoticed. The first e-mail address is the exception and
                    // is checked in that direction below.
                    if (value == values.end())
                        continue;
                    ++fields;
                    if (found.item.text.at(field) != value->second)
                        mismatch += label + ": ours \"" + found.item.text.at(field) + "\", pffexport \"" +
                                    value->second + "\"; ";
                }
                if (values.count("Email address 1") == 0 && !found.item.text.at("EmailAddress").empty())
                    mismatch += "e-mail address pffexport does not show; ";
                differences = mismatch;
                if (mismatch.empty())
                    break;
            }
            EXPECT_EQ(differences, "");
            compared += fields;
        }
    }
    // Guards against a run that passes because hardly anything was found to compare.
    EXPECT_GT(compared, 40);
}

// The "EMAIL <tab> ORG" of each vCard readpst writes below `folder`.
std::multiset<std::string> readpstEmailAndCompany(const fs::path &folder) {
    std::multiset<std::string> out;
    for (const auto &entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".contacts")
            continue;
        std::istringstream in(qp::test::readFile(entry.path().string()));
        std::string line, email, org;
        while (std::getline(in, line)) {
            // `getline` leaves the carriage return of a CRLF line end in place, and "END:VCARD"
            // would then not match.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            // The first address of a card wins, and later EMAIL lines are ignored.
            if (line.rfind("EMAIL:", 0) == 0 && email.empty())
                email = line.substr(6);
            else if (line.rfind("ORG:", 0) == 0)
                org = line.substr(4);
            else if (line == "END:VCARD") {
                std::string unescaped;
                // Removes the backslashes that vCard puts before special characters: "Fisher\,
                // Sons" becomes "Fisher, Sons". A backslash at the very end has nothing to escape
                // and is kept.
                for (std::size_t i = 0; i < org.size(); ++i)
                    if (!(org[i] == '\\' && i + 1 < org.size()))
                        unescaped += org[i];
                out.insert(email + "\t" + unescaped);
                // Both are emptied at the end of a card. Since the first address wins, one left
                // over would be taken for the address of the next card.
                email.clear();
                org.clear();
            }
        }
    }
    return out;
}

TEST(QpostPimFixtures, ContactsAgreeWithReadpstVcards) {
    QP_REQUIRE_FIXTURES();
    if (qp::test::runCommand({"sh", "-c", "command -v readpst"}).exitCode != 0)
        GTEST_SKIP() << "readpst is not installed (pst-utils)";
    std::size_t compared = 0;
    for (const std::string &store : contactStores()) {
        SCOPED_TRACE(store);
        qp::test::TempDir out;
        ASSERT_EQ(qp::test::runCommand({"readpst", "-j", "0", "-q", "-o", out.path(), store}).exitCode, 0);
        FixtureReader reader(store);
        ASSERT_EQ(reader.logon, LogonOk);
        std::multiset<std::string> ours;
        for (const FixtureItem &found : reader.convert(FolderContacts))
            if (found.item.entryType == 0)
                ours.insert(found.item.text.at("EmailAddress") + "\t" + found.item.text.at("Company"));
        EXPECT_EQ(ours, readpstEmailAndCompany(out.path()));
        compared += ours.size();
    }
    // Two empty sets are equal, so a minimum number of contacts is asked for as well.
    EXPECT_GE(compared, 8u);
}

TEST(QpostPimFixtures, ListMembersAreTheOneOffEntriesOfTheRawValue) {
    QP_REQUIRE_FIXTURES();
    const std::string store = (fs::path(qp::test::fixturesDir()) / "pst" / "dist-list.pst").string();
    const auto members = qp::test::runCommand(
        {qp::test::python3(), qp::test::sourceDir() + "/connectors/pst/tests/pypff_list_members.py", store});
    // The script's exit code 2 leads to a skip, with its error text as the reason. Any other code
    // but 0 is a failure.
    if (members.exitCode == 2)
        GTEST_SKIP() << members.errors;
    ASSERT_EQ(members.exitCode, 0) << members.errors;
    FixtureReader reader(store);
    ASSERT_EQ(reader.logon, LogonOk);
    std::string ours;
    for (const FixtureItem &found : reader.convert(FolderContacts)) {
        if (found.item.entryType != 1)
            continue;
        // Builds the same text as the script prints, one line per list and per member, so the
        // comparison covers the order as well as the names.
        ours += "list " + found.item.text.at("Title") + "\n";
        for (const std::string &member : found.item.recipients)
            ours += "member " + member + "\n";
    }
    EXPECT_EQ(ours, members.output);
    // Asks for the known list with at least one member, because two empty texts would also be
    // equal.
    EXPECT_NE(ours.find("list test dist list\nmember "), std::string::npos);
}

TEST(QpostPimFixtures, CalendarEntriesShowWhatPffexportShows) {
    QP_REQUIRE_FIXTURES();
    if (!havePffexport())
        GTEST_SKIP() << "pffexport is not installed (pff-tools)";
    int compared = 0;
    for (const char *name : {"dist-list.pst", "SampleOstFile.ost"}) {
        const std::string store = (fs::path(qp::test::fixturesDir()) / "pst" / name).string();
        SCOPED_TRACE(store);
        qp::test::TempDir out;
        ASSERT_EQ(qp::test::runCommand({"pffexport", "-f", "all", "-q", "-t", out.file("x"), store}).exitCode, 0);
        FixtureReader reader(store);
        ASSERT_EQ(reader.logon, LogonOk);
        for (const FixtureItem &found : reader.convert(FolderCalendar)) {
            SCOPED_TRACE(found.folder + " row " + std::to_string(found.row));
            const fs::path folder = exportFolder(out.file("x.export"), found.folder);
            ASSERT_FALSE(folder.empty());
            // Calendar entries are found by their row, unlike the contacts above, which are
            // matched by display name.
            const auto values = exportedValues(folder / itemDir("Appointment", found.row) / "Appointment.txt");
            ASSERT_FALSE(values.empty());
            EXPECT_EQ(found.item.objectType, ObjectCalendar);
            EXPECT_EQ(found.item.text.at("Title"), values.at("Subject"));
            EXPECT_EQ(exportTime(found.item.startDate), values.at("Start time"));
            EXPECT_EQ(exportTime(found.item.endDate), values.at("End time"));
            char busy[16];
            // The status is exported as eight hex digits, so 2 is compared as "0x00000002". With
            // its prefix and the closing zero this takes 11 of the 16 bytes.
            std::snprintf(busy, sizeof busy, "0x%08x", found.item.busyStatus);
            EXPECT_EQ(busy, values.at("Busy status"));
            EXPECT_EQ(found.item.reminderSet == 1 ? "yes" : "no", values.at("Is a reminder"));
            // pffexport names the pattern of a series ("every Tuesday from ...").
            EXPECT_EQ(found.item.recurType != 0,
                      values.count("Recurrence pattern") > 0 && !values.at("Recurrence pattern").empty());
            ++compared;
        }
        // A series that could not be read would only leave a warning, so the whole log of the
        // store is searched for one.
        for (const std::string &line : reader.job.logLines())
            EXPECT_EQ(line.find("recurrence of calendar entry"), std::string::npos) << line;
    }
    // An exact number, so an entry lost from either store fails the test even though the loop
    // would simply run less often.
    EXPECT_EQ(compared, 2);
}

// dist-list.pst's weekly meeting, as readpst and pffexport both show it:
// 15:00 to 15:30 UTC on 2 August 2016, busy, with a reminder, every
// Tuesday (readpst: "RRULE:FREQ=WEEKLY;BYDAY=TU").
TEST(QpostPimFixtures, TestAppointmentOfDistList) {
    QP_REQUIRE_FIXTURES();
    FixtureReader reader((fs::path(qp::test::fixturesDir()) / "pst" / "dist-list.pst").string());
    ASSERT_EQ(reader.logon, LogonOk);
    const auto items = reader.convert(FolderCalendar);
    // Must end the test on failure, since the next line takes the first element.
    ASSERT_EQ(items.size(), 1u);
    const PimItem &entry = items[0].item;
    EXPECT_EQ(entry.text.at("Title"), "Test appointment");
    EXPECT_EQ(exportTime(entry.startDate), "Aug 02, 2016 15:00:00.000000000 UTC");
    EXPECT_EQ(exportTime(entry.endDate), "Aug 02, 2016 15:30:00.000000000 UTC");
    EXPECT_EQ(entry.busyStatus, 2);
    EXPECT_EQ(entry.reminderSet, 1);
    EXPECT_EQ(entry.recurType, RecurWeekly);
    EXPECT_EQ(entry.interval, 1);
    // Tuesday is the bit of value 4, and 2 August 2016 is itself a Tuesday.
    EXPECT_EQ(entry.daysOfWeek, 4);
}

} // namespace
} // namespace qp::pst::test
