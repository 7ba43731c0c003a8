// Every iCalendar file of the shared fixtures (ical/) read entry by entry
// with the calendar reader, against python3-icalendar's reading of the same
// file (tests/calendar/ical_oracle.py): start, end, all-day, title,
// location, organizer, attendees with their status, reminder, recurrence
// and excluded dates. Floating times are New York time on both sides.
//
// A few entries differ on purpose; they are listed below by file, entry
// and field with the reason. Entries python3-icalendar cannot read are left
// out of the comparison.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>

#include "engine/tests/python_oracle.h"
#include "qp/com_record.h"
#include "tests/calendar/calendar_world.h"
#include "tests/calendar/ical_oracle.h"
#include "toolkit/ical_reader.h"
#include "toolkit/toolkit_state.h"

namespace qp::calendar_test {
namespace {

using qp::test::collapsed;

using Fields = std::vector<std::string>;

// The order is shared by the oracle's rows, the list readerFields returns and the indexes used
// below (1 is the kind, 4 the summary). Its length is also the field count the oracle's rows are
// padded to, so want[i] exists for each i the comparison visits.
const char *const kFields[] = {"path",      "kind",      "start",    "end",    "summary", "location",
                               "organizer", "attendees", "reminder", "recurs", "exdates"};

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char gives for non-ASCII bytes where char is signed. Used on addresses, so their case does
// not count as a difference.
std::string lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

std::string dateText(FILETIME time) { return utcText(time).substr(0, 8); }

// Differences on purpose: file (relative to ical/), entry number (from 0,
// or every entry), field, reason.
constexpr int kEveryEntry = -1;
// One row excuses one field; an entry number of kEveryEntry covers the whole file. The field is
// spelled as in kFields, since the lookup compares the texts.
struct KnownDifference {
    const char *file;
    int entry;
    const char *field;
    const char *reason;
};
const char *const kTodaysRules =
    "a zone follows its present daylight-saving rules (New York: from the second Sunday of March to the first "
    "Sunday of November), not those of the year (1998: from April; 2000: to October)";
const char *const kUnknownZone =
    "a TZID that neither the zone-name table nor the entry's VTIMEZONE knows is taken as UTC (then moved by "
    "the machine's daylight saving); the oracle takes it as floating";
const char *const kWeeklyStart =
    "a weekly series starts on the first of its weekdays (DTSTART on a Tuesday, BYDAY=TH: the Thursday)";
const char *const kLastAlarm = "the record holds one reminder: the entry's last alarm";
const KnownDifference kKnownDifferences[] = {
    {"libical/2446.ics", 3, "reminder", kLastAlarm},
    {"libical/overlaps.ics", kEveryEntry, "start", kTodaysRules},
    {"libical/overlaps.ics", kEveryEntry, "end", kTodaysRules},
    {"libical/recur-errors.ics", kEveryEntry, "start", kUnknownZone},
    {"libical/recur-errors.ics", kEveryEntry, "end", kUnknownZone},
    {"libical/restriction.ics", 1, "attendees", "the blanks after a property's colon are removed (\"ATTENDEE: BOB\")"},
    {"libical/2446.ics", 29, "start", kWeeklyStart},
    {"libical/2446.ics", 29, "end", kWeeklyStart},
    {"biweekly/rfc5545-example2.ics", 0, "start", kTodaysRules},
    {"biweekly/rfc5545-example2.ics", 0, "end", kTodaysRules},
};

// Returns the reason of the first matching row, or null; the comparison uses it only as a yes or
// no. The reader's value is not looked at, so a row excuses whatever the reader gives for that
// field.
const char *knownDifference(const std::string &file, int entry, const std::string &field) {
    for (const KnownDifference &known : kKnownDifferences)
        if (file == known.file && (entry == known.entry || known.entry == kEveryEntry) && field == known.field)
            return known.reason;
    return nullptr;
}

class IcsFixtures : public CalendarTest {
protected:
    // The reader's fields of one entry, in the oracle's order.
    std::vector<std::string> readerFields(const std::string &path, const toolkit::CalendarEntryOutputs &outputs) {
        const ItemFields &f = fields();
        const bool allDay = f.AllDay != 0;
        // An unset time is the zero FILETIME and becomes an empty text rather than a date in 1601.
        // All-day entries are compared by day only, without the noon the reader puts in.
        auto timeText = [&](FILETIME time) {
            if (time.dwHighDateTime == 0 && time.dwLowDateTime == 0)
                return std::string();
            return allDay ? dateText(time) : utcText(time);
        };
        std::vector<std::string> people;
        for (int i = 0; i < f.RecipientCount; ++i) {
            const RecipientRecord *r = record_->Recipients[i];
            const std::string who(record::text(r->Address).empty() ? record::text(r->Name) : record::text(r->Address));
            people.push_back(lowered(who) + ":" + std::to_string(r->Status));
        }
        // Sorting makes the comparison independent of the order in which the recipients were added
        // to the record.
        std::sort(people.begin(), people.end());
        std::string attendees;
        for (const std::string &person : people)
            attendees += (attendees.empty() ? "" : ",") + person;
        // Only the number of excluded dates is compared. The list separates values with ";" and
        // may start with one, so an empty item must not count:
        // ";20240312T140000Z;20240319T140000Z" gives 2. A "," inside an item separates dates too.
        int exdates = 0;
        std::istringstream list(state_.ExdateList);
        for (std::string item; std::getline(list, item, ';');) {
            std::istringstream dates(item);
            for (std::string date; std::getline(dates, date, ',');)
                exdates += date.empty() ? 0 : 1;
        }
        // The order must be that of kFields. A reminder of 0 minutes gives "0" while no reminder
        // gives an empty text, and a recurrence is reduced to "R", since the rule texts are not
        // compared here.
        return {path,
                outputs.entryKind == 1 ? "VTODO" : (outputs.entryKind == 99 ? "CANCELLED" : "VEVENT"),
                timeText(f.StartDate),
                timeText(f.EndDate),
                collapsed(record::text(f.Title)),
                collapsed(record::text(f.Location)),
                lowered(record::text(f.OrganizerAddress)),
                attendees,
                f.ReminderSet ? std::to_string(f.ReminderPeriod) : std::string(),
                f.RecurType != 0 ? "R" : "",
                std::to_string(exdates)};
    }

