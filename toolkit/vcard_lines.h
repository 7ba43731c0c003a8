// The vCard parser's line reading: physical lines from the caller's open
// file with one line of push-back, logical lines (quoted-printable soft
// breaks joined, escapes and code page applied) and property values (folded
// continuation lines appended, backslash escapes resolved, quoted-printable
// decoded).
//
// Nothing read from the file is trusted for its length: a physical line
// keeps at most kVCardPhysicalLineLimit characters (the rest of it is read
// and dropped), a joined line kVCardJoinedLineLimit, a value
// kVCardValueLimit.
#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "toolkit/file_view.h"
#include "toolkit/toolkit_state.h"

namespace qp::toolkit {

inline constexpr std::size_t kVCardPhysicalLineLimit = 1999;
inline constexpr std::size_t kVCardJoinedLineLimit = 4095;
inline constexpr std::size_t kVCardValueLimit = 16383;

// One logical line as ReadVCardLine gives it: the text to test and store,
// and the joined physical text it was made from (for reading it again when
// it is handed back under other settings).
struct VCardLine {
    std::string text;
    std::string raw;
    bool semicolonCut = false; // a final ";" was removed from the text
    long start = -1;           // where its first physical line began in the file
};

// The caller's open file, read one physical line at a time through a
// buffered view of it. One line can be handed back, as it was read or as
// the logical line ReadVCardLine made of it; the next read returns it
// first. When the reader is dropped the view stands just after the last
// line taken (a line handed back and never taken again is lost), and so
// does the file once the view syncs it.
class VCardLineReader {
public:
    explicit VCardLineReader(FileView &view) : view_(view) {}

    // The next physical line without its line end (LF or CR LF); nullopt at
    // the end of the file.
    std::optional<std::string> readPhysicalLine();
    // The same into `out` (its room kept); false at the end of the file
    // (then `out` is empty).
    bool readPhysicalLine(std::string &out);
    // Where the line that readPhysicalLine gave last began in the file (-1
    // when that is not known).
    long lastStart() const { return lastStart_; }
    // Hands a physical line back: the next readPhysicalLine returns it.
    // `start`: where it began in the file.
    void pushBack(std::string line, long start) {
        held_ = false;
        pending_ = std::move(line);
        pendingStart_ = start;
    }
    // Hands back the logical line that ReadVCardLine just gave in `line`
    // (read with the reader's quoted-printable flag and the host's
    // SourceIsUtf8 `sourceIsUtf8`): the next ReadVCardLine gives it again
    // without reading or decoding it once more. `line` gets the room of a
    // line handed back before.
    void holdBack(VCardLine &line, bool sourceIsUtf8);
    // Sets the file back to `start` (a lastStart() value) and drops a line
    // handed back, so that a later reader of the file reads from there.
    // False when the file cannot be positioned.
    bool rewind(long start);

    // A line for the look-ahead of the value readers, kept with its room
    // from line to line.
    VCardLine &spare() { return spare_; }

    // Set while the current card is quoted-printable as a whole (a line
    // before it said so): every logical line is decoded.
    bool quotedPrintable = false;

private:
    friend int ReadVCardLine(ToolkitState &state, VCardLineReader &reader, VCardLine &line);

    FileView &view_;
    std::optional<std::string> pending_;
    long pendingStart_ = -1;
    long lastStart_ = -1;
    // The logical line handed back, and what it was read with.
    VCardLine line_;
    bool held_ = false;
    bool heldQuoted_ = false;
    bool heldUtf8_ = false;
    VCardLine spare_;
    std::string continuation_; // the physical line a soft break joins
};

// ReadVCardLine: the next logical line into `line`. A quoted-printable
// physical line (the card's flag, or "QUOTED-PRINTABLE" in the line) that
// ends with a single "=" (a soft break, not "==") is joined with the next
// one without the "="; a final ";" of the joined line
// is removed; with the reader's quoted-printable flag the line is decoded;
// then "\n" becomes CR LF, "\r" CR and "\t" a tab (other backslash pairs
// stay for the value reader); unless the host's SourceIsUtf8 is on, the
// line is converted from ISO-8859-1 to UTF-8. Returns 0, or 1 at the end of
// the file (then `line` is empty).
int ReadVCardLine(ToolkitState &state, VCardLineReader &reader, VCardLine &line);

// Appends to a property line the folded lines that follow it (each line
// that begins with a blank or tab, without that character; a final ";"
// that ReadVCardLine removed from a line that continues is put back), so
// that every property, its parameters included, is read whole. At most
// kVCardValueLimit characters are kept; the rest of the folded lines is
// read and dropped.
void unfoldVCardLine(ToolkitState &state, VCardLineReader &reader, VCardLine &line);

// ReadVCardValue: the value of the property line `line` (the text after its
// first ":"), with every following line that begins with a blank or tab
// appended without that character (the first line that does not is handed
// back to the reader; a final ";" that ReadVCardLine removed from a line
// that continues is put back, since it separates two parts of the value), kept to kVCardValueLimit characters, its backslash
// escapes resolved (com_DeSlash), and quoted-printable decoded when the
// line says "QUOTED-PRINTABLE" or the reader's flag is set (twice with the
// host's DoubleQuotedPrintable). Decoded bytes that are not UTF-8 are taken
// as ISO-8859-1 and converted, so the value is always UTF-8.
std::string ReadVCardValue(ToolkitState &state, VCardLineReader &reader, std::string_view line,
                           bool semicolonCut = false);

// Decodes quoted-printable "=XX" escapes (com_dehex).
std::string decodeQuotedPrintable(std::string_view text);
// Converts an ISO-8859-1 text to UTF-8 (com_CodepageToWindows).
std::string latin1ToUtf8(std::string_view text);
// The same in place, through the converter kept for the read: the text is
// cut at its first NUL; an ASCII text stays as it is.
void latin1ToUtf8InPlace(std::string &text);
// True when the text is well-formed UTF-8.
bool isUtf8(std::string_view text);

} // namespace qp::toolkit
