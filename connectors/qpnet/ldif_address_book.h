// The LDIF address-book reader of the Thunderbird connector: the address
// books of every logon but a profile's (NETSCAPE) are one LDIF file, read
// entry by entry. Person kinds become contact records, groupOfNames entries
// distribution lists of their "member:" lines, and the group entries of a
// personal-information-manager export ("objectClass: pabgroup" or
// "pitypegroup") lists of their XML members followed by every entry that
// names the group in "MemberofPABGroup:" or "MemberofPIGroup:". The
// attributes read are those of ldif_attributes.h.
//
// Entries end at their first empty line; an entry handed over is counted,
// checked for duplicates, sized (com_AttachSize with /MAXATTACHSIZE),
// address-translated and written, and the record is cleared
// (com_ResetObject) before the next one. Lines, Base64 values and XML
// member texts stop at their limits.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "connectors/qpnet/ldif_lines.h"
#include "connectors/qpnet/net_state.h"
#include "qp/connector.h"

namespace qp::qpnet {

// Most characters of an XML member text.
inline constexpr std::size_t kXmlMemberTextLimit = 500;
// Most characters that `SkipAddressContinuation` passes over.
inline constexpr std::size_t kAddressContinuationLimit = 256;

struct LdifBookRequest {
    std::string path;
    MessageRecord *record = nullptr;
    WriteMsgProc writeMsg = nullptr;
    std::string workDir; // ends in "/"
    StatusCallback statusCallback = nullptr;
};

struct LdifBookResult {
    // 0; 1 when the file cannot be opened; ConvertFolderAborted when the
    // writer answered 1235, which stops the book.
    int result = 0;
    // The entries handed over, skipped or found to be duplicates.
    int count = 0;
};

// Reads the LDIF book: logs "Processing LDIF file <path>, entry count=<n>",
// then hands over its contacts and lists. Entries without a name and an
// address are reported with reason 6 ("Skipped - no name or email");
// deleted ones ("deleted: true") with reason 5 unless /UNDELETE; writer
// answers 1234 and 1235 with reason 6, and 1235 stops the book. Stops when
// the StatusCallback asks it to or at the item limit.
LdifBookResult ReadLdifAddressBook(NetState &state, const LdifBookRequest &request);

// `ParsePabGroupXml`: for each `pattern` in `xml` the element text runs
// from the next ">" to the next "<" (at most kXmlMemberTextLimit
// characters); "%" with two hexadecimal digits is that byte and "+" a
// blank; the name is the text before the first "^", the address the text
// between the second and the third. Each member with a name or an address
// is added as a To recipient with encoded words decoded. Returns how many
// were added.
int ParsePabGroupXml(MessageRecord &record, int recipientLimit, std::string_view xml, std::string_view pattern);

// `AddDecodedRecipient`: adds one recipient of `type` unless the record
// holds `recipientLimit` or the engine refuses another; with `decode`, the
// encoded words of name and address are decoded first. Both are cut to 255
// characters. Returns the code page that decoding found (0 when none or
// not decoding); -1 when the recipient was not added.
int AddDecodedRecipient(MessageRecord &record, int recipientLimit, int type, std::string_view name,
                        std::string_view address, bool decode);

// `SkipAddressContinuation`: passes over the lines after a street line
// that are not empty and hold neither ":" nor "=" (the unfolded further
// lines of an address), stopping before the line that would make the
// passed-over text longer than kAddressContinuationLimit characters.
void SkipAddressContinuation(LdifLineReader &reader);

} // namespace qp::qpnet
