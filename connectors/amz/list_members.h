// The recipients the WorkMail item readers add: one recipient at a time
// (AddRecipient), and the members of a distribution list, which WorkMail
// gives only inside the item's MIME content as a TNEF body
// (ReadDistListMembers, ReadTnefMembers, ReadTnefUtf16String). Every
// length the stream gives is checked against the bytes the file still
// holds before it is used.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include "qp/message_record.h"

namespace qp::amz {

// The most recipients a record takes from these readers.
inline constexpr int kMaxRecipients = 5000;
// The longest name or address kept, and the longest member string.
inline constexpr std::size_t kRecipientTextLimit = 250;
inline constexpr std::size_t kTnefTextLimit = 500;
// The UTF-16 units of a member string that are kept; the rest is read
// and dropped.
inline constexpr std::size_t kTnefUnitLimit = 511;
// The recipient type of a meeting's organizer.
inline constexpr int kOrganizerType = RecipOrganizer;

// Appends a recipient of `type` with `name` and `address` (each cut to 250
// bytes, never inside a UTF-8 sequence) and `status`; an organizer whose
// address equals `originalUser` (case counts) marks the record's
// IsOrganizer. Nothing happens when the record holds 5,000 recipients or
// no recipient can be allocated. Returns 1 when added.
int AddRecipient(MessageRecord &record, int type, std::string_view name, std::string_view address, int status,
                 std::string_view originalUser);

// Reads NUL-terminated UTF-16LE text from `file` (up to the two zero bytes
// or the end of the file; at most 511 units kept), then drops the NUL
// padding up to the next non-zero byte, which stays unread; `out` is the
// text as UTF-8 of at most 500 bytes (cut at a character's start; unpaired
// surrogates become U+FFFD).
void ReadTnefUtf16String(std::FILE *file, std::string &out);

// Reads the members of the decoded TNEF stream at `path` into the record
// as recipients of type 3 (display name and address), at most 5,000; a
// list with more logs one "QP Warning:" line. Returns 1 when read; 0 when
// the file cannot be opened or does not begin with 0x78 0x9F. A stream
// cut short or whose lengths overrun the file ends the members read so
// far.
int ReadTnefMembers(const std::string &path, MessageRecord &record);

// Takes the MIME content of the item text `itemText` into
// "mimecontent.tmp" of `workDir`, decodes it, takes the Base64 body after
// its header into "winmail.b64", decodes that and reads its members
// (ReadTnefMembers). Returns 1 when both files were written, whatever the
// member reader found; 0 without MIME content or when a work file cannot
// be written or read.
int ReadDistListMembers(std::string_view itemText, MessageRecord &record, const std::string &workDir);

} // namespace qp::amz
