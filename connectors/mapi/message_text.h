// The message text of a new MAPI mail item: the record's text and HTML
// body parts joined into one body text, whether that text is HTML, and the
// charset the HTML names.
#pragma once

#include <string>

#include "base/result.h"
#include "connectors/mapi/exh_state.h"
#include "qp/message_record.h"

namespace qp::exh {

// Body parts of more bytes than this in all (256 counted for each part on
// top of its size) are not converted: the text is kNotConvertedText.
inline constexpr long long kMaxMessageTextSize = 12000000;
inline constexpr const char *kNotConvertedText =
    "This text segment exceeded the maximum allowed, so it was not converted.\n";
// The most characters of the charset taken from the HTML.
inline constexpr std::size_t kMaxBodyCharsetLength = 61;
// Lines are read in pieces of at most this many bytes.
inline constexpr std::size_t kMessageTextLineLimit = 4096;
// The name a text body gets when /D28 turns it into an attachment.
inline constexpr const char *kMessageTextAttachmentName = "Message Text.txt";

struct MessageText {
    std::string text;    // ends with "\n" (added only where the parts lack it)
    std::string charset; // from the first "charset=" of an HTML part; "" when none
    bool html = false;   // the text is HTML
};

// Builds the body text from the parts of kind 1 (text) and 9 (HTML) in
// record order, from their part files in `workDir` ("/" at the end):
// - an item with an HTML body (a kind 9 part of more than 4 bytes) takes
//   its HTML alone; under /D50 its text parts come in front of it, each
//   framed by "<html>" and "</html>" with "<BR>" at the end of every line;
//   under /D28 (without /D50) each text part of more than 2 bytes becomes
//   an attachment instead (kind 0, named "Message Text.txt" unless its name
//   holds ".txt");
// - a line holding "<html>" makes the text HTML, unless /NOHTML;
// - parts of more than kMaxMessageTextSize bytes in all give
//   kNotConvertedText and a "QP Warning:" line;
// - each part file read is removed, unless /NODELETETEMP.
// A body part file that cannot be opened fails the item: the failure
// names the file (and a "QP Warning:" line is logged), since an item
// stored with a cut body would count as migrated.
Result<MessageText> BuildMessageText(const ExhState &state, MessageRecord &record, const std::string &workDir);

} // namespace qp::exh
