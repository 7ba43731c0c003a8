// Contacts, lists and calendar entries from the test file reader (tag
// ZIMBRA) written to WorldClient files and read back (series kept as rules,
// /D127) reach the recording writer (CALDAV) as they do straight from the
// source, in every field the WorldClient form keeps; the road through a
// Transport File (ZIMBRA to TF, TF to WC) gives the same files' items. The
// form's known losses are listed where the items are compared.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/connectors/common/recording.h"
#include "tests/support/test_support.h"

namespace qp::imap {
namespace {

namespace fs = std::filesystem;

// Fields the address book keeps for a person.
const char *const kPersonFields[] = {
    "FirstName",      "LastName",     "MiddleName",    "EmailAddress",       "BusinessPhone",
    "HomePhone",      "Company",      "HomeStreet",    "HomeCity",           "HomeState",
    "HomePostalCode", "HomeCountry",  "HomeFax",       "MobilePhone",        "WebPage",
    "BusinessStreet", "BusinessCity", "BusinessState", "BusinessPostalCode", "BusinessCountry",
    "Title",          "Department",   "BusinessFax",   "OtherPhone",         "Pager",
    "EntryType"};

// Fields the calendar keeps for an entry and its series. Not kept by the
// form: attendee names (an attendee is its address), the organizer (written
// as the Planner, read back as OrganizerName), reminders, categories (read
// back as the file's name) and busy states other than free.
const char *const kEventFields[] = {"Title",     "StartDate",   "EndDate",    "Location", "Private",
                                    "RecurType", "Interval",    "DaysOfWeek", "Day",      "Month",
                                    "Index",     "Occurrences", "UntilDate"};

class WorldClientRoads : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string contacts = dir.file("store/Contacts"), calendar = dir.file("store/Calendar");
        fs::create_directories(contacts);
        fs::create_directories(calendar);
        test::writeFile(contacts + "/folder.txt", "Class: contacts\n");
        test::writeFile(calendar + "/folder.txt", "Class: calendar\n");
        test::writeFile(contacts + "/1.item",
                        "ObjectType: contact\nFirstName: Ann\nMiddleName: Q\nLastName: Lee\n"
                        "EmailAddress: ann@example.org\nBusinessPhone: +1 555 0100\nHomePhone: +1 555 0101\n"
                        "Company: Lee & Sons <Ltd> ]]> x\nHomeStreet: 1 Elm St\nHomeCity: Springfield\n"
                        "HomeState: IL\nHomePostalCode: 62701\nHomeCountry: USA\nHomeFax: +1 555 0102\n"
                        "MobilePhone: +1 555 0103\nWebPage: https://ann.example.org/\nBusinessStreet: 2 Oak Ave\n"
                        "BusinessCity: Chicago\nBusinessState: IL\nBusinessPostalCode: 60601\n"
                        "BusinessCountry: USA\nTitle: Engineer\nDepartment: R&D\nBusinessFax: +1 555 0104\n"
                        "OtherPhone: 1234\nPager: 5678\n"
                        "Part: kind=Text; name=Comments; charset=utf-8\nMet at the fair.\nSecond line ]]> done.\n.\n");
        test::writeFile(contacts + "/2.item", "ObjectType: contact\nLastName: Þórsdóttir\nCompany: Ísland ehf\n"
                                              "EmailAddress: th@example.is\n");
        test::writeFile(contacts + "/3.item", "ObjectType: contact\nEntryType: 1\nTitle: Team <core>\n"
                                              "Recipient: name=Ann Lee; address=ann@example.org\n"
                                              "Recipient: name=Jürgen Müller; address=jm@example.de\n");
        const auto event = [&](const std::string &file, const std::string &lines) {
            test::writeFile(calendar + "/" + file, "ObjectType: calendar\n" + lines);
        };
        event("1.item", "Title: Planning & <review>\nStartDate: 2024-03-12 09:00:00\nEndDate: 2024-03-12 10:00:00\n"
                        "Location: Room Ö\nPrivate: 1\nOrganizerAddress: ann@example.org\n"
                        "Recipient: name=Bob Roe; address=bob@example.org\n"
                        "Recipient: name=Cleo; address=cleo@example.org\n"
                        "Part: kind=Text; name=Comments; charset=utf-8\nAgenda:\nfirst\n.\n");
        event("2.item", "Title: Gym\nStartDate: 2024-06-04 17:00:00\nEndDate: 2024-06-04 18:30:00\nRecurType: 5\n"
                        "Interval: 1\nDaysOfWeek: 20\nEndType: 1\nUntilDate: 2024-06-30 23:59:00\n");
        event("3.item", "Title: Retro\nStartDate: 2024-01-26 14:00:00\nEndDate: 2024-01-26 15:00:00\nRecurType: 4\n"
                        "Interval: 1\nDaysOfWeek: 32\nIndex: 5\nEndType: 0\nOccurrences: 6\n");
        event("4.item", "Title: Stand-up\nStartDate: 2024-05-03 09:30:00\nEndDate: 2024-05-03 09:45:00\n"
                        "RecurType: 6\nInterval: 1\nDaysOfWeek: 62\nEndType: 0\nOccurrences: 8\n");
        event("5.item", "Title: Anniversary\nStartDate: 2024-02-29 12:00:00\nEndDate: 2024-02-29 13:00:00\n"
                        "RecurType: 1\nInterval: 1\nMonth: 2\nDay: 29\nEndType: 0\nOccurrences: 3\n");
        event("6.item", "Title: Rent\nStartDate: 2024-01-31 08:00:00\nEndDate: 2024-01-31 08:30:00\nRecurType: 3\n"
                        "Interval: 1\nDay: 31\nEndType: 1\nUntilDate: 2024-12-31 23:59:00\n");
        fs::create_directories(dir.file("wc"));
        fs::create_directories(dir.file("wc2"));
    }

