// The attachment list of a new MAPI mail item: the record's attachments
// added to the message as MAPI attachments (under /SMIME the one enciphered
// "smime.p7m" in their place), and the part that holds the item's RTF body
// handed back instead of attached.
#pragma once

#include <string>

#include "base/result.h"
#include "connectors/mapi/exh_state.h"
#include "qp/message_record.h"

namespace qp::exh {

// How far the rendering position moves for each attachment.
inline constexpr int kRenderingPositionStep = 30;
// The most characters of a name and of a content id in the properties.
inline constexpr std::size_t kMaxAttachmentNameLength = 255;
inline constexpr std::size_t kMaxContentIdLength = 511;

struct AttachList {
    std::string rtfPath; // the part file of "Message.rtf" or "BDY.RTF"; "" when none
    // 1 when every attachment written was an inline one (it has a content
    // id), else 0: the mail writer's flag of hidden attachments.
    int hidden = 0;
};

// Adds the attachments of `record` (part files in `workDir`, "/" at the
// end) to `message` (not saved), in part order, each at a rendering position
// that starts at the length of `bodyText` and grows by 30 (-1 for inline
// ones):
// - under /SMIME every attachment is set aside (kind 13) and a new part
//   "smime.p7m" gets the enciphered item (EncryptMimeFile); embedded
//   messages, written inside that form, are not attached in clear;
// - kind 0 parts with data, but "winmail.dat" under /D87; "Message.rtf" and
//   "BDY.RTF" give the RTF body path instead; "smime.p7s" is wrapped with
//   `bodyText` as a multipart/signed message; names are UTF-16 ("N/A" when
//   not UTF-8), or 8-bit under /NOUNICODE (converted to `codePage` under
//   /ORWEN); content ids make inline attachments;
// - embedded messages (kind 14) are written through WriteExchMsg.
// Each failure of a MAPI step is logged as its "QP Warning:" and that
// attachment is left out. Part files are removed unless /NODELETETEMP (the
// RTF body's stays for the caller). A failure only when enciphering failed:
// the item must then not be stored.
Result<AttachList> Parse_AttachList(ExhState &state, MessageRecord &record, mapi::IMessage *message,
                                    const std::string &workDir, const std::string &bodyText,
                                    const std::string &writeText, int codePage);

} // namespace qp::exh
