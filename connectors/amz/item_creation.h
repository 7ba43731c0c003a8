// The one CreateItem of a contact, distribution list or task: the request
// file sent, asked again after 2, 3, 4 ... seconds (/D261 times) while the
// server answers a status the writer retries, and the answer read for the
// new item's id and change key. Also the attachment parts added to the
// item once it exists.
#pragma once

#include <functional>
#include <string>

#include "connectors/amz/amz_state.h"
#include "qp/message_record.h"

namespace qp::amz {

struct ItemCreation {
    std::string requestPath, answerPath;
    std::string attributes; // the CreateItem attributes
    std::string name;       // names the item in the retry line (XML-escaped, as sent)
    std::string retryLine;  // "QP Info: retrying contact" ... ; " (name)" follows
    bool only500 = false;   // retried on 500 alone, else on 500 and above
    // Called before each retry; false when the request could not be made anew.
    std::function<bool()> beforeRetry;
    // Called after each attempt, the answer file still in place.
    std::function<void()> afterAttempt;
};

struct ItemCreated {
    bool answered = false;     // the server answered 200
    int status = 0;            // the HTTP status of the last answer
    std::string id, changeKey; // the new item's, "" when the answer named none
    std::string code;          // the answer's first response code ("" when refused)
};

// Sends the request file; the answer is read and removed, and so is the
// request file when the server answered 200 (it stays when refused, for
// the /CONDEBUG copy and a look).
ItemCreated CreateItemWithRetries(AmzState &state, const ItemCreation &creation);

// Every part of kind PartAttachment, added with AttachFileToItem (its
// part file in `workDir`, name and content id). A refused attachment is
// logged by AttachFileToItem; the item stays written.
void AttachItemParts(AmzState &state, const MessageRecord &record, const std::string &workDir, const std::string &id,
                     const std::string &changeKey);

} // namespace qp::amz
