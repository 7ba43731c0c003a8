// The EWS reader of a calendar folder.
#include "connectors/ews/calendar_reader.h"

#include <cstdio>
#include <filesystem>
#include <string>

#include "base/file_handle.h"
#include "base/html_text.h"
#include "connectors/ews/calendar_item.h"
#include "connectors/ews/distinguished_folders.h"
#include "connectors/ews/element_value.h"
#include "connectors/ews/ews_response_code.h"
#include "connectors/ews/item_id_reader.h"
#include "connectors/ews/response_lines.h"
#include "connectors/ews/sign_in_microsoft.h"
#include "connectors/ews/soap_request.h"
#include "connectors/kit/item_loop.h"
#include "connectors/kit/translate_first_checks.h"
#include "platform/clock.h"
#include "platform/filetime.h"
#include "platform/message_box.h"
#include "qp/com_checks.h"
#include "qp/com_log.h"
#include "qp/com_recur.h"
#include "qp/com_time.h"
#include "qp/com_translate.h"
#include "qp/com_utils.h"

namespace qp::ews {
namespace {

// Both the page size asked for and the step of the offset. The two must stay equal, or entries
// would be skipped or listed twice.
constexpr int kPageSize = 500;
constexpr std::size_t kListingLineLimit = 1024;
// Goes into the folder run in place of the folder's own name, so entries of differently named
// calendars are tested under one name.
constexpr const char *kDuplicateFolder = "Calendar";
constexpr const char *kTeamsPropertySet = "00020329-0000-0000-C000-000000000046";

void removeFile(const std::string &path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

// The extended fields are requested one by one, because AllProperties does not bring them. Both
// ids are escaped since they are placed inside XML attributes.
std::string getItemBody(const std::string &id, const std::string &changeKey) {
    return std::string("<ItemShape>\n<t:BaseShape>AllProperties</t:BaseShape>\n<t:BodyType>Text</t:BodyType>\n"
                       "<t:AdditionalProperties>\n"
                       "<t:ExtendedFieldURI DistinguishedPropertySetId=\"Meeting\" PropertyId=\"3\" "
                       "PropertyType=\"Binary\" />\n"
                       "<t:ExtendedFieldURI PropertyTag=\"0x4023\" PropertyType=\"String\"/>\n"
                       "<t:ExtendedFieldURI PropertyTag=\"0x3004\" PropertyType=\"String\"/>\n"
                       "<t:ExtendedFieldURI PropertySetId=\"") +
           kTeamsPropertySet +
           "\" PropertyName=\"SkypeTeamsMeetingUrl\" PropertyType=\"String\"/>\n"
           "</t:AdditionalProperties>\n</ItemShape>\n<ItemIds>\n<t:ItemId Id=\"" +
           htmlEscaped(id) + "\" ChangeKey=\"" + htmlEscaped(changeKey) + "\"/>\n</ItemIds>\n";
}

// The calendar's order of the engine's checks: the skip-subjects test ran
// on the event text before the loop (reason 6 then), the upcoming-only
// check box (an entry that ended before the job began; a series that goes
// on is upcoming) and the calendar date range give reason 2 and never end
// the folder, and the duplicate test goes by "Calendar". No filter
// applies.
class CalendarChecks : public connector::TranslateFirstChecks {
public:
    // The start time is taken once per folder, so every entry is measured against the same moment
    // however long the run lasts.
    explicit CalendarChecks(bool upcomingOnly, std::uint64_t startedTicks)
        : upcomingOnly_(upcomingOnly), startedTicks_(startedTicks) {}
    // The delete step asked com_Check_MaxCalDate already (-1: not).
    void setKnownDateCheck(int result) { knownDateCheck_ = result; }

    connector::ItemVerdict checkItem(MessageRecord &record, const connector::FolderRun &run, bool stopAsked) override {
        // The cheap past test comes first, then the date range, and last the base class's
        // translation and duplicate steps. An entry outside the dates therefore costs no
        // translation.
        const FILETIME start = record.Fields.StartDate;
        if (upcomingOnly_ && inThePast(record.Fields)) {
            com_Log("QP Warning: calender entry is in the past");
            return connector::ItemVerdict::report(StatusOutOfDateRange);
        }
        // Any answer from 0 up is reused as it stands; with -1 the check is asked now. Only an
        // answer of 1 lets the entry through.
        const int date = knownDateCheck_ >= 0 ? knownDateCheck_ : com_Check_MaxCalDate(&start);
        if (date != 1)
            return connector::ItemVerdict::report(StatusOutOfDateRange);
        return translatedDuplicateOrStop(record, run, stopAsked);
    }
    // Must run before setKnownDateCheck() for each entry. Without the reset an entry would be
    // judged by the date answer of the one before.
    void nextItem() {
        TranslateFirstChecks::nextItem();
        knownDateCheck_ = -1;
    }

private:
    // Whether the entry lies wholly before the job began: a single entry
    // by its start; a series by its end (a series without end, or whose
    // end is not known, has occurrences to come).
    bool inThePast(const ItemFields &f) const {
        // The comparison is strict, so an entry starting at the very tick the job began is not in
        // the past.
        if (f.RecurType == 0)
            return record::ticks(f.StartDate) < startedTicks_;
        const std::uint64_t until = record::ticks(f.UntilDate);
        // EndType 2 is the series without end, and an UntilDate of 0 means the end is not known.
        // Without the zero test such a series would look older than the start of the job and be
        // left out.
        return f.EndType != 2 && until != 0 && until < startedTicks_;
    }

    bool upcomingOnly_;
    std::uint64_t startedTicks_;
    int knownDateCheck_ = -1;
};

// /D179: the writer sees a series as its single occurrences, which the
// engine expands and hands on; the loop's writer call goes through here.
struct SeriesExpansion {
    WriteMsgProc writeMsg = nullptr;
    bool expand = false;
    int futureOnly = 0;
    int extraItems = 0; // occurrences handed on beyond the one item the loop counts
};
// The writer is a plain function pointer without room for a context, so the function below finds
// its data here. It is set only while a folder runs, and two folder runs must not overlap unless
// one is nested in the other.
SeriesExpansion *activeExpansion = nullptr;

// Stands in for the request's writer in the item loop. Single entries, records other than calendar
// ones, and runs without /D179 go straight through with the writer's own result.
int writeThroughExpansion(MessageRecord *record, char *text, char *workDir, int itemNumber) {
    SeriesExpansion &expansion = *activeExpansion;
    if (!expansion.expand || record->Fields.RecurType == 0 || record->Fields.ObjectType != ObjectCalendar)
        return expansion.writeMsg(record, text, workDir, itemNumber);
    // The weekday is taken from local time, since it can differ from the UTC one: Monday 23:30 UTC
    // is already Tuesday 00:30 at UTC+1, which gives wDayOfWeek 2 instead of 1.
    FILETIME local{};
    const FILETIME start = record->Fields.StartDate;
    (void)com_FileTimeToLocalFileTime(&start, &local);
    SYSTEMTIME st{};
    (void)platform::fileTimeToSystemTime(local, &st);
    int count = 0;
    (void)com_ExpandRecur(record, expansion.writeMsg, expansion.futureOnly, &count, st.wDayOfWeek, workDir);
    // The loop counts the series itself as one item, so 5 occurrences add 4 here. A count of 0 or
    // 1 adds nothing.
    if (count > 1)
        expansion.extraItems += count - 1;
    return 0;
}

// Handles one folder in two stages: listFolder() writes the ids of all entries to a file, then
// run() passes them one at a time to readEntry(). The checks, the loop and the expansion live as
// long as the object, so their counts cover the whole folder.
class CalendarFolderReader {
public:
    CalendarFolderReader(EwsState &state, const ConvertRequest &request, const folder_info &folder)
        : state_(state), s_(state.settings), request_(request), folder_(folder),
          startedTicks_(platform::clock().nowTicks()), checks_(state.logon.gUpcomingOnly, startedTicks_),
          loop_(folderRun(), checks_) {
        // The request's real writer is kept here, because folderRun() gives the loop
        // writeThroughExpansion instead.
        expansion_.writeMsg = request.writeMsg;
        expansion_.expand = s_.d179;
        expansion_.futureOnly = state.logon.gUpcomingOnly ? 1 : 0;
    }
    ConvertOutcome run();

private:
    // Called from the constructor's initializer list, so it may use only members declared before
    // loop_.
    connector::FolderRun folderRun() {
        connector::FolderRun run =
            connector::folderRunOf(request_, request_.workDir, {.folderName = kDuplicateFolder, .logUuid = s_.logUuid});
        run.writeMsg = &writeThroughExpansion;
        // The limit is held to the range of int before it is narrowed: 3221225472 (3 GB) becomes
        // 2147483647 instead of turning negative.
        run.maxAttachSize = static_cast<int>(std::min<std::int64_t>(s_.gAttachLimit, INT32_MAX));
        return run;
    }
    // The name is appended as it is, so workDir has to end with a separator.
    std::string work(const char *name) const { return request_.workDir + name; }
    int listFolder();
    void readEntry(const std::string &id, const std::string &changeKey);
    bool fetchEntry(const std::string &id, const std::string &changeKey, std::string &path);
    void resolvePrincipal();
    // Reads the title from the record, so it means something only after ReadCalendarItem has
    // filled it.
    std::string entryName() const {
        const std::string title(record::text(request_.record->Fields.Title));
        return title.empty() ? std::string("(no subject)") : title;
    }

    // The order of these members matters, since C++ initializes them as declared: checks_ takes
    // startedTicks_, and loop_ takes checks_ and, through folderRun(), request_ and s_.
    EwsState &state_;
    EwsSettings &s_;
    const ConvertRequest &request_;
    const folder_info &folder_;
    std::uint64_t startedTicks_;
    CalendarChecks checks_;
    connector::ItemLoop loop_;
    SeriesExpansion expansion_;
    int deleted_ = 0;
};

// Lists the whole folder before any entry is read, so entries deleted later in delete mode cannot
// shift the offsets of pages still to come. Returns 1 when the id file is complete, otherwise 0.
int CalendarFolderReader::listFolder() {
    FileHandle ids = openFile(work("itemids.tmp"), "wb");
    if (!ids)
        return 0;
    const std::string answer = work("calendars.xml");
    // A folder of 1200 entries takes three requests, at offsets 0, 500 and 1000, and the third
    // brings 200 ids.
    for (int offset = 0;; offset += kPageSize) {
        const std::string body = "<ItemShape>\n<t:BaseShape>IdOnly</t:BaseShape>\n</ItemShape>\n"
                                 "<IndexedPageItemView MaxEntriesReturned=\"" +
                                 std::to_string(kPageSize) + "\" Offset=\"" + std::to_string(offset) +
                                 "\" BasePoint=\"Beginning\"/><ParentFolderIds>\n<t:FolderId Id=\"" +
                                 htmlEscaped(folder_.FolderId) + "\"/>\n</ParentFolderIds>\n";
        std::string code;
        if (!SoapRequest(state_, "FindItem", "Traversal=\"Shallow\"", body, answer, "", "") ||
            GetEwsResponseCode(answer, code) != 0) {
            com_Log("QP Warning: unable to retrieve calendar");
            // One failed page fails the listing, and run() then reads no entry at all, not even
            // those of the earlier pages.
            return 0;
        }
        if (s_.calDebug)
            copyToDebugFolder(state_, answer,
                              state_.logon.gUserFilePrefix + "-calitems" +
                                  std::to_string(++state_.reader.calendarDebugCopies) + ".xml",
                              "debug: copied calendar items file to ");
        bool last = false;
        {
            FileHandle page = openFile(answer, "rb");
            std::string line;
            while (page && readResponseLine(page.get(), kListingLineLimit, line)) {
                const std::size_t at = line.find("IncludesLastItemInRange=");
                if (at != std::string::npos) {
                    // The attribute name with its equals sign has 24 characters and the quote is
                    // one more, so at + 25 is the first letter of the value: 't' for true. The
                    // length test covers a line that ends right there.
                    last = at + 25 < line.size() && line[at + 25] == 't';
                    break;
                }
            }
        }
        int found = 0;
        FileHandle page = openFile(answer, "rb");
        std::string id, changeKey;
        for (int read; page && (read = ReadNextItemId(page.get(), id, changeKey, false)) != 0;) {
            // ReadNextItemId gives 0 at the end and 2 for an id it cannot read. The latter is
            // logged and passed over without counting as found.
            if (read == 2) {
                com_Log("QP Warning: the calendar listing holds an unreadable item id, entry not converted: %s",
                        id.c_str());
                continue;
            }
            // One entry per line as id;changeKey. run() splits at the first semicolon, so an id
            // must not contain one.
            std::fprintf(ids.get(), "%s;%s\n", id.c_str(), changeKey.c_str());
            ++found;
        }
        // The handle is closed before the file is removed, because Windows does not delete a file
        // that is open in the usual way.
        page.reset();
        removeFile(answer);
        if (s_.debug)
            com_Log("debug: %d calendar entries found at offset %d", found, offset);
        // The test for an empty page ends the loop when the answer lacks the last-page flag;
        // otherwise it would go on asking at ever higher offsets.
        if (last || found == 0)
            break;
    }
    // A failed close makes the listing fail, so that a list cut short by a write error is not
    // taken for the full folder.
    return closeWritten(ids) ? 1 : 0;
}

// Sets `path` to the file to be read, which is not the server's answer when custData replaces it.
bool CalendarFolderReader::fetchEntry(const std::string &id, const std::string &changeKey, std::string &path) {
    path = work("calendar.xml");
    // The name is reused for every entry and for the ResolveNames answer, so an old file must not
    // be left to be read as this entry.
    removeFile(path);
    const int posted = SoapRequest(state_, "GetItem", "", getItemBody(id, changeKey), path, "", "");
    std::string code;
    // The code is read even when the request failed, because the warning below prints it.
    const int failed = GetEwsResponseCode(path, code);
    if (!posted || failed) {
        com_Log("QP Warning: unable to retrieve calendar entry, HTTP error %d, response=%s",
                state_.transport.gHTTPResponse, code.c_str());
        return false;
    }
    // The run waits in this box until it is confirmed, which leaves time to change the file before
    // it is read.
    if (s_.fakeEws)
        (void)platform::messageBoxes().show("save or replace cal file now: " + path, "FAKE_EWS",
                                            platform::MessageBoxButton::Ok);
    // The request has been sent by now, so it must succeed even here. Every entry of the run then
    // reads the same "caldat.xml".
    if (!s_.custData.empty()) {
        std::string folder = s_.custData;
        if (folder.back() != '/')
            folder += '/';
        path = folder + "caldat.xml";
        com_Log("debug: replaced calendar file with %s", path.c_str());
    }
    // Copied after the replacement, so the copy shows what is really read. The counter sits in the
    // shared state and goes up before use, which keeps the names distinct from entry to entry.
    if (s_.calDebug)
        copyToDebugFolder(state_, path,
                          state_.logon.gUserFilePrefix + "-caldat" +
                              std::to_string(++state_.reader.calendarDebugCopies) + ".xml",
                          "debug: copied calendar file to ");
    return true;
}

// /ULMEX2: an X.500 principal becomes the address ResolveNames gives for
// it; in every other case the principal stays empty.
void CalendarFolderReader::resolvePrincipal() {
    ItemFields &f = request_.record->Fields;
    // The principal is copied first, because the next statement clears the field. The early
    // returns below can then simply leave it empty.
    const std::string principal(record::text(f.SenderPrincipal));
    (void)record::setText(f.SenderPrincipal, "");
    // X.500 names start with a slash, as in "/o=...". A principal in another form, or an entry
    // without recipients, causes no request.
    if (!s_.ulmex2 || principal.empty() || principal[0] != '/' || f.RecipientCount <= 0)
        return;
    // Overwrites the entry's own answer file, which is possible only because ReadCalendarItem has
    // finished with it.
    const std::string answer = work("calendar.xml");
    if (!SoapRequest(state_, "ResolveNames", "ReturnFullContactData=\"false\"",
                     "<UnresolvedEntry>" + htmlEscaped(principal) + "</UnresolvedEntry>\n", answer, "", ""))
        return;
    FileHandle file = openFile(answer, "rb");
    std::string text, address;
    char buffer[8192];
    for (std::size_t got; file && (got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0;)
        text.append(buffer, got);
    (void)ReadElementValue(text, "EmailAddress", address, 256);
    (void)record::setText(f.SenderPrincipal, address);
}

// Takes one entry from fetch to writer. After beginItem() each path ends in exactly one of
// dropItem(), skipItem() or finishItem(), and a new early return has to keep to that.
void CalendarFolderReader::readEntry(const std::string &id, const std::string &changeKey) {
    MessageRecord &record = *request_.record;
    loop_.beginItem();
    checks_.nextItem();
    // Done for each entry, since the access token can expire in the middle of a large folder.
    refreshTokenIfExpired(state_);
    std::string path;
    if (!fetchEntry(id, changeKey, path)) {
        com_Log("QP Warning: calendar entry %s could not be fetched, entry not converted", id.c_str());
        (void)loop_.dropItem();
        return;
    }
    const CalendarItemRead read = ReadCalendarItem(state_, path, record, request_.workDir);
    if (!read.result) {
        com_Log("QP Warning: calendar entry %s: cannot read %s, entry not converted", id.c_str(), path.c_str());
        (void)loop_.dropItem();
        return;
    }
    // Counted before the problem test, because the server has deleted the entry even if it is then
    // left out.
    if (read.deleted)
        ++deleted_;
    // Has to follow nextItem(), which clears the value, and come before finishItem(), so that the
    // checks do not ask for the date again.
    checks_.setKnownDateCheck(read.dateCheck);
    if (!read.problem.empty()) {
        com_Log("QP Warning: calendar entry \"%s\": %s, entry not converted", entryName().c_str(),
                read.problem.c_str());
        (void)loop_.dropItem();
        return;
    }
    // This and the next two warnings only report. The entry itself goes on to the writer.
    if (!read.occurrences.unreadable.empty())
        com_Log("QP Warning: calendar entry \"%s\": an occurrence date \"%s\" is no date, that occurrence is left "
                "out",
                entryName().c_str(), read.occurrences.unreadable.c_str());
    if (read.occurrences.unfetched > 0)
        com_Log("QP Warning: calendar entry \"%s\": %d changed occurrences could not be fetched, they keep their "
                "new times only",
                entryName().c_str(), read.occurrences.unfetched);
    if (read.occurrences.dropped > 0)
        com_Log("QP Warning: calendar entry \"%s\": %d changed or deleted occurrences beyond the %d an entry holds "
                "are left out",
                entryName().c_str(), read.occurrences.dropped, kBreakoutLimit);
    // Starts out empty, so the event text below has a valid string even if the formatting writes
    // nothing.
    char date[64] = "";
    (void)com_FormatFILETIME(record.Fields.StartDate, date);
    char event[1024];
    // com_ExcludeSubject gets this whole line, such as "Exchange calendar event: Lunch, date=...,
    // RecurType=0", and not just the title. Changing the wording changes what the skip test sees.
    // Text beyond 1023 bytes is cut off.
    std::snprintf(event, sizeof event, "Exchange calendar event: %s, date=%s, RecurType=%d", entryName().c_str(), date,
                  static_cast<int>(record.Fields.RecurType));
    if (s_.lsub)
        com_Log("%s", event);
    // Tested before resolvePrincipal(), so a skipped entry costs no ResolveNames request.
    if (com_ExcludeSubject(event)) {
        com_Log("QP Info: calendar entry skipped due to /SKIPSUBS");
        (void)loop_.skipItem(StatusNotWritten);
        return;
    }
    resolvePrincipal();
    (void)record::setText(record.Fields.SenderAddress, state_.logon.gEWSUser);
    // writeThroughExpansion() expands only records of this type, so it must be set before
    // finishItem().
    record.Fields.ObjectType = ObjectCalendar;
    // An entry without categories gets the folder's sort path in their place. Categories of its
    // own are left as they are.
    if (record::text(record.Fields.Categories).empty())
        (void)record::setText(record.Fields.Categories, folder_.SortPath);
    (void)loop_.finishItem();
    // Only logs the stop. The loop in run() ends through stopped() before it reads the next id.
    if (loop_.lastWriteResult() == WriteMsgStopFolder)
        com_Log("QP Info: Abort transfer received from target system");
}

ConvertOutcome CalendarFolderReader::run() {
    ConvertOutcome outcome;
    // The earlier pointer is put back after the loop, so a folder run started inside another does
    // not leave the outer one with the wrong expansion.
    SeriesExpansion *previous = activeExpansion;
    activeExpansion = &expansion_;
    int result = listFolder();
    if (result == 1) {
        FileHandle ids = openFile(work("itemids.tmp"), "rb");
        std::string line;
        // stopped() is asked before the next line is read, so no further entry is fetched after a
        // stop.
        while (ids && !loop_.stopped() && readResponseLine(ids.get(), 4096, line)) {
            const std::size_t semicolon = line.find(';');
            if (semicolon != std::string::npos)
                readEntry(line.substr(0, semicolon), line.substr(semicolon + 1));
        }
        // Turns the 1 of a good listing into the aborted result. A failed listing does not get
        // here and keeps its 0.
        if (loop_.stopAsked() || loop_.result() == ConvertFolderAborted)
            result = ConvertFolderAborted;
    }
    activeExpansion = previous;
    // Runs after a failed listing too. The id file's handle was closed at the end of the block
    // above, so the file can be removed.
    for (const char *name : {"itemids.tmp", "calendar.xml", "calendars.xml", "modoccur.tmp"})
        removeFile(work(name));
    outcome.result = result;
    // In delete mode the number of deleted entries is reported. Otherwise 10 written items, one of
    // them a series expanded into 5 occurrences, give 10 + 4 = 14.
    outcome.itemsOut = s_.deleteMsg ? deleted_ : loop_.itemsOut() + expansion_.extraItems;
    outcome.attachmentsOut = loop_.attachmentsOut();
    return outcome;
}

} // namespace

ConvertOutcome ConvertCalendarFolder(EwsState &state, const ConvertRequest &request, const folder_info &folder) {
    // A new reader for each folder starts the counts, the start time and the expansion afresh.
    CalendarFolderReader reader(state, request, folder);
    return reader.run();
}

} // namespace qp::ews
