// The message builder's header lines: sender and recipient texts, encoded
// words, the Date line, the generated header block of a message, the copy
// of an item's own header lines, and the short header block (sender,
// subject, date, recipients, attachment names) that a host may put at the
// top of each copied body.
//
// Every value taken from the record passes through headerValueText first:
// line breaks and other control characters are removed, so no value (a
// subject, a name, an address, a Message-ID) can end its header line and
// start another one.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "qp/message_record.h"
#include "toolkit/toolkit_state.h"

namespace qp::toolkit {

// Longest line the builder reads from a header-text part; the rest of a
// longer line is dropped.
inline constexpr std::size_t kHeaderPartLineLimit = 4095;

// The text without CR, LF and the other control characters (tab stays).
std::string headerValueText(std::string_view text);

// The text encoded for a header line by the engine (com_Encode_iso) for
// `codePage`; `charset` receives the charset it chose.
std::string encodedHeaderText(std::string_view text, int codePage, std::string &charset);

// A display name with 8-bit bytes as RFC 2047 encoded words ("=?UTF-8?B?
// ...?=", blank-separated, each at most 75 characters, never splitting a
// UTF-8 character), so that the name is one phrase whatever it holds.
std::string encodedPhrase(std::string_view text);

// The header text of a sender or recipient: the display name with its
// address, as the host's settings choose (name conversion with `pattern`
// for an address without "@", the name alone when it holds "<", the quoted
// name with the address in angle brackets, the plain name under
// PlainAddresses), put in double quotes unless it holds one or begins with
// "<", and encoded for `codePage`. A name with 8-bit bytes becomes encoded
// words of its own in front of the address.
std::string mailboxHeaderText(const ToolkitSettings &settings, std::string_view name, std::string_view address,
                              const std::string &pattern, int codePage);

// The local time of a UTC date and its offset from UTC in minutes (the
// offset of that date, daylight time included), by the job's time zone. A
// date that com_DateIsNull rejects is replaced by the current time first.
struct LocalDate {
    FILETIME local{};
    int offsetMinutes = 0;
};
LocalDate localDateOf(FILETIME utc);

// "Mon, 05 Mar 2024" (withWeekday) or "05 Mar 2024", in English.
std::string englishDateText(FILETIME local, bool withWeekday);
// "+0100", "-0530": a sign, two-digit hours and two-digit minutes.
std::string zoneOffsetText(int offsetMinutes);

// Writes the generated header lines of a message (From to Date; the
// recipients in one folded To, cc and bcc field each; no From and Sender
// lines when the record has neither a sender name nor an address and the
// host names no PlaceholderAddress) and stores
// the sender and recipient name changes and the local date back into the
// record. Returns the header charset (the charset chosen for the subject,
// or ForcedCharset).
std::string writeGeneratedHeaders(ToolkitState &state, MessageRecord &record, std::FILE *output,
                                  const std::string &workDir, const std::string &pattern);

// Writes the lines of the item's header-text part as the message's header
// lines, leaving out empty lines, "Content-Type:" lines and lines that
// name a boundary. Returns the header charset (that of the record's
// CodePage).
std::string writeReusedHeaders(ToolkitState &state, const MessageRecord &record, std::FILE *output,
                               const std::string &headerPartPath);

// Reads one line of a file (up to LF; a CR before it is removed), keeping
// at most `limit` characters of it. False at the end of the file.
bool readFileLine(std::FILE *file, std::string &line, std::size_t limit);

// Writes state.BuilderHeaderLine, then every following line of `input`
// that begins with a blank or a tab, and sets `input` back to where those
// lines began.
void copyHeaderWithContinuations(ToolkitState &state, std::FILE *input, std::FILE *output);

// The To, cc or bcc lines of the short header block: for each recipient of
// `type` (RecipTo, RecipCc, RecipBcc) a blank and "name <address>;" (HTML:
// "name &lt;address&gt;;"), after "To:", "cc:" or "bcc:" (HTML in
// <strong>); a line longer than 150 characters is ended and the next begins
// with four blanks (HTML: four "&nbsp;"). Names and addresses are converted
// from UTF-8 into `charset`. Empty when no recipient has the type.
std::string recipientBlockLines(const MessageRecord &record, int type, bool html, const std::string &charset);

// The short header block before a copied body: From, Subject, Date,
// Sensitivity, Priority, Importance, the recipient lines and one
// "Attachment:" line per attachment without a content id, then an empty
// line (HTML: "<strong>From:</strong> ...<br>" lines and "<hr><br>").
std::string headerBlockText(const MessageRecord &record, bool html, const std::string &charset);

// Entry points on this connector's toolkit state.
// Writes the header line just read and its continuation lines; returns 0.
int CopyHeaderWithContinuations(std::FILE *input, std::FILE *output);
// Writes recipientBlockLines of the record. Returns 0.
int WriteRecipientLines(MessageRecord *record, int type, std::FILE *output, int html, const char *charset);

} // namespace qp::toolkit
