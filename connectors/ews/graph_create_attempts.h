// The attempts of one Graph create request (a message, a calendar entry, a
// contact, a To Do task) whose item must never be stored twice. The body
// goes from a file the transport reads without a way back, so libcurl
// never sends it a second time by itself; a lost answer (no answer, or a
// server error that may follow a stored item) is looked up before the next
// attempt, and a 429 waits and tries again. Each writer says in its own
// words what happens, through the callbacks.
#pragma once

#include <functional>
#include <string>

#include "connectors/ews/ews_state.h"
#include "connectors/ews/stored_item_lookup.h"

namespace qp::ews {

struct GraphCreateRequest {
    std::string url;        // the collection the POST goes to
    std::string bodyPath;   // the work file the body goes from (removed on every return)
    std::string answerPath; // the answer of the last attempt
    // Whether the target holds the item; `id` receives its id.
    std::function<StoredItem(std::string &id)> lookUp;
    // A lost answer's item found by the look-up before the next attempt.
    std::function<void()> foundAfterLostAnswer;
    // A lost answer whose item could not be looked up once the retries are
    // spent: it may or may not be stored.
    std::function<void()> lostAndUnknown;
    // Another attempt follows the answer `status` (a lost answer or 429).
    std::function<void(int status)> retrying;
    // Before each attempt; may be empty.
    std::function<void()> beforeAttempt;
};

enum class GraphCreateAnswer {
    Created,   // answered 201: the item's id is in the answer file
    Found,     // a lost answer's item was found stored: `id` holds its id
    Unknown,   // lost answers and no look-up that could tell (lostAndUnknown said so)
    Refused,   // the last answer was `status` and the item was not found stored
    NoBodyFile // the body could not be written (logged)
};

struct GraphCreateAttempts {
    GraphCreateAnswer answer = GraphCreateAnswer::NoBodyFile;
    int status = 0;               // the last create attempt's HTTP status (0: none answered)
    std::string id;               // with Found
    bool lastLostUnknown = false; // with Refused: the last answer was lost and its look-up failed
};

// Writes `json` into the body file and sends it, once per attempt, up to
// the /MAXPOSTRETRIES retries with the /SLEEP pause between them.
GraphCreateAttempts PostGraphCreate(EwsState &state, const GraphCreateRequest &request, const std::string &json);

} // namespace qp::ews
