// The address-book writer of the Thunderbird and Netscape connector: one
// LDIF file in the form Thunderbird imports, a person entry per contact and
// a groupOfNames entry per distribution list. Lists wait in "ldif.tmp" in
// the work folder and are appended when the book is closed, so every list
// follows every person. Lines end in CR LF.
//
// Values follow RFC 2849: a value with a byte of 128 or more, a control
// character, a leading blank, ":" or "<", or a trailing blank is written
// in Base64. The cn part of a dn or member value escapes RFC 4514's special
// characters; its mail part stays as written, since Thunderbird takes the
// text after "mail=" as the member's address.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "qp/message_record.h"

namespace qp::qpnet {

struct NetState;

// The open files of the LDIF writer.
struct LdifOutput {
    std::FILE *output = nullptr; // the LDIF file, person entries
    std::FILE *lists = nullptr;  // the list file, list entries
    std::string listPath;
};

// One "name: value" or "name:: base64" line with its CR LF.
std::string ldifLine(std::string_view name, std::string_view value);

// `value` with RFC 4514's special characters escaped by "\".
std::string ldifDnEscaped(std::string_view value);

// InitWrite for address books: opens the LDIF file for appending and
// empties the list file. Returns 0 (a file that cannot be opened is logged
// and leaves nothing open).
int initLdifWrite(NetState &state);

// WriteMsg for a contact or list: WriteMsgWritten, or WriteMsgItemFailed
// when no file is open or the entry could not be written whole (the file is
// then cut back to where the entry began).
int writeLdifItem(NetState &state, MessageRecord &record, const std::string &workDir);

// CloseWrite for address books: appends the lists to the LDIF file and
// removes the list file; a list file that cannot be appended is kept and
// named in a "QP Error:" line.
void closeLdifWrite(NetState &state);

} // namespace qp::qpnet
