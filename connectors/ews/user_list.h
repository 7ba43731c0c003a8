// GetUserList: the console's tool that turns a mailbox listing (a shell's
// list-format output of mailboxes, UTF-16LE, one "Name : value" property a
// line) into a user list of "<address>;<address>;<display name>\n" lines,
// one per mailbox, from each mailbox's DisplayName and PrimarySmtpAddress.
//
// The listing is read in 16-bit units: a CR or LF unit ends a line (a
// byte 0x0D or 0x0A inside a character such as "č", U+010D, ends none),
// and each line is converted to UTF-8 whole, however long. A byte-order
// mark stays in front of the first line's text, so a property there is
// not recognised.
#pragma once

#include <string>

namespace qp::ews {

// Returns 1 when both files could be opened (whatever the listing held),
// 0 when `source` cannot be read or `listFile` cannot be created. A listing
// of an odd number of bytes ends in half a character: its last byte is
// passed over with a "QP Warning:".
int GetUserList(const std::string &source, const std::string &listFile);

} // namespace qp::ews
