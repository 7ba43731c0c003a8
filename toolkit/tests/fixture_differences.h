// What the parser reads differently from the oracles on the shared MIME
// fixtures, by design. Shared by the parser's fixture tests and the
// connectors that read the same fixtures through whole jobs; the comparison
// itself is in mime_fixture_messages.h.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "toolkit/tests/mime_fixture_messages.h"

namespace qp::toolkit::test {

// Differences from the oracles that follow from the parser's own rules, by
// file name.
inline const std::map<std::string, std::vector<std::string>> kKnownDifferences = {
    // The boundary is folded over two lines, so it never appears as a
    // delimiter: the parser keeps the whole body as one text part where
    // mime4j drops it all as preamble.
    {"badbound.msg", {"parts: 1 for 0 leaves"}},
    // The "blank line" after the headers holds a blank, so the next lines
    // are read as headers until one has no ":"; that line and the rest are
    // kept as the body (mime4j drops them).
    {"hdr-fakeout.msg", {"parts: 1 for 0 leaves"}},
    // The parser decodes encoded words wherever they stand in a name;
    // mime4j keeps those that are not separated by blanks.
    {"multi-2evil.msg",
     {"part 2 (image/gif): name \"/evil/because:of\\path\\3d-compress.gif\" for "
      "\"/evil/because:of\\path\\3d-=?ISO-8859-1?Q?=63?=om=?US-ASCII*EN?Q?pr?=ess.gif\""}},
    // The forwarded message begins with a ">From -" line, which the parser
    // reads among its header lines and so finds its S/MIME attachment;
    // Python reads the whole message as text.
    {"mbox_content-length.mbox.txt.15.eml", {"part 1 (text/plain): content"}},
    {"mbox_content-length.mbox.txt.16.eml", {"part 2 (text/plain): content"}},
    // A file name in raw UTF-8 in a message that names no charset is read
    // as UTF-8 by the parser; Python replaces its bytes.
    {"mbox_content-length.mbox.txt.4.eml",
     {"part 4 (image/tiff): name \"C:\xC2\xA5win95\xC2\xA5TEMP\xC2\xA5nsmailRJ.tiff\" for "
      "\"C:\xEF\xBF\xBD\xEF\xBF\xBDwin95\xEF\xBF\xBD\xEF\xBF\xBDTEMP\xEF\xBF\xBD\xEF\xBF\xBDnsmailRJ.tiff\""}},
    // UUCP route addresses ("develop!nextmime@ebony", "@develop:...") that
    // the engine's mailbox splitting reads differently from Python.
    {"mbox_content-length.mbox.txt.6.eml",
     {"from [develop!nextmime@ebony@sblab.att.com] for []",
      "recipients @develop:sblab!att!thumper.bellcore.com!nsb robb@develop for @develop "
      "robb@develop sblab!att!thumper.bellcore.com!nsb"}},
    // boundary="" is no boundary: the body is kept as one text.
    {"mbox_simple.mbox.txt.2.eml", {"part 1 (text/plain): content"}},
    // An attached message/rfc822 part (Content-Disposition: attachment) is
    // kept as an attachment named "Message.eml".
    {"multipart-message-1.eml", {"part 2 (message/rfc822): name \"Message.eml\" for \"attached-message.eml\""}},
    // Data declared base64 that is not base64 text is kept as it stands;
    // Python decodes it into noise.
    {"partial_rfc2046.eml", {"part 1 (audio/basic): content"}},
};

inline std::vector<std::string> knownDifferences(const std::string &file) {
    auto it = kKnownDifferences.find(std::filesystem::path(file).filename().string());
    return it == kKnownDifferences.end() ? std::vector<std::string>{} : it->second;
}

} // namespace qp::toolkit::test
