// What the Graph contact and task readers share: the id list of a folder
// written into a work file from every page of a Graph listing and read
// back item by item, the item checks of a folder without dates, filter or
// skip-subjects list, and the folder's outcome.
#pragma once

#include <functional>
#include <string>

#include "connectors/ews/ews_state.h"
#include "connectors/ews/folder_table.h"
#include "connectors/ews/mail_reader.h"
#include "connectors/kit/item_loop.h"

namespace qp::ews {

// How one listing is asked and told about.
struct GraphListing {
    std::string firstUrl;    // the first page
    std::string path;        // the work file, one "id" a line
    const char *failureText; // logged, then a blank and the status, when a page fails
    const char *debugStem;   // the debug copies' name ("contacts" gives contacts1.js, ...)
    bool debug = false;      // whether pages are copied to the debug folder
    std::string what;        // "the contacts of Contacts", for the log
};

// Writes the "id" of every element of every page into the work file.
// Returns false when the file cannot be created; a page that fails, or
// cannot be read, ends the listing with a log line and keeps what was
// listed before.
bool WriteGraphItemList(EwsState &state, const GraphListing &listing);

// Hands each id of the list `path` to `readItem` until the loop stops, the
// sign-in renewed first where it expired; blank lines are passed over and
// a list that cannot be opened reads as empty.
void ReadGraphItemList(EwsState &state, const std::string &path, const connector::ItemLoop &loop,
                       const std::function<void(const std::string &id)> &readItem);

// The folder's outcome: the items handed on (in delete mode the `seen`
// items looked at), the attachments, and ConvertFolderAborted when the
// loop was stopped or ended the folder; the record's FolderItemCount
// takes the folder's total.
ConvertOutcome GraphFolderOutcome(const connector::ItemLoop &loop, const ConvertRequest &request,
                                  const folder_info &folder, bool deleting, int seen);

// The checks of a contact folder or task list: no date test, no filter,
// no skip-subjects list; the duplicate test and everything after it as the
// kit's loop has them.
class GraphItemChecks : public connector::ItemChecks {
public:
    int dateCheck(MessageRecord &, int) override { return 1; }
    bool passesFilter(MessageRecord &, const connector::FolderRun &) override { return true; }
    bool skipsSubject(MessageRecord &) override { return false; }
};

// True when `text` holds `part`, letter case ignored (ASCII).
bool ContainsNoCase(const std::string &text, const std::string &part);

} // namespace qp::ews
