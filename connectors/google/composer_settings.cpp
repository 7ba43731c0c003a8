// The composer's settings.
#include "connectors/google/composer_settings.h"

#include "toolkit/toolkit_state.h"

namespace qp::google {

// Writes this connector's choices straight into the toolkit's own settings through a reference and
// returns nothing, so it has to run before the messages that should follow them are built. Four
// values come from the logon or the switches, the others are fixed.
void applyComposerSettings(const GoogleState &state) {
    const GoogleSwitches &s = state.switches;
    toolkit::ToolkitSettings &settings = toolkit::toolkitState().settings;
    settings.GroupRecipients = false;
    settings.KeepHeaderPart = false;
    settings.ReuseHeaderPart = false;
    settings.HeadersOnly = false;
    settings.TextWithHtml = false;
    settings.HtmlAsBase64 = false;
    settings.PlainAddresses = false;
    settings.ForcedCharset.clear();
    settings.Base64LfOnly = false;
    settings.Base64LineBreaks = true;
    settings.HeaderBlockMode = false;
    settings.PlaceholderAddress = state.logon.gFillMissingAddress ? kPlaceholderAddress : "";
    settings.RawMessageCopy = s.gD81 ? 1 : 0;
    settings.DigestMessageId = s.gDedup;
    settings.LeaveOutAttachments = !s.gD184;
}

} // namespace qp::google
