// The settings of this connector's copy of the message builder.
#include "connectors/mapi/mime_writer_settings.h"

namespace qp::exh {

// Overwrites the builder options it names without looking at their old values, so nothing an
// earlier caller set in them carries over. Three follow switches and the rest are fixed, except
// the zone text.
void applyMimeWriterSettings(const ExhState &state, toolkit::ToolkitSettings &settings) {
    const ExhSwitches &s = state.switches;
    settings.GroupRecipients = s.d110;
    settings.ReuseHeaderPart = s.d68;
    settings.DigestMessageId = s.dedup;
    settings.RawMessageCopy = 0;
    settings.KeepHeaderPart = false;
    settings.HeadersOnly = false;
    settings.HtmlAsBase64 = false;
    settings.TextWithHtml = false;
    settings.HeaderBlockMode = false;
    settings.PlainAddresses = false;
    settings.LeaveOutAttachments = false;
    settings.PlaceholderAddress.clear();
    settings.ForcedCharset.clear();
    settings.Base64LineBreaks = true;
    settings.Base64LfOnly = false;
    // Read at the time of the call, so the session must hold its zone text by then.
    settings.ZoneText = state.session.utcOffsetText;
}

} // namespace qp::exh