    toolkit::ToolkitState state_;
};

TEST_F(IcsFixtures, ReadEveryFieldTheRecordHolds) {
    QP_REQUIRE_FIXTURES();
    const std::string root = qp::test::fixturesDir() + "/ical/";
    const std::vector<std::string> files = qp::test::icsFilesBelow(root);
    ASSERT_FALSE(files.empty());

    const auto oracle = qp::test::runIcalOracle(root, files, std::size(kFields));
    ASSERT_TRUE(oracle.has_value());
    // Rows are grouped by path, and their order within a file is the entry number. A file without
    // rows gets an empty list from operator[] below.
    std::map<std::string, std::vector<std::vector<std::string>>> expected;
    for (const std::vector<std::string> &fields : *oracle)
        expected[fields[0]].push_back(fields);

    state_.settings = settings_;
    int compared = 0;
    for (const std::string &file : files) {
        SCOPED_TRACE(file);
        std::FILE *input = std::fopen((root + file).c_str(), "rb");
        ASSERT_NE(input, nullptr);
        const std::vector<std::vector<std::string>> &wanted = expected[file];
        // The file stays open, so each call goes on where the last one stopped. The loop ends when
        // nothing more is read, when the entries no longer line up with the oracle, or after the
        // entry with result 1.
        for (int entry = 0;; ++entry) {
            record_ = std::make_unique<MessageRecord>();
            state_.ExdateList.clear();
            state_.PeriodList.clear();
            toolkit::CalendarEntryOutputs outputs;
            const int result = toolkit::readCalendarEntry(state_, input, *record_, dir_.path(), outputs);
            // Result 1 means that the input ended. The entry counts as empty only when it also has
            // no start, end or title; testing the high half alone is enough, as it is zero only
            // for the first 429 seconds of 1601.
            const bool empty = result == 1 && fields().StartDate.dwHighDateTime == 0 &&
                               fields().EndDate.dwHighDateTime == 0 && record::text(fields().Title).empty();
            // What follows the last entry (END:VCALENDAR, a VFREEBUSY) is
            // no entry.
            // After an entry the oracle could not read, the entries no
            // longer line up.
            const bool unaligned =
                std::any_of(wanted.begin(), wanted.end(), [](const auto &w) { return w[1] == "UNREADABLE"; }) &&
                static_cast<std::size_t>(entry) >= wanted.size();
            if (empty || unaligned || (result == 1 && static_cast<std::size_t>(entry) >= wanted.size())) {
                // The break skips the release at the end of the loop, so the record is released
                // here as well.
                com_Deallocate_All(record_.get(), dir_.path().c_str());
                break;
            }
            ASSERT_LT(static_cast<std::size_t>(entry), wanted.size()) << "entry " << entry << " the oracle lacks";
            const std::vector<std::string> &want = wanted[static_cast<std::size_t>(entry)];
            if (want[1] != "UNREADABLE") {
                std::vector<std::string> got = readerFields(file, outputs);
                // The reader gives 99 in place of event or task for a cancelled entry, so the kind
                // cannot be compared and the oracle's is taken over; the other fields are still
                // compared.
                if (got[1] == "CANCELLED")
                    got[1] = want[1];
                // Field 0 is the path, the key the rows were found by. A difference does not stop
                // the test, so one run lists them all.
                for (std::size_t i = 1; i < std::size(kFields); ++i) {
                    if (got[i] == want[i] || knownDifference(file, entry, kFields[i]))
                        continue;
                    ADD_FAILURE() << file << " entry " << entry << " " << kFields[i] << ": reader \"" << got[i]
                                  << "\", python3-icalendar \"" << want[i] << "\" (" << want[4] << ")";
                }
                ++compared;
            }
            com_Deallocate_All(record_.get(), dir_.path().c_str());
            // Result 1 with fields filled in is a last entry the input ended in; it is compared
            // first and then ends the file.
            if (result == 1)
                break;
        }
        std::fclose(input);
    }
    // Without this the test would pass when every entry was left out as empty, unaligned or
    // unreadable.
    EXPECT_GT(compared, 0);
}

// The vCalendar 1.0 samples, with expectations written by hand.
TEST_F(IcsFixtures, ReadsTheVCalendarSamples) {
    QP_REQUIRE_FIXTURES();
    const struct {
        const char *file;
        std::vector<Fields> entries; // kind start end title private description taskStatus
    } samples[] = {
        {"biweekly/vcal-example1.vcs",
         {{"0", "19960401T0330Z", "19960401T0430Z", "Your Proposal Review", "1",
           "Steve and John to review newest proposal material", "0"}}},
        // "NEEDS ACTION" without the hyphen is no task status.
        {"biweekly/vcal-example2.vcs", {{"1", "", "19960401T0830Z", "John to pay for lunch", "0", "", "0"}}},
        {"biweekly/vcal-example3.vcs",
         {{"0", "19960401T0730Z", "19960401T0830Z", "Steve's Proposal Review", "1",
           "Steve and John to review newest proposal material", "0"},
          {"1", "", "19960401T0830Z", "John to pay for lunch", "0", "", "0"}}},
    };
    state_.settings = settings_;
    for (const auto &sample : samples) {
        SCOPED_TRACE(sample.file);
        std::FILE *input = std::fopen((qp::test::fixturesDir() + "/ical/" + sample.file).c_str(), "rb");
        ASSERT_NE(input, nullptr);
        for (const Fields &want : sample.entries) {
            record_ = std::make_unique<MessageRecord>();
            toolkit::CalendarEntryOutputs outputs;
            // The entries of a sample come from one open file in order, and each must be read with
            // result 0. The third sample's task expects an empty description although the event
            // before it had one, so the reader must clear state_.DescriptionText between entries.
            EXPECT_EQ(toolkit::readCalendarEntry(state_, input, *record_, dir_.path(), outputs), 0);
            const ItemFields &f = fields();
            auto time = [](FILETIME t) { return t.dwHighDateTime == 0 ? std::string() : utcText(t); };
            const Fields got = {std::to_string(outputs.entryKind),  time(f.StartDate),         time(f.EndDate),
                                std::string(record::text(f.Title)), std::to_string(f.Private), state_.DescriptionText,
                                std::to_string(f.TaskStatus)};
            EXPECT_EQ(got, want);
            com_Deallocate_All(record_.get(), dir_.path().c_str());
        }
        std::fclose(input);
    }
}

} // namespace
} // namespace qp::calendar_test
