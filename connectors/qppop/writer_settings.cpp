// The message builder's settings in the mail-file store connector.
#include "connectors/qppop/writer_settings.h"

namespace qp::qppop {

// The separator of this connector's mail files, which the builder escapes.
inline constexpr const char *kMessageDelimiter = "From -";

void applyBuilderSettings(const StoreState &state, toolkit::ToolkitSettings &settings) {
    const StoreSwitches &s = state.switches;
    settings.MessageSeparator = kMessageDelimiter;
    settings.RawMessageCopy = s.D81 ? 1 : 0;
    settings.GroupRecipients = s.D110;
    settings.PlainAddresses = s.NDCI;
    settings.ReuseHeaderPart = s.D68;
    settings.KeepHeaderPart = s.EIH;
    settings.HeaderBlockMode = s.D204;
    settings.DigestMessageId = s.DEDUP;
    settings.HeadersOnly = s.D74;
    settings.TextWithHtml = s.D169;
    settings.ZoneText = state.LocalOffsetText;
    settings.PlaceholderAddress.clear();
    settings.ForcedCharset.clear();
    settings.HtmlAsBase64 = false;
    settings.Base64LineBreaks = true;
    settings.Base64LfOnly = false;
    settings.SourceIsUtf8 = s.UTF8;
    settings.IcsInputCp850 = s.CP850;
    settings.AttachmentFolder = state.AttachmentDirectory;
    settings.LocalBias = state.LocalBias;
    settings.LocalDaylightBias = state.DstOffset;
}

} // namespace qp::qppop
