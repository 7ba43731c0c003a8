// The message builder's settings in the mail-file store connector.
#include "connectors/qppop/writer_settings.h"

namespace qp::qppop {

// The separator of this connector's mail files, which the builder escapes.
inline constexpr const char *kMessageDelimiter = "From -";

// Fixed values are assigned along with the switch-driven ones, so that those left in the settings
// object by earlier use do not carry over. Fields not assigned here keep what they had.
void applyBuilderSettings(const StoreState &state, toolkit::ToolkitSettings &settings) {
    const StoreSwitches &s = state.switches;
    settings.MessageSeparator = kMessageDelimiter;
    settings.RawMessageCopy = s.d81 ? 1 : 0;
    settings.GroupRecipients = s.d110;
    settings.PlainAddresses = s.ndci;
    settings.ReuseHeaderPart = s.d68;
    settings.KeepHeaderPart = s.eih;
    settings.HeaderBlockMode = s.d204;
    settings.DigestMessageId = s.dedup;
    settings.HeadersOnly = s.d74;
    settings.TextWithHtml = s.d169;
    settings.ZoneText = state.LocalOffsetText;
    // Emptied rather than skipped, since an earlier value would otherwise stay in force.
    settings.PlaceholderAddress.clear();
    settings.ForcedCharset.clear();
    settings.HtmlAsBase64 = false;
    settings.Base64LineBreaks = true;
    settings.Base64LfOnly = false;
    // ConvertVCF reads the field of this name after each card and, once it is true, keeps
    // CardsUtf8 on.
    settings.SourceIsUtf8 = s.utf8;
    settings.IcsInputCp850 = s.cp850;
    settings.AttachmentFolder = state.AttachmentDirectory;
    settings.LocalBias = state.LocalBias;
    settings.LocalDaylightBias = state.DstOffset;
}

} // namespace qp::qppop
