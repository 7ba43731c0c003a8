// The message list of a Gmail label folder, written into "labelids.tmp"
// (one "<message id>;<thread id>" line per message) by the first of three
// listings that applies: the history listing (/D280, the messages added
// since the folder's history id), the retry listing (/D328, the folder's
// block of the previous run's failed-items file) and the full listing
// (messages.list pages of the label, with the job's date query).
#pragma once

#include <cstdio>
#include <string>

#include "connectors/google/google_state.h"
#include "qp/connector.h"
#include "qp/message_record.h"

namespace qp::google {

struct MessageListing {
    GoogleState &state;
    GoogleFolder &folder;
    std::string listPath;                    // "labelids.tmp" in the work folder
    std::FILE *list = nullptr;               // open for writing
    MessageRecord *record = nullptr;         // for the keep-alive reports
    StatusCallback statusCallback = nullptr; // may be null
    int listed = 0;                          // lines of the retry and full listings
    bool fullListing = false;                // the full listing made the list
    bool stopAsked = false;                  // the runner asked to stop during the listing
    bool incomplete = false;                 // a page was given up: the list is partial
};

// The history listing: true when it completed (the list holds the messages
// added since the folder's history id, each once); false when a page was
// refused, and the list is then emptied for the listing that follows.
bool listHistory(MessageListing &listing);

// The retry listing: true when it applies (retry mode and the previous
// run's failed-items file readable), whether or not the file holds a block
// for the folder.
bool listFailedItems(MessageListing &listing);

// The full listing, page by page, until the last page, a page refused
// three times, a page that is not JSON, four answers without
// "resultSizeEstimate", or the runner's stop request.
void listAllMessages(MessageListing &listing);

} // namespace qp::google
