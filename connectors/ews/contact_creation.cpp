// CreateContactItem.
#include "connectors/ews/contact_creation.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/file_handle.h"
#include "connectors/ews/bundle_journal.h"
#include "connectors/ews/contact_journal.h"
#include "connectors/ews/ews_response_code.h"
#include "connectors/ews/item_id_reader.h"
#include "connectors/ews/soap_request.h"
#include "platform/clock.h"
#include "qp/com_log.h"

namespace qp::ews {
namespace {

// The PSETID_Address property set of a list's properties.
constexpr const char *kAddressSet = "00062004-0000-0000-C000-000000000046";

// The error_code overload keeps a missing or locked file from throwing; callers go on either way.
void removeFile(const std::string &path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

// Three endings matter to CreateContactItem: created; not created but settled, so the note can go;
// and unsettled, where the note has to stay for a later look-up.
struct PostOutcome {
    ContactCreated created;
    bool settled = true; // false: the server may hold the item, nobody knows
};

// Sends one item and looks it up, with the same folder and conditions for both. It keeps
// references to the state and the request description, so both must outlive it.
class ContactPost {
public:
    ContactPost(EwsState &state, const ContactCreate &create)
        : state_(state), create_(create), folderId_(state.target.gTargetFolderId),
          conditions_(contactLookupConditions(create.form, create.subject, create.address)) {}
    // The fourth argument is true for the two forms that carry the own-item mark and false for
    // kListPropsForm, which has none.
    StoredItem lookUp() {
        return FindStoredContact(state_, folderId_, conditions_, create_.form != kListPropsForm, create_.name);
    }
    PostOutcome post();

private:
    void refused(const std::string &why) {
        com_Log("%s", create_.refusedLine.c_str());
        com_Log("QP Warning: %s was refused: %s (HTTP %d)", create_.name.c_str(), why.c_str(),
                state_.transport.gHTTPResponse);
    }

    EwsState &state_;
    const ContactCreate &create_;
    std::string folderId_;
    std::vector<LookupCondition> conditions_;
};

// Each pass sends at most once. A lost answer sets `uncertain`, and the next pass must then settle
// by look-up whether the item exists before it may send again.
PostOutcome ContactPost::post() {
    const EwsSettings &s = state_.settings;
    // A reference, so the tests below see the status of the latest request and not the one from
    // before the loop.
    const int &status = state_.transport.gHTTPResponse;
    bool uncertain = false;
    PostOutcome outcome;
    // This counts passes, not sends: a pass that ends in an unanswered look-up uses one up too.
    for (int attempt = 0;; ++attempt) {
        if (uncertain) {
            const StoredItem found = lookUp();
            if (found == StoredItem::Found) {
                com_Log("QP Info: %s is in the target folder already; it is not created again", create_.name.c_str());
                outcome.created.created = true;
                return outcome;
            }
            if (found == StoredItem::Unknown) {
                // With MaxPostRetries 3 and the answer to pass 0 lost, look-ups that stay Unknown
                // in passes 1 to 3 wait and try again; the one in pass 4 gives up and leaves the
                // item unsettled.
                if (attempt > s.MaxPostRetries) {
                    com_Log("QP Warning: %s may or may not be in the target folder: its answer was lost and it could "
                            "not be looked up",
                            create_.name.c_str());
                    outcome.settled = false;
                    return outcome;
                }
                platform::clock().sleepMilliseconds(static_cast<std::uint32_t>(s.SleepSeconds) * 1000U);
                continue;
            }
            // Only NotFound gets here, so sending again cannot make a second copy.
            uncertain = false;
        }
        // An answer left by an earlier attempt would otherwise be read as the answer to this one
        // if no new file is written.
        removeFile(create_.answerPath);
        const int answered = SoapRequest(state_, "CreateItem", create_.attributes, "", create_.answerPath,
                                         create_.requestPath, create_.subject);
        std::string code;
        // Either sign is enough: the reader reports success, or it left a code behind. Without a
        // code the server's verdict is unknown.
        const bool coded = GetEwsResponseCode(create_.answerPath, code) == 0 || !code.empty();
        const bool ok = answered && coded && code == "NoError";
        // Runs after each send, with false also when no code could be read. It has to come before
        // the files are removed below, since it may copy them.
        if (create_.afterAnswer)
            create_.afterAnswer(ok);
        if (ok) {
            FileHandle answer = openFile(create_.answerPath, "rb");
            // The item counts as created even when its id cannot be read, so callers must be ready
            // for an empty id.
            if (answer && ReadNextItemId(answer.get(), outcome.created.id, outcome.created.changeKey, false) != 1)
                outcome.created.id.clear();
            // Closes the answer first, because Windows does not remove a file that is still open
            // this way.
            answer.reset();
            removeFile(create_.answerPath);
            removeFile(create_.requestPath);
            outcome.created.created = true;
            return outcome;
        }
        // No response code (status 0: no answer came) may follow a stored
        // item: it is looked up before it goes again.
        const bool lost = !coded && (status == 0 || status == 100 || status == 200);
        // A response code is a verdict, so a coded refusal is final even with HTTP 500. Without a
        // code, a lost answer or a failed send with a status such as 503 is tried again while
        // attempts remain.
        const bool retry = (lost || (!answered && status >= 500 && !coded)) && attempt < s.MaxPostRetries;
        if (lost) {
            uncertain = true;
            if (!retry) {
                // No pass is left to do the look-up, so it happens here. If it stays Unknown, the
                // item is reported as not created but remains unsettled, which keeps its note.
                const StoredItem found = lookUp();
                if (found == StoredItem::Found) {
                    outcome.created.created = true;
                    return outcome;
                }
                refused("no answer to its CreateItem");
                outcome.settled = found == StoredItem::NotFound;
                return outcome;
            }
        }
        if (!retry) {
            refused(code.empty() ? "no response code" : code);
            return outcome;
        }
        com_Log("QP Info: retrying %s (HTTP %d, %s)", create_.name.c_str(), status,
                code.empty() ? "no answer" : code.c_str());
        platform::clock().sleepMilliseconds(static_cast<std::uint32_t>(s.SleepSeconds) * 1000U);
    }
}

} // namespace

// Empty texts give no condition, so a contact with both FileAs and address gets two, and one with
// neither gets none. The fields named here must be the ones the request of that form fills, or a
// stored item would not be found.
std::vector<LookupCondition> contactLookupConditions(const std::string &form, const std::string &subject,
                                                     const std::string &address) {
    std::vector<LookupCondition> conditions;
    if (form == kContactForm) {
        if (!subject.empty())
            conditions.emplace_back("<t:FieldURI FieldURI=\"contacts:FileAs\"/>", subject);
        if (!address.empty())
            conditions.emplace_back(
                "<t:IndexedFieldURI FieldURI=\"contacts:EmailAddress\" FieldIndex=\"EmailAddress1\"/>", address);
    } else if (form == kListMembersForm) {
        if (!subject.empty())
            conditions.emplace_back("<t:FieldURI FieldURI=\"item:Subject\"/>", subject);
    } else if (!subject.empty()) {
        conditions.emplace_back(std::string("<t:ExtendedFieldURI PropertySetId=\"") + kAddressSet +
                                    "\" PropertyId=\"32851\" PropertyType=\"String\"/>",
                                subject);
    }
    return conditions;
}

// The name is appended directly, so journalFolder has to end in a separator.
std::string contactNotePath(const EwsState &state) { return journalFolder(state) + "ews-contact.txt"; }

// Order matters: earlier notes are read, a noted item is looked up, the new note is written, the
// item is sent, and the note is dropped once the outcome is known.
ContactCreated CreateContactItem(EwsState &state, const ContactCreate &create) {
    ContactWriterValues &writer = state.contactWriter;
    // Without a job or work folder (a writer outside a job) nothing is noted.
    const std::string notePath = journalFolder(state).empty() ? std::string() : contactNotePath(state);
    // Folder, form, subject and address identify an item, so a later run recognises it only if all
    // four are the same again.
    const ContactNote note = makeContactNote(state.target.gTargetFolderId, create.form, create.subject, create.address);
    // Read once, before the first write below replaces the file; from then on writer.earlier is
    // the list to go by.
    if (!writer.notesRead) {
        writer.earlier = readContactNotes(notePath);
        writer.notesRead = true;
    }
    ContactPost posting(state, create);
    // An item an earlier run had in flight: the server's word first.
    if (auto noted = std::find(writer.earlier.begin(), writer.earlier.end(), note); noted != writer.earlier.end()) {
        const StoredItem found = posting.lookUp();
        // The note stays in the list, so the next call for this item asks the server again.
        // Creating it now could store it twice.
        if (found == StoredItem::Unknown) {
            com_Log("QP Warning: %s was in flight when an earlier run ended and cannot be looked up; it is not "
                    "created now",
                    create.name.c_str());
            return {};
        }
        // The server has answered, so the note is done with. After NotFound the code goes on and
        // creates the item like a new one.
        writer.earlier.erase(noted);
        (void)writeContactNotes(notePath, writer.earlier);
        if (found == StoredItem::Found) {
            com_Log("QP Info: %s is in the target folder already (an earlier run created it); it is not created again",
                    create.name.c_str());
            removeFile(create.requestPath);
            ContactCreated created;
            created.created = true;
            return created;
        }
    }
    // The file must name the item before the send: a run killed during post() leaves the note for
    // the next one. writer.earlier itself is not changed yet.
    std::vector<ContactNote> inFlight = writer.earlier;
    inFlight.push_back(note);
    (void)writeContactNotes(notePath, inFlight);
    PostOutcome outcome;
    {
        // The CreateItem goes out in one transport attempt: a lost answer is
        // looked up here before the item is sent again.
        struct SingleAttempt {
            // The destructor clears the flag on every way out of the block, an exception included,
            // so later requests get their normal transport retries back.
            TransportState &t;
            explicit SingleAttempt(TransportState &transport) : t(transport) { t.singleAttempt = true; }
            ~SingleAttempt() { t.singleAttempt = false; }
        } single(state.transport);
        outcome = posting.post();
    }
    // When settled, the file is rewritten without this item. Otherwise the file already holds the
    // note, and only the list in memory needs it, so that the next item's rewrite does not drop
    // it.
    if (outcome.settled)
        (void)writeContactNotes(notePath, writer.earlier);
    else
        writer.earlier.push_back(note);
    return outcome.created;
}

} // namespace qp::ews
