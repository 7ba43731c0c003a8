// The S/MIME output of the mail writer: under /SMIME the item, written
// beforehand as MIME into "mime.tmp" in the work folder, is enciphered for
// one certificate as PKCS#7 enveloped data (the "smime.p7m" attachment of an
// "IPM.Note.SMIME" message); and a detached signature ("smime.p7s") is
// wrapped with the body text into a multipart/signed message.
#pragma once

#include <string>

#include "base/result.h"
#include "connectors/mapi/exh_state.h"

namespace qp::exh {

// The work files of the S/MIME output, in the work folder.
inline constexpr const char *kMimeFileName = "mime.tmp";
inline constexpr const char *kEncipheredFileName = "tempp7m.tmp";
inline constexpr const char *kSignedWrapperFileName = "smimeprt.tmp";
// The boundary of the signed-message wrapper.
inline constexpr const char *kSignedBoundary = "----=_NextPart_000_0000_01C3A75E.EA945560";
// Base64 lines of the signature in the wrapper.
inline constexpr int kSignedBase64LineWidth = 76;

// The value of /SMIME: the certificate file, and the password after "|".
struct SmimeSettings {
    std::string certificatePath;
    std::string password;
    // A path holding ".pem" (any case) names a PEM file with the certificate
    // and its private key; any other a PKCS#12 file.
    bool pem() const;
};
SmimeSettings smimeSettingsOf(const std::string &value);

// Enciphers "mime.tmp" of `workDir` for the /SMIME certificate as PKCS#7
// enveloped data (DES-EDE3-CBC), in DER form into `outputPath` (through
// "tempp7m.tmp"). The certificate is read at the first call that finds
// none loaded, and kept for the job once read ("Successfully opened SSL key
// file"); a PEM file whose key cannot be read keeps its certificate, so
// that item fails and later ones are enciphered. Every failure is logged as
// the "QP Warning:" of its step and fails the item. "mime.tmp" and
// "tempp7m.tmp" are removed on every path, so no clear text stays behind.
// The password is logged nowhere.
Status EncryptMimeFile(ExhState &state, const std::string &outputPath, const std::string &workDir);

// Rewrites the signature file `path` in place as a multipart/signed message
// (LF line ends): `text` as its text/plain part and the signature's bytes
// as "smime.p7s" in base64 lines of 76 characters, through "smimeprt.tmp"
// of `workDir`. On failure the file stays as it was.
Status WrapSignedMessage(const std::string &path, const std::string &workDir, const std::string &text);

} // namespace qp::exh
