// The GroupWise trusted application the logon may sign in as: its name and
// key, taken from a logon password longer than 80 characters (a Base64
// pair) or from the key file ("gwappkey.dat" in the program folder, or the
// /GWAPPKEY path: two lines, the name and the key, at most 249 characters
// each). The key file is read, never written.
#pragma once

#include <string>

namespace qp::gws {

struct TrustedApp {
    std::string name, key;
};

// Passwords longer than this are a Base64 pair.
inline constexpr std::size_t kTrustedPairPasswordLength = 80;

// The pair in a long password: its Base64 decoded (com_Decode_MimeLine),
// the name up to the first CR (at most 1,000 characters), the key after
// that CR and its LF up to the next CR (at most 500 characters).
TrustedApp trustedAppFromPassword(const std::string &password);

// How reading the key file went.
enum class KeyFileResult { Read, CannotOpen, LineTooLong };

// Reads the key file's two lines, each without its line end (CR LF or LF;
// a missing line gives an empty value, a last line without a line end is
// kept whole). A line longer than 249 characters is refused rather than
// cut (a cut key would only fail at the server): LineTooLong, with
// `detail` the line's number. CannotOpen gives the system error number in
// `detail`.
KeyFileResult readTrustedAppKeyFile(const std::string &path, TrustedApp &app, int &detail);

} // namespace qp::gws
