// ReplacePartWithDriveLink: an attachment that went to OneDrive becomes a
// small HTML attachment that links to the file, for the writers that carry
// the link as an attachment of their own (Graph mail, EWS calendar
// entries and tasks).
#pragma once

#include <string>

#include "connectors/ews/ews_state.h"
#include "qp/message_record.h"

namespace qp::ews {

// The HTML text that replaces the part: the link and the name, each
// escaped for HTML.
std::string driveLinkText(const std::string &link, const std::string &name);

// Rewrites part `partNumber`'s file ("PRT...TMP" in `workDir`) as that
// HTML text, then sets the part's size to the new file's, appends ".html"
// to its name (cutting the name, never the extension, to fit) and makes it
// an ordinary attachment. When the file cannot be written the part stays
// as it was and a "QP Warning:" says so.
void ReplacePartWithDriveLink(EwsState &state, MessageRecord *record, int partNumber, const std::string &link,
                              const std::string &workDir);

} // namespace qp::ews
