// The toolkit's module state: the host's settings, the shared line buffers,
// the nesting counters of the parser and the host's calendar-recipient hook.
//
// The toolkit is a static library compiled into each connector that uses
// it, so each connector (and each loaded copy of one) has its own state.
// The routines are not reentrant: the host calls one toolkit routine at a
// time on the job's thread. The named entry points use toolkitState(); the
// C++ functions behind them take the state by reference, so tests can make
// their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "qp/com_time.h"

#include "qp/message_record.h"
#include "toolkit/base64_encoder.h"
#include "toolkit/toolkit_settings.h"

namespace qp::toolkit {

// Size of HeaderLineBuffer, and the most characters of one logical header
// line that it keeps (further characters are read and dropped).
inline constexpr std::size_t kHeaderLineBufferSize = 200000;
inline constexpr std::size_t kHeaderLineLimit = 199990;
// Deepest nesting of embedded messages below a top-level message; a message
// nested deeper is kept whole as an attachment.
inline constexpr int kMaxNestingDepth = 30;
// Most message/rfc822 parts opened as messages under one top-level message.
inline constexpr int kMaxEmbeddedMessages = 500;
// Deepest nesting of multiparts inside one top-level message; a deeper one
// is kept as one part with its text.
inline constexpr int kMaxMultipartDepth = 64;
// Longest boundary taken from a Content-Type line. A delimiter line is a
// line of the message, and message lines are at most 998 characters; a
// longer "boundary" is not one, and the body is read without it.
inline constexpr std::size_t kMaxBoundaryLength = 998;
// Bytes read from the message file at a time (tests use 1).
inline constexpr std::size_t kDefaultInputChunkSize = 64 * 1024;

// The host's calendar-recipient hook, which the calendar reader calls for
// every attendee and for the organizer: (record, display name in and out,
// address, organizer flag, attendee status, RecipientType). Returns 0.
using CalendarRecipientHook = int (*)(MessageRecord *record, char *name, char *address, int organizer, int status,
                                      int recipientType);

// How the last read of a part body ended (ReadPartBody's results).
enum PartEnd {
    PartEndDelimiter = 0,       // a delimiter line of the boundary
    PartEndInputEnd = 2,        // the end of the input
    PartEndClosingDelimiter = 3 // the closing delimiter line
};

// What the parser did to a part body while it read it (PartBodyDecoder),
// for the part-decoding pass to take instead of reading the file back.
struct PartDoneWhileRead {
    std::int64_t size = 0;         // the part file's length
    bool base64 = false;           // the Base64 step is done (decoded, or kept as not Base64)
    bool converted = false;        // the text is converted to UTF-8
    bool html = false;             // the HTML checks are done, and the META line is in
    bool brokenHtml = false;       // (html, with DropBrokenHtml) a "????" line was found
    std::string metaCharset;       // (html, with HtmlMetaCharset) the first meta tag's charset
    bool uuencodeSearched = false; // the search for a uuencoded file looked through the text
    bool uuencodedFound = false;   // (searched) it found a "begin 6" line
    std::string uuencodedName;     // (found) the part's name from that line
    bool uudecoded = false;        // (found) the file holds the decoded data, not the text
    bool preformattedHtml = false; // an "Inline.txt" part in its HTML form
};

struct ToolkitState {
    ToolkitState();

    ToolkitSettings settings;
    CalendarRecipientHook AddCalendarRecipient = nullptr;

    // HeaderLineBuffer: the current logical line that ReadHeaderLine read,
    // at most kHeaderLineLimit characters; reserved once, reused per line.
    std::string HeaderLineBuffer;
    // Scratch text for dates, paths and the calendar reader's lines.
    std::string ScratchText;
    // The part-body reader's piece of the current body line.
    std::string BodyLineBuffer;

    // Parser counters: nested Parse_RFC822_Msg calls below the top-level
    // message, message/rfc822 parts opened under it, and open multiparts.
    int NestingDepth = 0;
    int EmbeddedMessageCount = 0;
    int MultipartDepth = 0;

    // Set by the part-body reader: whether the last read ended on a
    // delimiter line of the parent boundary rather than its own, and then
    // whether that line was the parent's closing delimiter
    // (PartEndClosingDelimiter) or another one (PartEndDelimiter).
    bool lastReadEndedAtParent = false;
    int parentEnd = 0;
    // Set by a nested Parse_RFC822_Msg: how its body ended with respect to
    // the enclosing boundary (a PartEnd), or -1 when that is not known.
    int enclosingEnd = -1;

    std::size_t inputChunkSize = kDefaultInputChunkSize;

    // The part files the parser wrote in their final form, by path: the
    // part-decoding pass takes each entry as it finishes the part. Emptied
    // at the start of every top-level message, so that a part file a host
    // writes later is never taken for one.
    std::unordered_map<std::string, PartDoneWhileRead> partsDoneWhileRead;

    // The builder's base64 encoder, shared with the host's own encodings,
    // and the file encoder's read and output buffers, kept between files.
    Base64EncoderState base64;
    std::vector<char> Base64ReadBuffer;
    std::vector<char> Base64OutputBuffer;
    // The header line the builder just read from a header-text part, which
    // CopyHeaderWithContinuations writes.
    std::string BuilderHeaderLine;

    // ---- The calendar reader's entry state ----
    // The current entry's zone: cleared at the start of every entry and
    // filled from its VTIMEZONE (or the first TZID the zone list knows).
    ZoneRuleBlock EntryZone{};
    // ";" and each EXDATE value of the entry (at most kExdateListLimit
    // characters), in the form of the entry's start so that it matches an
    // instance exactly: in a series of times the UTC time the value stands
    // for, read in its own TZID, as UTC with "Z", or when floating in the
    // start's zone ("20240312T080000Z"); in an all-day series its date
    // ("20240312"); a DATE beside a start with a time of day as written.
    // The host empties it before an entry and turns it into deleted
    // breakouts after it.
    std::string ExdateList;
    // The (start, end) UTC pairs of the entry's RDATE occurrences (at most
    // kPeriodListLimit): dates and date-times read as the EXDATE values are,
    // lasting as long as the entry, and periods with their own end or
    // duration. The host empties it before an entry and writes the
    // occurrences that the entry's rule does not give as single entries.
    std::vector<std::pair<FILETIME, FILETIME>> PeriodList;
    // The entry's description (at most kDescriptionTextSize - 1 bytes).
    std::string DescriptionText;
};

// Limits of the calendar reader's entry state.
inline constexpr std::size_t kExdateListLimit = 8999;
inline constexpr std::size_t kPeriodListLimit = 1000;
inline constexpr std::size_t kDescriptionTextSize = 16384;

// The state of this connector's copy of the toolkit.
ToolkitState &toolkitState();
// Back to the defaults: settings, hook, buffers and counters. The host
// calls it at logon before it sets its settings.
void resetToolkitState();

} // namespace qp::toolkit
