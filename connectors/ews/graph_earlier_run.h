// A note an earlier run left for the Graph item about to be created (the
// graph_message_journal.h note of a message, a calendar entry, a contact or
// a To Do task), settled by the server's word before anything is sent: a
// noted item whose create was never answered is looked up, and one whose
// create was answered (its id in the note) was caught while the steps
// after its create ran, so it is deleted and made again whole.
#pragma once

#include <functional>
#include <string>

#include "connectors/ews/ews_state.h"
#include "connectors/ews/graph_message_journal.h"
#include "connectors/ews/stored_item_lookup.h"

namespace qp::ews {

struct GraphEarlierRun {
    std::string what;             // names the item in log lines: "message \"Hello\""
    std::string where;            // "the target folder"
    std::string leftBehind;       // how an answered item was left: "left unfinished"
    std::string deleteAnswerPath; // the answer file of its DELETE
    // The URL of the created item `id`; empty when nothing follows the
    // create, so that an answered create is the whole item.
    std::function<std::string(const std::string &id)> itemUrl;
    // Whether the target holds the item; `id` receives its id.
    std::function<StoredItem(std::string &id)> lookUp;
};

enum class EarlierRunVerdict {
    Create,   // no note for this item, its item is not stored, or the unfinished one was removed
    Stored,   // the earlier run stored it (`id`): it is not created again
    Unsettled // it can neither be looked up nor removed: not created now, and the note stays
};

struct EarlierRunSettled {
    EarlierRunVerdict verdict = EarlierRunVerdict::Create;
    std::string id; // with Stored
};

// Reads the note at `notePath` ("" for none) and, when it names the item
// `note` names, settles it as the log lines say. A note there of another
// item is set aside first (setAsideNotePath: its outcome is still open, and
// the job's note is about to name this item), and this item's own note is
// looked for where it would have been set aside; that one is removed once
// settled.
EarlierRunSettled SettleGraphEarlierRun(EwsState &state, const std::string &notePath, const GraphMessageNote &note,
                                        const GraphEarlierRun &earlier);

// The same for a writer that takes a stored item on itself: true when the
// item is to be created (again); false when it is settled (`id` set to the
// stored item's) or cannot be (`id` untouched).
bool CreateAfterEarlierRun(EwsState &state, const std::string &notePath, const GraphMessageNote &note,
                           const GraphEarlierRun &earlier, std::string &id);

} // namespace qp::ews