    static std::string side(const std::string &section, const std::string &tag, const std::string &database) {
        return "[" + section + "]\n" + tag + "\n" + database + "\nann\npw\n\n0\n";
    }
    // A contacts and calendar job from `from` (tag, database of each kind)
    // to `to`.
    test::CommandResult run(int number, const std::string &fromTag, const std::string &fromAddr,
                            const std::string &fromCal, const std::string &toTag, const std::string &toAddr,
                            const std::string &toCal, const std::string &switches = "/LTEXT") {
        const std::string job = dir.file("job" + std::to_string(number) + ".qpd");
        test::writeFile(job, "[SwitchData]\n" + switches + "\n[Migrating]\n0 1 1 0\n" +
                                 side("ABFrom", fromTag, fromAddr) + side("ABTo", toTag, toAddr) +
                                 side("CalFrom", fromTag, fromCal) + side("CalTo", toTag, toCal) +
                                 "[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n");
        fs::create_directories(dir.file("work"));
        const test::CommandResult result = test::runCommand(
            {test::binDir() + "/qpcmd", "/F", job, "/JOBNO", std::to_string(number), "/D", dir.file("work/")}, "",
            {{"QP_DATA_DIR", dir.file("data")}, {"HOME", dir.file("home")}, {"TZ", "UTC0"}});
        EXPECT_EQ(result.exitCode, 2) << test::readFile(
            dir.file("job" + std::to_string(number) + "/qplog-" + std::to_string(number) + ".txt"));
        return result;
    }
    std::string recorder(const std::string &name) {
        fs::create_directories(dir.file(name));
        return dir.file(name + "/");
    }

    test::TempDir dir;
};

// SHA-1 of "\r\n".
constexpr const char *kEmptyNotesSha1 = "ba8ab5a0280b953aa97435ff8946cbcbb2755a27";

// Each item as the WorldClient form keeps it: its kept fields, the
// addresses of its recipients (the form keeps no recipient names but a
// list member's), the digest of its notes.
std::map<std::string, std::string> keptItems(const testconnector::Recording &recording) {
    std::map<std::string, std::string> items;
    for (const testconnector::RecordedItem &item : recording.items) {
        const bool event = item.field("ObjectType") == "2";
        std::string text;
        if (event) {
            for (const char *name : kEventFields)
                text += std::string(name) + "=" + item.field(name) + "\n";
        } else {
            for (const char *name : kPersonFields)
                text += std::string(name) + "=" + item.field(name) + "\n";
        }
        for (const auto &recipient : item.recipients) {
            text += "recipient " + testconnector::attribute(recipient, "address").value_or("");
            if (!event)
                text += " " + testconnector::attribute(recipient, "name").value_or("");
            text += "\n";
        }
        // The form reads an empty notes text (CR LF) for an item without
        // one.
        for (const auto &part : item.parts)
            if (testconnector::attribute(part, "name") == "Comments" &&
                testconnector::attribute(part, "sha1") != kEmptyNotesSha1)
                text += "notes " + testconnector::attribute(part, "sha1").value_or("") + "\n";
        items[(event ? "event " : "contact ") + item.field("Title") + item.field("LastName")] = text;
    }
    return items;
}

TEST_F(WorldClientRoads, WorldClientFilesKeepWhatTheSourceHands) {
    const std::string store = dir.file("store"), direct = recorder("direct"), back = recorder("back");
    run(1, "ZIMBRA", store, store, "CALDAV", direct, direct, "/LTEXT /D127");
    run(2, "ZIMBRA", store, store, "WC", dir.file("wc/AddrBook.mrk"), dir.file("wc/Calendar.mrk"), "/LTEXT");
    run(3, "WC", dir.file("wc/AddrBook.mrk"), dir.file("wc/Calendar.mrk"), "CALDAV", back, back, "/LTEXT /D127");
    const auto source = keptItems(testconnector::readRecording(direct + "recording.txt"));
    const auto returned = keptItems(testconnector::readRecording(back + "recording.txt"));
    ASSERT_EQ(source.size(), 9u);
    EXPECT_EQ(returned, source);

    // Through a Transport File: the same WorldClient files' items.
    const std::string trf = dir.file("items.trf"), again = recorder("again");
    run(4, "ZIMBRA", store, store, "TF", trf, trf, "/LTEXT");
    run(5, "TF", trf, trf, "WC", dir.file("wc2/AddrBook.mrk"), dir.file("wc2/Calendar.mrk"), "/LTEXT");
    run(6, "WC", dir.file("wc2/AddrBook.mrk"), dir.file("wc2/Calendar.mrk"), "CALDAV", again, again, "/LTEXT /D127");
    EXPECT_EQ(keptItems(testconnector::readRecording(again + "recording.txt")), returned);
}

} // namespace
} // namespace qp::imap
