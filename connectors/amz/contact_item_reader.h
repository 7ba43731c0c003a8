// ReadContactItem: one WorkMail contact or distribution list (a GetItem
// answer of AllProperties with a text body, in the stored line layout) as
// a contact record (EntryType 0) or as a list whose members are the
// record's recipients (EntryType 1; WorkMail gives them only inside the
// list's MIME content, list_members.h).
#pragma once

#include <string>

#include "connectors/amz/amz_state.h"
#include "qp/message_record.h"

namespace qp::amz {

// What reading one contact or list came to.
struct ContactItemRead {
    int result = 0;                // 1 converted; 0 not (see ReadContactItem)
    bool noDisplayName = false;    // a contact without a display name: not converted
    bool attachmentFailed = false; // a GetAttachment failed: the contact is not to be written
};

// Reads the GetItem answer `path` into `record` (which the caller reset).
// An item of class "IPM.DistList" (exactly) is a list: its DisplayName as
// Title, its members as recipients of type 3. Any other item is a contact:
// names, e-mail addresses 1 to 3, company, business and home address,
// phones, assistant, web page, department, job title, manager, body and
// attachments (into `workDir`); it needs a display name (result 0
// without). Result 0 too when the answer cannot be opened or read.
ContactItemRead ReadContactItem(AmzState &state, const std::string &path, MessageRecord &record,
                                const std::string &workDir);

} // namespace qp::amz
