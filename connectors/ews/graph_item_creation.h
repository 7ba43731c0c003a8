// The one create request of a Graph item that must never be stored twice
// (a contact, a To Do task): the item is noted in the job's folder (a
// graph_message_journal.h note: where it goes and what tells it apart)
// from before its POST until WriteMsg has its result. The body goes from a
// file the transport reads once, so libcurl cannot send it again by
// itself; an answer that never came (or a server error that may follow a
// stored item) is looked up before the next attempt, and a note a killed
// run left for the same item is settled the same way before anything is
// sent: the item found is counted created. A noted item whose create was
// answered (its id in the note) was caught while the steps after its
// create ran: it is deleted and made again whole.
#pragma once

#include <functional>
#include <string>

#include "connectors/ews/ews_state.h"
#include "connectors/ews/graph_message_journal.h"
#include "connectors/ews/stored_item_lookup.h"

namespace qp::ews {

struct GraphItemTarget {
    std::string what;          // names the item in log lines: "contact \"Ann Lee\""
    std::string where;         // "the target contact folder"
    std::string collectionUrl; // the POST's URL
    std::string answerPath;    // the create's answer file (left for the caller when refused)
    std::string bodyPath;      // the work file the body goes from
    std::string notePath;      // "" for no note (no job folder)
    GraphMessageNote note;     // what tells the item apart
    // Whether the target holds the item; `id` receives its id.
    std::function<StoredItem(std::string &id)> lookUp;
    // The URL of the created item `id` (to delete one left unfinished);
    // empty when nothing follows the create.
    std::function<std::string(const std::string &id)> itemUrl;
};

enum class GraphCreateOutcome {
    Created,  // id set (found stored, or answered 201)
    Refused,  // status says why; the answer is in answerPath for the caller
    Unsettled // it may or may not be stored and cannot be told: not sent again
};

struct GraphItemCreated {
    GraphCreateOutcome outcome = GraphCreateOutcome::Unsettled;
    int status = 0;
    std::string id;
    bool foundStored = false; // created by an earlier attempt or run, found by its look-up
};

class GraphItemCreation {
public:
    GraphItemCreation(EwsState &state, GraphItemTarget target) : state_(state), target_(std::move(target)) {}
    ~GraphItemCreation();
    GraphItemCreation(const GraphItemCreation &) = delete;
    GraphItemCreation &operator=(const GraphItemCreation &) = delete;

    // Settles an earlier run's note, then sends `json` as the create.
    GraphItemCreated create(const std::string &json);
    // Notes the created item's id before the steps after its create.
    void noteCreated(const std::string &id);

private:
    bool settleEarlierRun(GraphItemCreated &created);
    GraphItemCreated post(const std::string &json);

    EwsState &state_;
    GraphItemTarget target_;
    bool keepNote_ = false; // the outcome is unknown: a later run looks the item up first
};

} // namespace qp::ews
