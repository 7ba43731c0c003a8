// The settings of this connector's copy of the RFC-822 parser. The parser
// reads the message-file attachments of MAPI items (an S/MIME "smime.p7m"
// in its clear form, or a MIME message sent as an unnamed multipart
// attachment), never whole mailboxes, so every option other connectors
// turn on by switch stays off here: spam and deleted-message tests, the
// exclusion list and "#R" lines, raw copies, dropped calendar parts and
// broken HTML, the uuencode search, German quoted-printable letters and
// text outside MIME parts. HTML parts always take the charset of their
// META line. /LSUB logs each subject without the skip-subjects test.
#pragma once

#include "connectors/mapi/exh_state.h"
#include "toolkit/toolkit_settings.h"

namespace qp::exh {

// The recipient limit before the first folder sets its own.
inline constexpr int kDefaultRecipientLimit = 5000;

// Sets the parser's settings from the switches (at logon, after they were
// read): /NHS and /LSUB, and the recipient limit kDefaultRecipientLimit.
void applyParserSettings(const ExhSwitches &switches, toolkit::ToolkitSettings &settings);

// The recipient limit of the folder being read (its MaxDList), at most
// kDefaultRecipientLimit; a value of 0 or less means kDefaultRecipientLimit.
void setParserRecipientLimit(toolkit::ToolkitSettings &settings, int maxDList);

} // namespace qp::exh
