// WriteCals: the passes, the retries, the in-flight note and the steps
// after the create.
#include "connectors/ews/calendar_writer.h"

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "base/ascii.h"
#include "connectors/ews/attendee_add_back.h"
#include "connectors/ews/bundle_journal.h"
#include "connectors/ews/calendar_request.h"
#include "connectors/ews/distinguished_folders.h"
#include "connectors/ews/drive_link.h"
#include "connectors/ews/drive_upload.h"
#include "connectors/ews/ews_recurrence_writer.h"
#include "connectors/ews/ews_response_code.h"
#include "connectors/ews/item_attachment.h"
#include "connectors/ews/item_id_reader.h"
#include "connectors/ews/occurrence_updates.h"
#include "connectors/ews/soap_request.h"
#include "connectors/ews/stored_item_lookup.h"
#include "platform/clock.h"
#include "platform/filetime.h"
#include "platform/message_box.h"
#include "qp/com_log.h"

namespace qp::ews {

namespace {

// Also the result for an entry skipped under /D207, so the caller cannot tell a stored entry from
// a skipped one by it.
constexpr int kCreated = 1;
// The property searched for when the key has a global object id; it is compared with the Base64
// text in the key.
constexpr const char *kGlobalObjectIdUri =
    "<t:ExtendedFieldURI PropertySetId=\"6ED8DA90-450B-101B-98DA-00AA003F1305\" PropertyId=\"3\" "
    "PropertyType=\"Binary\"/>";

// A file that is not there is no error, so each way out can call this without checking first.
void removeFile(const std::string &path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

std::string timeText(const FILETIME &date) {
    SYSTEMTIME st{};
    (void)platform::fileTimeToSystemTime(date, &st);
    char text[64];
    std::snprintf(text, sizeof text, "%d-%02d-%02d %02d:%02d:%02d", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute,
                  st.wSecond);
    return text;
}

// Clears the entry's all-day zone context on every return.
struct ZoneContextGuard {
    // The logon outlives the entry, and requests made for other items would otherwise still carry
    // its zone.
    LogonValues &logon;
    ~ZoneContextGuard() {
        logon.gTimeZoneContext = false;
        logon.gEventZoneId.clear();
    }
};

void statusCall(EwsState &state, const char *text) {
    if (!state.logon.gStatusCallback)
        return;
    int out1 = 0, out2 = 0, stop = 0;
    // The callback gets a writable buffer, so the text is copied instead of passing the literal.
    std::string said(text);
    state.logon.gStatusCallback(nullptr, said.data(), 0, &out1, &out2, &stop);
}

void debugCopy(EwsState &state, const std::string &from, const char *stem, const char *what) {
    std::error_code ignored;
    const std::string folder = debugFolder(state);
    std::filesystem::create_directories(folder, ignored);
    // The number is the count of entries so far. It does not change during an entry's retries, so
    // each new attempt overwrites the copy of the one before.
    const std::string copy =
        folder + state.logon.gUserFilePrefix + stem + std::to_string(state.calendarWriter.gCalendarCount) + ".xml";
    std::filesystem::copy_file(from, copy, std::filesystem::copy_options::overwrite_existing, ignored);
    com_Log("debug: copied calendar %s to %s", what, copy.c_str());
}

// Asked only when no response code could be read. Even 200 counts as lost then: the server
// replied, but its reply does not say whether the entry was stored.
bool isLostAnswer(int status) { return status == 0 || status == 100 || status == 200; }

// The in-flight note of this entry.
struct EntryNote {
    // `identity` is empty for an entry without a global object id; `when` is the start and end as
    // written, joined by a blank.
    std::string folderId, identity, when, subject;
    JournalItem item() const {
        JournalItem item;
        item.messageId = identity;
        item.date = when;
        item.subject = subject;
        return item;
    }
};

EntryNote entryNote(const EwsState &state, const CalendarKey &key) {
    return {state.target.gTargetFolderId, key.globalObjectId, key.start + " " + key.end, key.subject};
}

bool writeNote(const EwsState &state, const EntryNote &note) {
    const std::string path = calendarNotePath(state);
    // Both steps must succeed, starting the index and adding the entry; WriteCals does not send
    // without the note.
    return startBundleIndex(path, note.folderId, "") && noteBundleItem(path, note.item());
}

// Whether the note a run left names this entry.
bool notedEarlier(const EwsState &state, const EntryNote &note) {
    BundleJournal journal;
    // A calendar note holds exactly one entry, so an index with any other number of items is not
    // taken as one.
    if (!readBundleIndex(calendarNotePath(state), journal) || journal.items.size() != 1)
        return false;
    const JournalItem &item = journal.items.front();
    // All four fields must agree. They are compared as they were written to the request, so the
    // test works only after the request has been built.
    return journal.folderId == note.folderId && item.messageId == note.identity && item.date == note.when &&
           item.subject == note.subject;
}

StoredItem lookUp(EwsState &state, const CalendarKey &key) {
    std::vector<LookupCondition> conditions;
    // The global object id is enough by itself. Without it, subject, start and end are handed over
    // together, since a subject alone may occur many times in a folder.
    if (!key.globalObjectId.empty()) {
        conditions.emplace_back(kGlobalObjectIdUri, key.globalObjectId);
    } else {
        conditions.emplace_back("<t:FieldURI FieldURI=\"item:Subject\"/>", key.subject);
        conditions.emplace_back("<t:FieldURI FieldURI=\"calendar:Start\"/>", key.start);
        conditions.emplace_back("<t:FieldURI FieldURI=\"calendar:End\"/>", key.end);
    }
    return FindStoredItemWhere(state, state.target.gTargetFolderId, conditions, key.subject,
                               "calendar entry \"" + key.subject + "\"");
}

// The steps after the create: the attachments, the parts still to come,
// the count.
int afterCreate(EwsState &state, MessageRecord *record, const CalendarFacts &facts, const std::string &responsePath,
                const std::string &workDir) {
    ItemFields &f = record->Fields;
    const std::string title(record::text(f.Title));
    std::string id, changeKey;
    bool idLine = false;
    // An empty path means there is no answer to read, as after a look-up or a faked send. The id
    // then stays empty and the loop over the parts is passed over.
    if (!responsePath.empty()) {
        if (std::FILE *answer = std::fopen(responsePath.c_str(), "rb")) {
            idLine = ReadNextItemId(answer, id, changeKey, false) == 1;
            // The file is closed before it is removed, because Windows does not normally delete a
            // file that is still open.
            std::fclose(answer);
        }
        removeFile(responsePath);
    }
    if (idLine && id.empty()) {
        com_Log("QP Warning: unable to add calendar item");
        return kCreated;
    }
    if (!id.empty()) {
        // PartCount may be larger than the slots, so both limits apply.
        for (int i = 0; i < f.PartCount && i < RecordMaxParts; ++i) {
            PartRecord *part = record->Parts[i];
            if (!part)
                continue;
            if (part->Kind == PartUpload) {
                std::string link;
                if (UploadToDrive(state, record, i, link, workDir))
                    ReplacePartWithDriveLink(state, record, i, link, workDir);
            }
            // The kind is tested afresh rather than in an else branch, so a part that became an
            // attachment while its drive link was put in is attached in the same turn.
            if (part->Kind == PartAttachment) {
                // The item's change key moves with each attachment; the
                // later ones go without it.
                if (AddItemAttachment(state, record::partFileName(workDir, f.MessageNumber, i),
                                      std::string(record::text(part->Name)), std::string(record::text(part->ContentId)),
                                      id, changeKey))
                    changeKey.clear();
            }
        }
    }
    // Needed only for a series with occurrences of its own. The change key may be empty here if an
    // attachment was added above.
    if (f.RecurType != 0 && f.BreakoutCount != 0)
        UpdateEwsOccurrences(state, record, workDir, id, changeKey);
    ++state.calendarWriter.gCalendarCount;
    // The request named only the rooms when there were any, so the people are still to come.
    // Without rooms they were already in the request.
    if (facts.attendees > 0 && facts.resources > 0)
        AddBackAttendees(state, record, workDir, id, changeKey);
    return kCreated;
}

int failed(EwsState &state) {
    // Failed entries count too, so the number in the debug copies moves on to the next entry.
    ++state.calendarWriter.gCalendarCount;
    return kCalendarFailed;
}

} // namespace

std::string calendarNotePath(const EwsState &state) { return journalFolder(state) + "ews-calendar.txt"; }

// The outer loop builds the request file, the inner one posts it. A change to the content, such as
// no HTML, a filter or a later end, goes back to the outer loop; a plain retry posts the same file
// again. Before each post a note is written to disk, and a run that finds a matching note asks the
// server before it sends.
int WriteCals(EwsState &state, MessageRecord *record, const std::string &workDir) {
    const EwsSettings &s = state.settings;
    ItemFields &f = record->Fields;
    ZoneContextGuard zoneGuard{state.logon};
    // The name must be filled before the request is built, since the look-up key takes the global
    // object id only when there is an organizer name.
    if (record::text(f.OrganizerName).empty() && !record::text(f.OrganizerAddress).empty())
        (void)record::setText(f.OrganizerName, std::string(record::text(f.OrganizerAddress)));
    const std::string title(record::text(f.Title));
    if (s.debug) {
        const FILETIME start = f.StartDate;
        com_Log("debug: at EWS WriteCals, event=%s, start=%s, AllDay=%d, Recur=%d, breakouts=%d", title.c_str(),
                timeText(start).c_str(), static_cast<int>(f.AllDay), static_cast<int>(f.RecurType),
                static_cast<int>(f.BreakoutCount));
        com_Log("debug: Organizer=%s <%s>, gEWSUser=%s", std::string(record::text(f.OrganizerName)).c_str(),
                std::string(record::text(f.OrganizerAddress)).c_str(), state.logon.gEWSUser.c_str());
    }
    CalendarFacts facts = calendarFacts(state, record);
    const std::uint64_t now = platform::clock().nowTicks();
    // Start and end are moved before the first request is built, so the file and the look-up key
    // both carry the new dates. A series that sends no invitations keeps its past start.
    if (s.d347 && f.RecurType != 0 && record::ticks(f.StartDate) < now && facts.invitationMode == "SendOnlyToAll") {
        f.StartDate = MoveToCurrentWeek(f.StartDate);
        f.EndDate = MoveToCurrentWeek(f.EndDate);
        com_Log("Setting start date to today for this recurring entry that is getting invitations");
    }

    // The names are fixed, so two entries must not be written in the same work folder at the same
    // time.
    const std::string requestPath = workDir + "cal-in.xml";
    const std::string responsePath = workDir + "cal-out.xml";
    CalendarPass pass;
    int schemaRefusals = 0;
    // Counted over all passes: building the request anew does not give the entry fresh retries.
    int httpRetries = 0;
    // The note of an earlier run is looked at only once, before this run's first note replaces it.
    bool lookUpFirst = true;
    // One CreateItem attempt per post: a lost answer is looked up here
    // before the entry goes again.
    struct SingleAttempt {
        TransportState &t;
        explicit SingleAttempt(TransportState &transport) : t(transport) { t.singleAttempt = true; }
        // Resets the flag on each return, so that other requests get the transport's own retries
        // again.
        ~SingleAttempt() { t.singleAttempt = false; }
    } single(state.transport);

    for (;;) {
        CalendarKey key;
        const CalendarRequest written = WriteCalendarRequest(state, record, facts, pass, requestPath, workDir, &key);
        // Cleared right after the first build, so no later pass adds the attendee list to the body
        // again.
        pass.first = false;
        if (written == CalendarRequest::NoFile) {
            removeFile(requestPath);
            com_Log("QP Warning: calendar entry \"%s\" is not written: its request file cannot be made", title.c_str());
            return kCalendarFailed;
        }
        // Nothing has been sent and no note written, so removing the file is all there is to do.
        if (written == CalendarRequest::Skipped) {
            removeFile(requestPath);
            return kCreated;
        }
        // The box holds the run while the file can be edited by hand. Nothing is posted, and the
        // entry goes on as created, without an id.
        if (s.fakeEws) {
            (void)platform::messageBoxes().show(requestPath, "Modify or replace calendar input file",
                                                platform::MessageBoxButton::Ok);
            return afterCreate(state, record, facts, "", workDir);
        }
        if (s.calDebug)
            debugCopy(state, requestPath, "-calin", "input");
        // The change still takes effect although the file is already built, because the invitation
        // mode is sent as an attribute beside it.
        if (s.d347 && f.RecurType == 0 && record::ticks(f.StartDate) < now) {
            facts.invitationMode = "SendToNone";
            com_Log("Not sending invitations for this event since it is in the past");
        }
        const EntryNote note = entryNote(state, key);
        if (lookUpFirst) {
            lookUpFirst = false;
            // Without this test, a run that broke off between the post and its answer would lead
            // to a second copy of the entry.
            if (notedEarlier(state, note)) {
                const StoredItem found = lookUp(state, key);
                if (found == StoredItem::Found) {
                    com_Log("QP Info: calendar entry \"%s\" was stored by an earlier run; it is not sent again",
                            title.c_str());
                    removeFile(calendarNotePath(state));
                    removeFile(requestPath);
                    return afterCreate(state, record, facts, "", workDir);
                }
                // The note is left in place, so a later run can ask again. When the server reports
                // the entry as not there, the code goes on and sends it.
                if (found == StoredItem::Unknown) {
                    com_Log("QP Warning: calendar entry \"%s\" may or may not be in the target folder: an earlier run "
                            "sent it and it could not be looked up",
                            title.c_str());
                    removeFile(requestPath);
                    return failed(state);
                }
            }
        }
        bool nextPass = false;
        while (!nextPass) {
            // Without a note a break during the post would leave no trace, so the entry is given
            // up rather than sent.
            if (!writeNote(state, note)) {
                removeFile(requestPath);
                return failed(state);
            }
            const std::string attributes = "SendMeetingInvitations=\"" + facts.invitationMode + "\"";
            const int answered = SoapRequest(state, "CreateItem", attributes, "", responsePath, requestPath, title);
            // Taken at once, because the look-up below makes requests of its own over the same
            // transport.
            const int status = state.transport.gHTTPResponse;
            if (s.calDebug)
                debugCopy(state, responsePath, "-calres", "result");
            std::string code;
            (void)GetEwsResponseCode(responsePath, code);
            if (answered && !code.empty()) {
                // The server has given its verdict, so there is nothing left for a later run to
                // look up.
                removeFile(calendarNotePath(state));
                if (equalsNoCase(code, "NoError")) {
                    removeFile(requestPath);
                    return afterCreate(state, record, facts, responsePath, workDir);
                }
                // This is tried once only. If the same code comes back with the later end, the
                // entry fails with the warnings below.
                if (equalsNoCase(code, "ErrorRecurrenceHasNoOccurrence") && !pass.laterEnd) {
                    com_Log("QP Info: received error %s, retrying with different end time", code.c_str());
                    pass.laterEnd = true;
                    nextPass = true;
                    continue;
                }
                com_Log("QP Warning: unable to create event, response=%s, http error %d", code.c_str(), status);
                com_Log("QP Warning: calendar entry \"%s\" is not written", title.c_str());
                removeFile(requestPath);
                removeFile(responsePath);
                return failed(state);
            }
            if (code.empty() && isLostAnswer(status)) {
                // The entry may be stored: the server's word decides.
                const StoredItem found = lookUp(state, key);
                if (found == StoredItem::Found) {
                    removeFile(calendarNotePath(state));
                    removeFile(requestPath);
                    removeFile(responsePath);
                    com_Log("QP Info: calendar entry \"%s\" is in the target folder although its answer was lost",
                            title.c_str());
                    return afterCreate(state, record, facts, "", workDir);
                }
                // The note stays here as well, and sending again is ruled out because it could
                // store the entry twice.
                if (found == StoredItem::Unknown) {
                    com_Log("QP Warning: calendar entry \"%s\" may or may not be in the target folder: its answer "
                            "was lost and it could not be looked up",
                            title.c_str());
                    removeFile(requestPath);
                    removeFile(responsePath);
                    return failed(state);
                }
            }
            // From here on the entry is taken as not stored. The note goes, and the loop writes a
            // new one before the next post.
            removeFile(calendarNotePath(state));
            removeFile(responsePath);
            const bool schema = findNoCase(code, "ErrorSchema") != std::string::npos;
            // The first schema refusal drops the HTML, the second adds the character filter with
            // HTML still off, and the third raises the count to 3 and ends in the failure below.
            // The counter moves only for schema errors.
            if (schema && ++schemaRefusals < 3) {
                if (schemaRefusals == 1) {
                    com_Log("QP Info: schema validation error, retrying calendar entry without HTML");
                    pass.html = false;
                } else {
                    com_Log("QP Info: schema validation error, retrying calendar entry with character filter");
                    pass.filter = true;
                }
                nextPass = true;
                continue;
            }
            // A lost answer gets this far only when the look-up did not find the entry, so posting
            // it again makes no duplicate.
            const bool lost = code.empty() && isLostAnswer(status);
            // Gives up when another try would not help or none is left. A 404 ends here at once, a
            // 503 is tried again, and so is a 200 without a code, until MaxPostRetries is used up.
            // Time zone errors are not retried, whatever the status.
            if (schema || (status < 500 && !lost) || httpRetries >= s.MaxPostRetries ||
                findNoCase(code, "ErrorTimeZone") != std::string::npos) {
                com_Log("QP Warning: unable to create calendar event, HTTP Response %d (%s)", status, code.c_str());
                com_Log("QP Warning: calendar entry \"%s\" is not written", title.c_str());
                removeFile(requestPath);
                return failed(state);
            }
            ++httpRetries;
            com_Log("QP Info: HTTP response %d (%s), retrying event", status, code.c_str());
            // Reported before the wait, so the caller hears from the writer ahead of a pause that
            // may be long.
            statusCall(state, "keepalive");
            // The wait grows with each retry: with SleepSeconds at 10 it is 10, 20, then 30
            // seconds.
            platform::clock().sleepMilliseconds(static_cast<std::uint32_t>(httpRetries) *
                                                static_cast<std::uint32_t>(s.SleepSeconds) * 1000U);
        }
    }
}

} // namespace qp::ews
