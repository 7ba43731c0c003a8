// GraphItemCreation.
#include "connectors/ews/graph_item_creation.h"

#include <filesystem>
#include <system_error>

#include "connectors/ews/graph_create_attempts.h"
#include "connectors/ews/graph_earlier_run.h"
#include "connectors/ews/graph_json.h"
#include "connectors/ews/http_transport.h"
#include "connectors/ews/json_member.h"
#include "qp/com_log.h"

namespace qp::ews {
namespace {

// Creates one Graph item so that a run that was cut short does not lead to a second copy. A note
// on disk is the memory between runs: create() first settles what an earlier run left, writes a
// fresh note, sends the item through post() and then adds the new id to the note. The destructor
// removes the note unless keepNote_ says that the item's fate is still open. The object must
// therefore live until the caller's steps after the create are done.
constexpr std::size_t kItemIdLimit = 1000;

// A file that is missing or cannot be removed is ignored, and nothing is thrown.
void removeFile(const std::string &path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

} // namespace

// If the process is killed this does not run, so the note stays on disk for the next run to
// settle.
GraphItemCreation::~GraphItemCreation() {
    if (!keepNote_ && !target_.notePath.empty())
        removeGraphMessageNote(target_.notePath);
}

// Writes a changed copy and leaves target_.note alone. A failed write is ignored, since the item
// already exists by then.
void GraphItemCreation::noteCreated(const std::string &id) {
    if (target_.notePath.empty())
        return;
    GraphMessageNote note = target_.note;
    note.createdId = id;
    (void)writeGraphMessageNote(target_.notePath, note);
}

// True when the item is to be created; false when the note settled it
// (`created` says how).
bool GraphItemCreation::settleEarlierRun(GraphItemCreated &created) {
    // The answer to a delete gets its own file name, so it cannot overwrite the answer of a
    // create.
    const GraphEarlierRun earlier{
        .what = target_.what,
        .where = target_.where,
        .leftBehind = "left unfinished",
        .deleteAnswerPath = target_.answerPath + ".delete",
        .itemUrl = target_.itemUrl,
        .lookUp = target_.lookUp,
    };
    const EarlierRunSettled settled = SettleGraphEarlierRun(state_, target_.notePath, target_.note, earlier);
    switch (settled.verdict) {
    case EarlierRunVerdict::Create: return true;
    // Reported like a fresh create, with status 201, although this run sent none. The last value,
    // true, is set only for items that were found rather than newly answered.
    case EarlierRunVerdict::Stored: created = {GraphCreateOutcome::Created, 201, settled.id, true}; return false;
    case EarlierRunVerdict::Unsettled:
        created.outcome = GraphCreateOutcome::Unsettled;
        // Keeps the destructor from removing the note, so a later run can try to settle the item
        // again.
        keepNote_ = true;
        return false;
    }
    return true;
}

GraphItemCreated GraphItemCreation::create(const std::string &json) {
    GraphItemCreated created;
    if (settleEarlierRun(created)) {
        // An id noted by an earlier run must not be taken for the id of the item about to be
        // created.
        GraphMessageNote fresh = target_.note;
        fresh.createdId.clear();
        // The note has to be on disk before the request goes out; otherwise a kill during the
        // request would leave no trace of it. If it cannot be written, nothing is sent.
        if (!target_.notePath.empty() && !writeGraphMessageNote(target_.notePath, fresh)) {
            created.outcome = GraphCreateOutcome::Unsettled;
            return created;
        }
        created = post(json);
    }
    // Found stored or answered, the item is whole only once the steps
    // after its create are done: a kill before then leaves its id noted.
    if (created.outcome == GraphCreateOutcome::Created && !created.id.empty() && target_.itemUrl)
        noteCreated(created.id);
    return created;
}

GraphItemCreated GraphItemCreation::post(const std::string &json) {
    // These pointers and the callbacks below refer to target_ and to locals of this method, so
    // `request` must not outlive the call.
    const char *what = target_.what.c_str();
    const char *where = target_.where.c_str();
    const GraphCreateRequest request{
        .url = target_.collectionUrl,
        .bodyPath = target_.bodyPath,
        .answerPath = target_.answerPath,
        .lookUp = target_.lookUp,
        .foundAfterLostAnswer = [&] { com_Log("QP Info: %s is in %s although its answer was lost", what, where); },
        .lostAndUnknown =
            [&] {
                com_Log("QP Warning: %s may or may not be in %s: its answer was lost and it could not be looked up",
                        what, where);
                // The note is the only hint that a copy may exist, so it has to outlast this
                // object.
                keepNote_ = true;
            },
        .retrying = [&](int status) { com_Log("QP Info: retrying %s, HTTP %d", what, status); },
    };
    const GraphCreateAttempts sent = PostGraphCreate(state_, request, json);
    GraphItemCreated created;
    switch (sent.answer) {
    case GraphCreateAnswer::Created: {
        created.outcome = GraphCreateOutcome::Created;
        created.status = 201;
        // If no id can be read the item still counts as created, but create() then has nothing to
        // note.
        CjsonPointer parsed = readJsonAnswer(target_.answerPath);
        GetJsonMemberString(created.id, "id", kItemIdLimit, parsed.get());
        removeFile(target_.answerPath);
        break;
    }
    case GraphCreateAnswer::Found:
        created = {GraphCreateOutcome::Created, 201, sent.id, true};
        removeFile(target_.answerPath);
        break;
    case GraphCreateAnswer::Refused:
        // The last attempt was refused, but an earlier one lost its answer and may have stored the
        // item. Calling this a refusal would be too sure, so it is treated as unknown: the warning
        // is logged and the note kept.
        if (sent.lastLostUnknown) {
            request.lostAndUnknown();
            created.status = sent.status;
            removeFile(target_.answerPath);
            break;
        }
        // The answer file is left in place here, unlike in the cases above.
        created.outcome = GraphCreateOutcome::Refused;
        created.status = sent.status;
        break;
    // `created` goes back with its initial values.
    case GraphCreateAnswer::Unknown:
    case GraphCreateAnswer::NoBodyFile: break;
    }
    return created;
}

} // namespace qp::ews
