// What the Graph contact and task readers share: the id list of a folder
// written into a work file from every page of a Graph listing, and the
// item checks of a folder without dates, filter or skip-subjects list.
#pragma once

#include <string>

#include "connectors/ews/ews_state.h"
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
