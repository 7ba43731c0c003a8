// The Graph calendar reader.
#include "connectors/ews/graph_calendar_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "base/file_handle.h"
#include "connectors/ews/graph_event.h"
#include "connectors/ews/graph_event_attachments.h"
#include "connectors/ews/graph_event_instances.h"
#include "connectors/ews/graph_event_recurrence.h"
#include "connectors/ews/graph_page.h"
#include "connectors/ews/graph_url.h"
#include "connectors/ews/http_transport.h"
#include "connectors/ews/json_member.h"
#include "connectors/ews/response_lines.h"
#include "connectors/ews/sign_in_microsoft.h"
#include "connectors/ews/xml_dates.h"
#include "connectors/kit/item_loop.h"
#include "platform/clock.h"
#include "qp/com_checks.h"
#include "qp/com_log.h"
#include "qp/com_utils.h"
#include "qp/migrated_marker.h"

namespace qp::ews {
namespace {

// Converts one Graph calendar in two passes: the ids of its events are first paged into a text
// file in the work directory, then read back line by line, and each event is fetched by itself.
// Normally an event fills the one shared record, which the item loop checks and writes; in delete
// mode it is looked up and perhaps deleted instead. Under /D179 a series bypasses the loop's
// writing: its occurrences go to the writer directly, with counts and a stop flag of their own,
// which run() joins with the loop's at the end.
constexpr const char *kEventListFile = "calids.tmp";
constexpr const char *kDeleteAnswerFile = "caldelresult.js";
// Given both to run_ and to the digest call in expandSeries, in place of the calendar's own path,
// so different calendars share one name here.
constexpr const char *kDuplicateFolder = "Calendar";
constexpr std::size_t kIdLineLimit = 1000;
constexpr std::size_t kSubjectLimit = 1000;
constexpr std::size_t kMarkerLimit = 250;
constexpr int kStatusDeleted = 204;
constexpr const char *kMarkerPropertyId = "String 0x3004";

// The error_code overload keeps a failed removal from throwing; a file that does not exist is no
// error here.
void removeFile(const std::string &path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

// The calendar's checks: the "Upcoming events only" check box joins the
// date test (an event that started before the job began, or a series
// whose end lies before it, is reported out of range with the past-entry
// warning), then the calendar date range; no filter and no skip-subjects
// list apply.
class GraphCalendarChecks : public connector::ItemChecks {
public:
    GraphCalendarChecks(bool upcomingOnly, std::uint64_t startedTicks)
        : upcomingOnly_(upcomingOnly), startedTicks_(startedTicks) {}

    int dateCheck(MessageRecord &record, int objectType) override {
        if (upcomingOnly_ && inThePast(record.Fields)) {
            com_Log("QP Warning: calender entry is in the past");
            return 0;
        }
        // Results of the base check other than 1 become 0, so this override gives just two
        // answers.
        return ItemChecks::dateCheck(record, objectType) == 1 ? 1 : 0;
    }
    bool passesFilter(MessageRecord &, const connector::FolderRun &) override { return true; }
    bool skipsSubject(MessageRecord &) override { return false; }

private:
    // A series goes on until its end: one without end, or whose end is not
    // known, has occurrences to come.
    bool inThePast(const ItemFields &f) const {
        // A single event is judged by its start alone: one that began an hour before startedTicks_
        // and is still going on counts as past.
        if (f.RecurType == 0)
            return record::ticks(f.StartDate) < startedTicks_;
        const std::uint64_t until = record::ticks(f.UntilDate);
        // An UntilDate of 0 stands for an unknown end. Without that test it would compare as
        // earlier than any start time and the series would be taken as past.
        return f.EndType == RecurEndAtDate && until != 0 && until < startedTicks_;
    }

    bool upcomingOnly_;
    std::uint64_t startedTicks_;
};

class GraphCalendarReader {
public:
    // Members are initialised in the order they are declared, not in the order of this list.
    // startedTicks_ has to come before checks_, s_ and request_ before run_, and run_ and checks_
    // before loop_. State, request and folder are held by reference and must outlive the reader.
    GraphCalendarReader(EwsState &state, const ConvertRequest &request, const folder_info &folder)
        : state_(state), s_(state.settings), request_(request), folder_(folder),
          startedTicks_(platform::clock().nowTicks()), checks_(state.logon.gUpcomingOnly, startedTicks_),
          run_(folderRun()), loop_(run_, checks_) {}

    ConvertOutcome run();

private:
    // Runs while the constructor is still initialising members, so it may use only those declared
    // before run_; it needs request_ and s_.
    connector::FolderRun folderRun() const {
        connector::FolderRun run =
            connector::folderRunOf(request_, request_.workDir, {.folderName = kDuplicateFolder, .logUuid = s_.logUuid});
        // Capped before the cast, so that a limit of 3,000,000,000 becomes 2,147,483,647 instead
        // of turning negative in an int.
        run.maxAttachSize = static_cast<int>(std::min<std::int64_t>(s_.gAttachLimit, INT32_MAX));
        return run;
    }
    std::string work(const char *name) const { return request_.workDir + name; }
    // The fetch, the marker query and the DELETE all build on this address, so they reach the same
    // event.
    RequestUrl eventUrl(const std::string &id) const {
        RequestUrl url(graphBase(state_, "v1.0"));
        url.path("/users").segment(state_.logon.gGraphUser).path("/events").segment(id);
        return url;
    }
    // Reads the shared record, so it names the right event only once that event's fields have been
    // put there.
    std::string title() const {
        const std::string text(record::text(request_.record->Fields.Title));
        return text.empty() ? std::string("(no subject)") : text;
    }
    bool writeList();
    void readEvent(const std::string &id);
    void deleteIfMarked(const std::string &id);
    void expandSeries(const std::string &id);
    void logExceptions(const EventExceptions &found);

    EwsState &state_;
    EwsSettings &s_;
    const ConvertRequest &request_;
    const folder_info &folder_;
    // Taken once for each calendar, so its events are measured against the same moment however
    // long the run takes. The instance window and the exception reader get the same value.
    std::uint64_t startedTicks_;
    GraphCalendarChecks checks_;
    connector::FolderRun run_;
    connector::ItemLoop loop_;
    int seen_ = 0;          // delete mode: events looked at
    int expandedItems_ = 0; // /D179: occurrences handed to the writer
    int writerNumber_ = 0;  // /D179: the writer's running number
    // Set when the writer or the attachment step ends the folder during an expansion. loop_ does
    // not make those writes, so run() has to test this flag beside the loop's own state.
    bool expansionStopped_ = false;
};

// Returns false only when the list file cannot be created. A failed page, an unreadable page or a
// refused link ends the listing early but still returns true, and the ids written so far are
// converted.
bool GraphCalendarReader::writeList() {
    const std::string path = work(kEventListFile);
    removeFile(path);
    FileHandle list = openFile(path, "wb");
    if (!list)
        return false;
    std::string next = RequestUrl(graphBase(state_, "v1.0"))
                           .path("/users")
                           .segment(state_.logon.gGraphUser)
                           .path("/calendars")
                           .segment(folder_.FolderId)
                           .path("/events?$top=500&select=id")
                           .text();
    int written = 0;
    while (!next.empty()) {
        // Repeated before each page, since a long listing can outlast the token it began with.
        refreshTokenIfExpired(state_);
        GraphPage page = getGraphPage(state_, next);
        if (page.status != 200) {
            com_Log("QP Warning: unable to retrieve calendars, http error %d", page.status);
            break;
        }
        // Printed before the readability test, so the debug output also shows a page that is then
        // rejected.
        if (s_.calDebug || s_.dataDebug)
            printGraphPage(state_, page, "calendars");
        if (!page.unreadable().empty()) {
            com_Log("QP Warning: the event list of calendar %s cannot be read (%s); the %d events listed before are "
                    "read, the rest of the calendar is left out",
                    folder_.SortPath.c_str(), page.unreadable().c_str(), written);
            break;
        }
        const cJSON *event = nullptr;
        cJSON_ArrayForEach(event, page.value()) {
            std::string id;
            GetJsonMemberString(id, "id", kIdLineLimit, event);
            // The file holds one id per line: an id with a line break would come back as two, and
            // an empty one names no event.
            if (id.empty() || id.find_first_of("\r\n") != std::string::npos)
                continue;
            std::fprintf(list.get(), "%s\n", id.c_str());
            ++written;
        }
        next = page.nextLink;
        // The next address comes out of the server's answer, so it is requested only if
        // followableNextLink accepts it. An empty link is the normal end of the listing.
        if (!next.empty() && !followableNextLink(state_, next, "the events of " + folder_.SortPath))
            break;
    }
    // Buffered output can fail as late as the close, so success is tested here and not after each
    // fprintf.
    if (!closeWritten(list))
        com_Log("QP Warning: cannot write the event list %s; what it holds is read", path.c_str());
    return true;
}

// The three tests are independent, so one entry can give three warnings. None of them keeps
// readEvent from handing the entry to the loop.
void GraphCalendarReader::logExceptions(const EventExceptions &found) {
    if (found.untyped > 0)
        com_Log("QP Warning: calendar entry \"%s\": %d occurrences without a type or date in the server's answer are "
                "left out",
                title().c_str(), found.untyped);
    if (found.dropped > 0)
        com_Log("QP Warning: calendar entry \"%s\": %d changed or cancelled occurrences beyond the %d an entry holds "
                "are left out",
                title().c_str(), found.dropped, static_cast<int>(RecordBreakoutSlots));
    if (!found.read)
        com_Log("QP Warning: calendar entry \"%s\": its changed and cancelled occurrences could not all be read, it "
                "is written with %d of them",
                title().c_str(), found.changed + found.cancelled);
}

// /D179: the series as its occurrences that are not cancelled, each with
// its own start, end and UID (the series' digest and the occurrence's
// number, the same in every run, so a rerun finds them in the duplicate
// store); the series is reported once, with the last reason.
void GraphCalendarReader::expandSeries(const std::string &id) {
    MessageRecord &record = *request_.record;
    ItemFields &f = record.Fields;
    if (s_.lsub)
        com_Log("ExpandEvent for %s", title().c_str());
    // The digest is taken while the record still holds the series' own start, end and UID, which
    // the loop below overwrites. The earlier bytes are put back afterwards, so the duplicate check
    // of an occurrence does not start from a digest computed here for the series.
    unsigned char kept[sizeof f.ItemDigest];
    std::memcpy(kept, f.ItemDigest, sizeof kept);
    if (f.ItemDigest[0] == 0)
        (void)com_MsgIsDuplicate(&record, run_.workDir, DuplicateDigestOnly, kDuplicateFolder);
    char digest[2 * sizeof f.ItemDigest + 1] = "";
    // Each call writes two hex digits and a terminator, and the next call overwrites that
    // terminator: the bytes 0x0a and 0xff give "0aff". The extra byte in the buffer is for the
    // last one.
    for (std::size_t i = 0; i < sizeof f.ItemDigest; ++i)
        std::snprintf(digest + 2 * i, 3, "%02x", f.ItemDigest[i]);
    std::memcpy(f.ItemDigest, kept, sizeof kept);

    struct Occurrence {
        FILETIME start{}, end{};
    };
    // Collected in full before anything is written, so a listing that fails on a later page leaves
    // no half-written series.
    std::vector<Occurrence> occurrences;
    int untyped = 0;
    const int listed = listGraphInstances(
        state_, id, instanceWindow(f.StartDate, startedTicks_), "start,end,type,isCancelled", "expanded",
        [&](const cJSON *instance) {
            if (cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(instance, "isCancelled")))
                return;
            Occurrence occurrence;
            std::string start, end;
            GetJsonMemberString(start, "dateTime", 250, cJSON_GetObjectItemCaseSensitive(instance, "start"));
            GetJsonMemberString(end, "dateTime", 250, cJSON_GetObjectItemCaseSensitive(instance, "end"));
            // Only the start is required. An end that is missing or cannot be read does not remove
            // the occurrence, as the result of parsing it is ignored.
            if (start.empty() || !ParseXmlDate(start, occurrence.start, false)) {
                ++untyped;
                return;
            }
            (void)ParseXmlDate(end, occurrence.end, false);
            occurrences.push_back(occurrence);
        });
    if (listed != 200) {
        com_Log("QP Warning: unable to retrieve event expansion, http error %d", listed);
        com_Log("QP Warning: calendar entry \"%s\" was not converted: its occurrences cannot be read", title().c_str());
        (void)loop_.dropItem();
        return;
    }
    if (untyped > 0)
        com_Log("QP Warning: calendar entry \"%s\": %d occurrences without a start are left out", title().c_str(),
                untyped);
    (void)record::setText(f.AddressBookName, folder_.SortPath);
    f.ObjectType = ObjectCalendar;
    // The occurrences differ only in their times: the addresses are
    // translated once.
    checks_.translateAddresses(record);
    // Also the reason reported for a series whose list of occurrences turns out empty, as the loop
    // then never changes it.
    int reason = StatusWritten;
    int expanded = 0;
    for (std::size_t i = 0; i < occurrences.size() && !expansionStopped_; ++i) {
        f.StartDate = occurrences[i].start;
        f.EndDate = occurrences[i].end;
        char uid[64];
        // The number is the position in the list, not a count of those written, so duplicates
        // skipped in a rerun do not shift the numbers after them. The UID and times must be in the
        // record before isDuplicate looks at it.
        std::snprintf(uid, sizeof uid, "%s-%zu", digest, i + 1);
        (void)record::setText(f.UID, uid);
        if (checks_.isDuplicate(record, run_)) {
            reason = StatusDuplicate;
            continue;
        }
        // A result of -1 ends the whole calendar, not just this series: the flag set here also
        // stops the loop in run().
        if (checks_.prepareAttachments(record, run_) == -1) {
            reason = StatusNotWritten;
            expansionStopped_ = true;
            break;
        }
        // writerNumber_ runs on across the series of the calendar, while expanded starts again at
        // 0 for each.
        const int result = run_.writeMsg(&record, run_.writeText, run_.workDir, writerNumber_++);
        ++expandedItems_;
        ++expanded;
        if (result == WriteMsgStopFolder) {
            com_Log("QP Info: Abort transfer received from target system");
            expansionStopped_ = true;
            reason = StatusNotWritten;
        } else if (result == WriteMsgItemFailed) {
            reason = StatusNotWritten;
        } else {
            // Reached only when the writer reported neither a stop nor a failure, so an occurrence
            // that was not written is not recorded as migrated.
            checks_.recordMigrated(record, run_);
            reason = StatusWritten;
        }
    }
    com_Log("%d calendar entries expanded", expanded);
    (void)loop_.skipItem(reason);
}

// Once beginItem is called, each way out closes the item exactly once: dropItem on failure,
// finishItem for an ordinary entry, or the dropItem or skipItem inside expandSeries. A new early
// return has to do the same.
void GraphCalendarReader::readEvent(const std::string &id) {
    MessageRecord &record = *request_.record;
    loop_.beginItem();
    GraphPage page = getGraphPage(state_, eventUrl(id).text());
    if (page.status != 200) {
        com_Log("QP Warning: unable to obtain event, error %d", page.status);
        com_Log("QP Warning: event %s of calendar %s was not fetched, not converted", id.c_str(),
                folder_.SortPath.c_str());
        (void)loop_.dropItem();
        return;
    }
    // A status of 200 does not prove the body is JSON, and the parser below is handed the parsed
    // tree.
    if (!page.parsed()) {
        com_Log("QP Info: cannot parse info for event %s", id.c_str());
        com_Log("QP Warning: event %s of calendar %s is not JSON, not converted", id.c_str(), folder_.SortPath.c_str());
        (void)loop_.dropItem();
        return;
    }
    if (s_.calDebug || s_.dataDebug)
        printGraphPage(state_, page, "event");
    const GraphEventRead read = ParseGraphEvent(state_, page.json.get(), record, request_.workDir);
    if (!read.problem.empty()) {
        com_Log("QP Warning: event %s (\"%s\") of calendar %s cannot be converted: %s", id.c_str(), title().c_str(),
                folder_.SortPath.c_str(), read.problem.c_str());
        (void)loop_.dropItem();
        return;
    }
    const std::string eventId = read.id.empty() ? id : read.id;
    // Branches off before the pattern and its exceptions are read: the instance listing already
    // gives changed occurrences with their actual times.
    if (read.recurrence && s_.d179) {
        expandSeries(eventId);
        return;
    }
    // Exceptions are read only after the pattern was accepted into the record; otherwise the entry
    // goes on without them.
    if (read.recurrence && ParseGraphRecurrence(record, read.recurrence))
        logExceptions(ReadGraphEventExceptions(state_, record, eventId, startedTicks_));
    if (read.hasAttachments)
        (void)ReadGraphEventAttachments(state_, record, eventId, folder_.FolderId, request_.workDir);
    if (s_.lsub) {
        char date[64] = "";
        (void)com_FormatFILETIME(record.Fields.StartDate, date);
        com_Log("Calendar event=%s, start=%s, recurrence type=%d", record::text(record.Fields.Title).data(), date,
                static_cast<int>(record.Fields.RecurType));
    }
    (void)record::setText(record.Fields.AddressBookName, folder_.SortPath);
    record.Fields.ObjectType = ObjectCalendar;
    (void)loop_.finishItem();
    // Only the message is added here; run() ends the calendar by testing loop_.stopped().
    if (loop_.lastWriteResult() == WriteMsgStopFolder)
        com_Log("QP Info: Abort transfer received from target system");
}

// Delete mode: every event is reported when it was looked at; one that
// carries the migrated marker (letter case counting) is deleted and
// reported once more.
void GraphCalendarReader::deleteIfMarked(const std::string &id) {
    loop_.beginItem();
    // Graph returns extended properties only when they are expanded, and the filter asks for the
    // marker alone. The text is appended to a finished address, so its spaces are already written
    // as %20.
    GraphPage page = getGraphPage(state_, eventUrl(id).text() +
                                              "?select=subject,SingleValueExtendedProperties&$expand="
                                              "singleValueExtendedProperties($filter=id%20eq%20'String%200x3004')");
    if (page.status >= 300 || !page.parsed()) {
        if (page.status < 300)
            com_Log("QP Info: cannot parse info for event %s", id.c_str());
        loop_.abandonItem();
        return;
    }
    // Counted once per event, although a marked one is reported twice: ten events with three
    // marked give 10 here and thirteen reports.
    ++seen_;
    std::string subject, marker;
    GetJsonMemberString(subject, "subject", kSubjectLimit, page.json.get());
    const cJSON *property = nullptr;
    // cJSON_ArrayForEach makes no pass over a null array, so an event without the property leaves
    // marker empty and is not deleted.
    cJSON_ArrayForEach(property, cJSON_GetObjectItemCaseSensitive(page.json.get(), "singleValueExtendedProperties")) {
        std::string propertyId;
        GetJsonMemberString(propertyId, "id", kMarkerLimit, property);
        if (propertyId == kMarkerPropertyId)
            GetJsonMemberString(marker, "value", kMarkerLimit, property);
    }
    (void)record::setText(request_.record->Fields.Title, subject);
    (void)loop_.skipItem(StatusWritten);
    // What decides on deletion: the text must equal the marker exactly, so an event with no
    // comment or another one is left on the server.
    if (marker != MigratedMarkerComment)
        return;
    const std::string answer = work(kDeleteAnswerFile);
    (void)DoPostGraph(state_, eventUrl(id).text(), "", answer, "DELETE");
    // HTTP answers a completed DELETE that returns no body with 204; another status is logged and
    // the run goes on.
    if (state_.transport.gHTTPResponse != kStatusDeleted)
        com_Log("QP Info: failed to delete event '%s', error=%d", subject.c_str(), state_.transport.gHTTPResponse);
    removeFile(answer);
    (void)record::setText(request_.record->Fields.Title, subject);
    (void)loop_.skipItem(StatusWritten);
}

ConvertOutcome GraphCalendarReader::run() {
    ConvertOutcome outcome;
    com_Log("Converting Graph calendar folder %s", folder_.SortPath.c_str());
    // The list is complete before the first event is touched, so deletions cannot shift pages
    // still to be fetched.
    if (!writeList()) {
        com_Log("QP Warning: cannot create the event list %s, calendar %s not converted", work(kEventListFile).c_str(),
                folder_.SortPath.c_str());
        return outcome;
    }
    if (FileHandle list = openFile(work(kEventListFile), "rb")) {
        std::string id;
        // Both stop conditions are tested before the next id is read. The two extra characters
        // leave room for a line end after an id of full length.
        while (!loop_.stopped() && !expansionStopped_ && readResponseLine(list.get(), kIdLineLimit + 2, id)) {
            if (id.empty())
                continue;
            refreshTokenIfExpired(state_);
            if (s_.deleteMsg)
                deleteIfMarked(id);
            else
                readEvent(id);
        }
    }
    // The handle was closed at the end of the block above; Windows commonly refuses to remove a
    // file that is still open.
    removeFile(work(kEventListFile));
    // The loop does not count what expandSeries hands to the writer itself, so the two are added:
    // 40 from the loop and 12 occurrences give 52.
    outcome.itemsOut = s_.deleteMsg ? seen_ : loop_.itemsOut() + expandedItems_;
    outcome.attachmentsOut = loop_.attachmentsOut();
    // The conditional applies to the whole chain of tests: any one of the three reports the folder
    // as aborted.
    outcome.result = loop_.stopAsked() || loop_.folderEnded() || expansionStopped_ ? ConvertFolderAborted : 0;
    // The total comes from the folder entry, not from the ids listed, so it can differ from
    // itemsOut.
    request_.record->Fields.FolderItemCount = folder_.TotalCount;
    return outcome;
}

} // namespace

ConvertOutcome ReadGraphCalendarFolder(EwsState &state, const ConvertRequest &request, const folder_info &folder) {
    GraphCalendarReader reader(state, request, folder);
    return reader.run();
}

} // namespace qp::ews
