// WriteEwsTask.
#include "connectors/ews/task_writer.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/ascii.h"
#include "base/file_handle.h"
#include "base/html_text.h"
#include "connectors/ews/body_element.h"
#include "connectors/ews/bundle_journal.h"
#include "connectors/ews/distinguished_folders.h"
#include "connectors/ews/drive_link.h"
#include "connectors/ews/drive_upload.h"
#include "connectors/ews/ews_response_code.h"
#include "connectors/ews/item_attachment.h"
#include "connectors/ews/item_id_reader.h"
#include "connectors/ews/soap_request.h"
#include "connectors/ews/stored_item_lookup.h"
#include "connectors/ews/task_journal.h"
#include "platform/clock.h"
#include "platform/filetime.h"
#include "qp/com_log.h"
#include "qp/com_time.h"
#include "qp/migrated_marker.h"

namespace qp::ews {
namespace {

// Creates one task on the server and takes care not to create it twice. WriteEwsTask notes the
// task in the journal, lets TaskCreation::create send the CreateItem, then withdraws or keeps the
// note depending on whether the outcome is settled, and adds the attachments last. A lost answer,
// or a note from an earlier run, leads to a look-up by folder, title and dates before anything is
// sent. writeTaskRequest builds the XML for an attempt.
constexpr int kCreated = 1;
constexpr int kItemFailed = 1234;
// FILETIME counts in units of 100 nanoseconds.
constexpr std::uint64_t kTicksPerSecond = 10'000'000;

void removeFile(const std::string &path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

// XML text with the apostrophe escaped too.
std::string escaped(std::string_view text) {
    std::string out;
    for (char c : htmlEscaped(text)) {
        if (c == '\'')
            out += "&apos;";
        else
            out += c;
    }
    return out;
}

bool present(FILETIME date) { return com_DateIsNull(&date) == 0; }

// A date as the note and the look-up compare it: whole seconds, 0 absent.
std::uint64_t noteTicks(FILETIME date) {
    // The request carries dates in whole seconds, so the fraction has to go before a comparison:
    // 25,000,000 ticks become 20,000,000.
    return present(date) ? record::ticks(date) / kTicksPerSecond * kTicksPerSecond : 0;
}

const char *statusText(int status) {
    static constexpr const char *kWords[] = {"NotStarted", "InProgress", "Completed", "WaitingOnOthers", "Deferred"};
    // Status 2 gives "InProgress". A number outside 1 to 5 gives null, and the request then has no
    // Status element.
    return status >= 1 && status <= 5 ? kWords[status - 1] : nullptr;
}

// Each piece of the categories text split at ';' and ',', left-trimmed.
std::vector<std::string> categoryPieces(std::string_view text) {
    std::vector<std::string> pieces;
    std::size_t from = 0;
    // "Red; Blue,,Green" gives "Red", "Blue" and "Green": empty pieces are dropped, blanks at the
    // end of a piece are kept. from may equal the size after a final separator; the rest is then
    // empty and the loop ends.
    while (from <= text.size()) {
        const std::size_t cut = text.find_first_of(";,", from);
        std::string_view piece = text.substr(from, cut == std::string_view::npos ? std::string_view::npos : cut - from);
        while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t'))
            piece.remove_prefix(1);
        if (!piece.empty())
            pieces.emplace_back(piece);
        if (cut == std::string_view::npos)
            break;
        from = cut + 1;
    }
    return pieces;
}

// What one CreateItem of the task came to.
struct CreateOutcome {
    // The defaults describe a task that failed and is surely not stored, so create() can return
    // them unchanged for a refusal.
    int result = kItemFailed;
    bool settled = true; // false: the server may hold the task, nobody knows
    // Empty when the task was found by look-up or the answer named no item; WriteEwsTask then has
    // nothing to attach to.
    std::string id, changeKey;
};

class TaskCreation {
public:
    // Folder id, title and dates are copied at the start, so every attempt and look-up for this
    // task uses the same values, rounded just as in the journal note.
    TaskCreation(EwsState &state, MessageRecord &record, const std::string &workDir)
        : state_(state), s_(state.settings), record_(record), workDir_(workDir),
          folderId_(state.target.gTargetFolderId), title_(record::text(record.Fields.Title)),
          start_(noteTicks(record.Fields.StartDate)), due_(noteTicks(record.Fields.EndDate)) {}
    CreateOutcome create();
    StoredItem lookUp() { return FindStoredTask(state_, folderId_, title_, start_, due_); }

private:
    void debugCopy(const std::string &file, const char *kind, const char *line) {
        // Request and answer of one attempt share the number, since the counter moves once per
        // attempt, before the first copy.
        copyToDebugFolder(
            state_, file,
            state_.logon.gUserFilePrefix + "-" + kind + std::to_string(state_.taskWriter.debugCopies) + ".xml", line);
    }

    EwsState &state_;
    EwsSettings &s_;
    MessageRecord &record_;
    const std::string &workDir_;
    std::string folderId_, title_;
    std::uint64_t start_, due_;
};

CreateOutcome TaskCreation::create() {
    const std::string requestPath = workDir_ + "task-in.xml";
    const std::string answerPath = workDir_ + "task-out.xml";
    int &status = state_.transport.gHTTPResponse;
    // HTML is tried first. uncertain means that an earlier attempt may have stored the task, so
    // nothing is sent while it is set.
    bool html = true, uncertain = false;
    CreateOutcome outcome;
    // No end condition here: each way out is a return, and attempt counts the sends and the
    // fruitless look-ups together.
    for (int attempt = 0;; ++attempt) {
        if (uncertain) {
            const StoredItem found = lookUp();
            if (found == StoredItem::Found) {
                com_Log("QP Info: task \"%s\" is in the target folder already; it is not created again",
                        title_.c_str());
                return {kCreated, true, "", ""};
            }
            if (found == StoredItem::Unknown) {
                // The look-up itself is repeated while attempts remain. With MaxPostRetries 2 and
                // the answer lost at attempt 0, look-ups follow at 1, 2 and 3, and the third gives
                // up with settled false.
                if (attempt > s_.MaxPostRetries) {
                    com_Log("QP Warning: task \"%s\" may or may not be in the target folder: its answer was lost "
                            "and it could not be looked up",
                            title_.c_str());
                    return {kItemFailed, false, "", ""};
                }
                platform::clock().sleepMilliseconds(static_cast<std::uint32_t>(s_.SleepSeconds) * 1000U);
                continue;
            }
            // The look-up answered that the task is not there, so sending it again makes no
            // duplicate.
            uncertain = false;
        }
        // Written anew for each attempt, because the body may have changed from HTML to text.
        // Closing is part of the test, since buffered data may fail to reach the disk only then.
        FileHandle request = openFile(requestPath, "wb");
        if (!request || !writeTaskRequest(request.get(), record_, folderId_, html, workDir_) ||
            !closeWritten(request)) {
            com_Log("QP Warning: unable to create task entry: cannot write %s", requestPath.c_str());
            removeFile(requestPath);
            return outcome;
        }
        ++state_.taskWriter.debugCopies;
        if (s_.calDebug)
            debugCopy(requestPath, "taskin", "debug: copied task input to ");
        // An answer left from the previous attempt must not be read as the reply to this one.
        removeFile(answerPath);
        const int answered = SoapRequest(state_, "CreateItem", "", "", answerPath, requestPath, title_);
        if (s_.calDebug)
            debugCopy(answerPath, "taskout", "debug: copied task output to ");
        std::string code;
        const bool coded = GetEwsResponseCode(answerPath, code) == 0 || !code.empty();
        if (answered && coded && code == "NoError") {
            FileHandle answer = openFile(answerPath, "rb");
            // The task exists even if its id cannot be read. The id is cleared, and the result is
            // still kCreated.
            if (answer && ReadNextItemId(answer.get(), outcome.id, outcome.changeKey, false) != 1)
                outcome.id.clear();
            answer.reset();
            removeFile(answerPath);
            removeFile(requestPath);
            outcome.result = kCreated;
            return outcome;
        }
        if (findNoCase(code, "ErrorSchema") != std::string::npos && html) {
            com_Log("QP Info: schema validation error, retrying task entry without HTML");
            html = false;
            // Cancels the loop's increment, so the change to plain text uses up no retry. It can
            // happen once, as html is false from then on.
            --attempt;
            continue;
        }
        // An answer without a response code (status 0: none came) may follow a
        // stored task: it is looked up before it goes again.
        const bool lost = !coded && (status == 0 || status == 100 || status == 200);
        // With MaxPostRetries 2 the attempts 0 and 1 may be repeated and attempt 2 is the last,
        // which makes three sends. An answered refusal with a code is not repeated.
        const bool retry = (lost || (!answered && status >= 500)) && attempt < s_.MaxPostRetries;
        if (lost) {
            uncertain = true;
            // When no retry is left, one last look-up decides. Found counts as created, NotFound
            // is a settled failure, and an unknown state returns settled false so that the note is
            // kept.
            if (!retry) {
                const StoredItem found = lookUp();
                if (found == StoredItem::Found)
                    return {kCreated, true, "", ""};
                com_Log("QP Warning: unable to create task entry");
                com_Log("QP Warning: task \"%s\": no answer to its CreateItem (HTTP %d)", title_.c_str(), status);
                return {kItemFailed, found == StoredItem::NotFound, "", ""};
            }
        }
        if (!retry) {
            com_Log("QP Warning: unable to create task entry");
            com_Log("QP Warning: task \"%s\" was refused: %s (HTTP %d)", title_.c_str(),
                    code.empty() ? "no response code" : code.c_str(), status);
            return outcome;
        }
        com_Log("QP Info: retrying task entry \"%s\" (HTTP %d, %s)", title_.c_str(), status,
                code.empty() ? "no answer" : code.c_str());
        platform::clock().sleepMilliseconds(static_cast<std::uint32_t>(s_.SleepSeconds) * 1000U);
    }
}

// Adds the parts after the create: an upload part goes to OneDrive and
// becomes a link attachment; every attachment part is added in turn.
void addAttachments(EwsState &state, MessageRecord &record, const std::string &workDir, const std::string &id,
                    std::string changeKey) {
    const std::string title(record::text(record.Fields.Title));
    bool first = true;
    // Bounded by the slot array as well as by PartCount, so a larger count cannot lead past the
    // end of Parts.
    for (int i = 0; i < record.Fields.PartCount && i < RecordPartSlots; ++i) {
        PartRecord *part = record.Parts[i];
        if (!part)
            continue;
        if (part->Kind == PartUpload) {
            std::string link;
            if (UploadToDrive(state, &record, i, link, workDir) == 1)
                ReplacePartWithDriveLink(state, &record, i, link, workDir);
        }
        // Tested after the upload on purpose: a part that has become a link attachment goes on,
        // while one whose upload failed is still PartUpload and is skipped.
        if (part->Kind != PartAttachment)
            continue;
        // Each attachment gives the task a new change key: the current one
        // is asked for before the next.
        if (!first) {
            const std::string answer = workDir + "task-out.xml";
            const std::string body = "<ItemShape>\n<t:BaseShape>IdOnly</t:BaseShape>\n</ItemShape>\n<ItemIds>\n"
                                     "<t:ItemId Id=\"" +
                                     htmlEscaped(id) + "\"/>\n</ItemIds>\n";
            std::string code, newId, newKey;
            // If the request or its code fails, the key at hand is kept and the attachment is
            // tried with it.
            if (SoapRequest(state, "GetItem", "", body, answer, "", "") == 1 && GetEwsResponseCode(answer, code) == 0) {
                FileHandle file = openFile(answer, "rb");
                if (file && ReadNextItemId(file.get(), newId, newKey, false) == 1)
                    changeKey = newKey;
            }
            removeFile(answer);
        }
        // Set before the attempt, so a failed attachment also makes the next one ask for the
        // current key.
        first = false;
        if (AddItemAttachment(state, record::partFileName(workDir, record.Fields.MessageNumber, i), part->Name,
                              part->ContentId, id, changeKey) != 1)
            com_Log("QP Warning: task \"%s\": attachment %s could not be added", title.c_str(), part->Name);
    }
}

bool hasAttachments(const MessageRecord &record) {
    for (int i = 0; i < record.Fields.PartCount && i < RecordPartSlots; ++i)
        if (record.Parts[i] && (record.Parts[i]->Kind == PartAttachment || record.Parts[i]->Kind == PartUpload))
            return true;
    return false;
}

} // namespace

// Fields are padded to two digits, except the year, so month 3 gives "03". The FILETIME is taken
// as UTC, as the closing Z says, and no time zone is applied.
std::string taskDateText(FILETIME date) {
    SYSTEMTIME st{};
    (void)platform::fileTimeToSystemTime(date, &st);
    char text[40];
    std::snprintf(text, sizeof text, "%d-%02d-%02dT%02d:%02d:%02dZ", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute,
                  st.wSecond);
    return text;
}

bool writeTaskRequest(std::FILE *out, const MessageRecord &record, const std::string &folderId, bool html,
                      const std::string &workDir) {
    const ItemFields &f = record.Fields;
    // The EWS schema fixes the order of the elements within a task. A new element has to go in at
    // its schema position, or the server answers with a schema error.
    std::string xml = "<SavedItemFolderId>\n<t:FolderId Id=\"" + htmlEscaped(folderId) +
                      "\"/>\n</SavedItemFolderId>\n<Items>\n<t:Task>\n<t:Subject>" + escaped(record::text(f.Title)) +
                      "</t:Subject>\n";
    if (f.Private != 0)
        xml += "<t:Sensitivity>Private</t:Sensitivity>\n";
    // Must reach the file before the body, because WriteBodyElement writes to out directly and not
    // through xml.
    if (std::fputs(xml.c_str(), out) < 0)
        return false;
    xml.clear();
    // The text part is the fallback both when HTML is switched off and when WriteBodyElement
    // returns 0 for the HTML part.
    if (!html || WriteBodyElement(out, &record, PartHtml, "HTML", false, workDir) == 0)
        (void)WriteBodyElement(out, &record, PartText, "Text", false, workDir);
    const std::vector<std::string> categories = categoryPieces(record::text(f.Categories));
    if (!categories.empty()) {
        xml += "<t:Categories>\n";
        for (const std::string &piece : categories)
            xml += "<t:String>" + escaped(piece) + "</t:String>\n";
        xml += "</t:Categories>\n";
    }
    xml += std::string("<t:Importance>") +
           (f.Importance == 2   ? "High"
            : f.Importance == 0 ? "Low"
                                : "Normal") +
           "</t:Importance>\n";
    if (present(f.ReminderTime) && f.ReminderSet != 0)
        xml += "<t:ReminderDueBy>" + taskDateText(f.ReminderTime) +
               "</t:ReminderDueBy>\n<t:ReminderIsSet>true</t:ReminderIsSet>\n";
    // ReadTaskItem reads this same property back, and its delete mode spares tasks without the
    // marker. Tag and text must therefore stay in step with the reader.
    xml += std::string("<t:ExtendedProperty>\n<t:ExtendedFieldURI PropertyTag=\"0x3004\" PropertyType=\"String\"/>\n"
                       "<t:Value>") +
           escaped(MigratedMarkerComment) + "</t:Value>\n</t:ExtendedProperty>\n";
    if (present(f.CompletedDate))
        xml += "<t:CompleteDate>" + taskDateText(f.CompletedDate) + "</t:CompleteDate>\n";
    if (present(f.EndDate))
        xml += "<t:DueDate>" + taskDateText(f.EndDate) + "</t:DueDate>\n";
    if (!record::text(f.OrganizerName).empty())
        xml += "<t:Owner>\n" + escaped(record::text(f.OrganizerName)) + "\n</t:Owner>\n";
    xml += "<t:PercentComplete>" + std::to_string(static_cast<int>(f.PercentComplete)) + "</t:PercentComplete>\n";
    if (present(f.StartDate))
        xml += "<t:StartDate>" + taskDateText(f.StartDate) + "</t:StartDate>\n";
    if (const char *word = statusText(f.TaskStatus))
        xml += std::string("<t:Status>") + word + "</t:Status>";
    xml += "</t:Task>\n</Items>\n";
    // ferror also catches write errors from the body, whose return value was not checked above.
    return std::fputs(xml.c_str(), out) >= 0 && !std::ferror(out);
}

int WriteEwsTask(EwsState &state, MessageRecord *record, const std::string &workDir) {
    TaskWriterValues &writer = state.taskWriter;
    const ItemFields &f = record->Fields;
    const std::string title(record::text(f.Title));
    // Without a job or work folder (a writer outside a job) nothing is noted.
    const std::string notePath = journalFolder(state).empty() ? std::string() : taskNotePath(state);
    // Built from the same folder, title and rounded dates as TaskCreation uses, so note and
    // look-up describe the same task.
    const TaskNote note =
        makeTaskNote(state.target.gTargetFolderId, noteTicks(f.StartDate), noteTicks(f.EndDate), title);
    // Read once and then kept in writer.earlier, because this run rewrites the file with its own
    // notes from here on.
    if (!writer.notesRead) {
        writer.earlier = readTaskNotes(notePath);
        writer.notesRead = true;
    }
    TaskCreation creation(state, *record, workDir);
    // A task an earlier run had in flight: the server's word first.
    if (auto noted = std::find(writer.earlier.begin(), writer.earlier.end(), note); noted != writer.earlier.end()) {
        const StoredItem found = creation.lookUp();
        // Creating it now could make a duplicate. The note stays in the list and in the file, so a
        // later run can ask again.
        if (found == StoredItem::Unknown) {
            com_Log("QP Warning: task \"%s\" was in flight when an earlier run ended and cannot be looked up; it is "
                    "not created now",
                    title.c_str());
            return kItemFailed;
        }
        // The server has given its answer, so the old note is done with, whether the task was
        // found or has to be created.
        writer.earlier.erase(noted);
        (void)writeTaskNotes(notePath, writer.earlier);
        if (found == StoredItem::Found) {
            com_Log("QP Info: task \"%s\" is in the target folder already (an earlier run created it); it is not "
                    "created again",
                    title.c_str());
            return kCreated;
        }
    }
    // The note must be on disk before the request goes out, or a kill in between would leave no
    // trace. It goes into a copy, so writer.earlier still holds just the unresolved tasks.
    std::vector<TaskNote> inFlight = writer.earlier;
    inFlight.push_back(note);
    (void)writeTaskNotes(notePath, inFlight);
    CreateOutcome outcome;
    {
        // The CreateItem goes out in one transport attempt: a lost answer is
        // looked up here before the task is sent again.
        struct SingleAttempt {
            TransportState &t;
            explicit SingleAttempt(TransportState &transport) : t(transport) { t.singleAttempt = true; }
            // The destructor resets the flag however the block is left, so later requests are not
            // held to one attempt.
            ~SingleAttempt() { t.singleAttempt = false; }
        } single(state.transport);
        outcome = creation.create();
    }
    // Writing the earlier list withdraws this task's note. An unsettled task joins that list
    // instead: later writes keep its note, and the same task met again in this run is looked up
    // first.
    if (outcome.settled)
        (void)writeTaskNotes(notePath, writer.earlier);
    else
        writer.earlier.push_back(note);
    // Comes after the note is settled, and a failed attachment only warns: the task stays
    // kCreated.
    if (outcome.result == kCreated && hasAttachments(*record)) {
        if (outcome.id.empty())
            com_Log("QP Warning: task \"%s\": the answer named no item, its attachments are not added", title.c_str());
        else
            addAttachments(state, *record, workDir, outcome.id, outcome.changeKey);
    }
    return outcome.result;
}

} // namespace qp::ews
