// The GroupWise trusted-application logon: the token that names the
// application and carries its key, taken from a long logon password or
// from the key file "gwappkey.dat" that the GroupWise connectors share.
#pragma once

#include <string>
#include <string_view>

#include "connectors/imap/imap_state.h"

namespace qp::imap {

// Base64AppendToSessionBuffer: appends the Base64 text of `bytes` to
// `token` in the form GroupWise IMAP servers read: the standard alphabet,
// four characters per full group of three bytes, then always one more
// group made from the zero to two bytes left over, filled with zero bits,
// and no "=" padding (so a length divisible by three ends with "AAAA").
void Base64AppendToSessionBuffer(std::string &token, std::string_view bytes);

// The application's name and key.
struct TrustedApplication {
    std::string name, key;
};

// A logon password longer than 80 characters that carries the
// application: its Base64 decoded (at most 1000 bytes kept); the name up
// to the first CR, the key after that CR and its LF up to the next CR (at
// most 500 characters).
TrustedApplication trustedApplicationFromPassword(const std::string &password);

// The key file's two lines: the name, then the key, each without the line
// end that is there (CR LF or LF) and at most 249 characters long. False
// when the file cannot be opened (`error` holds errno).
bool readTrustedAppKeyFile(const std::string &path, TrustedApplication &application, int &error);

// Builds gTrustedAppToken for this logon (server logon step with
// /GWTRUSTED and a server offering GWTRUSTED): from the password when it is
// longer than 80 characters (the password then becomes empty), else from
// the key file (/GWAPPKEY, or "gwappkey.dat" in the program folder); a key
// file that cannot be opened turns the method off with a "QP Warning:".
// The key never reaches the log.
void buildTrustedAppToken(ImapState &state, std::string &password);

} // namespace qp::imap
