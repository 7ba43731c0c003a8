// The settings of this connector's copy of the RFC-822 parser.
#include "connectors/mapi/parser_settings.h"

#include <algorithm>

namespace qp::exh {

// Puts the parser into a fixed state at logon and later adapts its recipient limit to a folder.
// applyParserSettings also resets that limit, so a folder's own limit has to be set after it.
void applyParserSettings(const ExhSwitches &switches, toolkit::ToolkitSettings &settings) {
    settings.KeepDeletedMessages = false;
    settings.SkipSpamMessages = false;
    settings.RawMessageCopy = 0;
    settings.DropCalendarParts = false;
    settings.DropBrokenHtml = false;
    settings.FindUuencodedText = false;
    settings.QpUmlautLatin1 = false;
    settings.KeepTextOutsideParts = false;
    settings.RecipientExclusionList = {};
    settings.HtmlMetaCharset = true;
    settings.NhsMode = switches.nhs;
    settings.LogSubjects = switches.lsub;
    settings.SubjectLogOnly = true;
    settings.HostItemNumber = 0;
    setParserRecipientLimit(settings, kDefaultRecipientLimit);
}

void setParserRecipientLimit(toolkit::ToolkitSettings &settings, int maxDList) {
    // A limit of 200 stays 200, 9000 is lowered to 5000, and 0 or -1 gives 5000.
    settings.RecipientLimit = maxDList > 0 ? std::min(maxDList, kDefaultRecipientLimit) : kDefaultRecipientLimit;
}

} // namespace qp::exh
