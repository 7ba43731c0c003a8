// The item text utilities every WorkMail reader and writer shares. An EWS
// answer reaches the disk in the stored line layout (a tag or a text run
// a line, connectors/kit/xml_line_layout.h); readers walk a response file
// line by line, or hold one item's whole GetItem answer (the item text)
// and pick values out of it by start tag. Where the EWS connector's
// reader does the same thing, these call its routines.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include "qp/message_record.h"
#include "qp/time_types.h"

namespace qp::amz {

// Longest joined category text kept while joining, and the field's share.
inline constexpr std::size_t kCategoriesJoinLimit = 1023;
inline constexpr std::size_t kCategoriesFieldLimit = 256;

// Reads on from the file's position to the next "<t:ItemId " line (any
// case) and takes its Id and, when the line has one, its ChangeKey (else
// `changeKey` stays as it was); the position stays after that line, so
// repeated calls walk an item list. A line whose Id is not a quoted text
// of at most 1,023 characters is passed over. Returns 1 when an id was
// found, 0 at the end of the file.
int ReadItemId(std::FILE *file, std::string &itemId, std::string &changeKey);

// The longest item answer a reader loads whole: items come without their
// attachments' content, so a larger answer is none this reader can carry.
inline constexpr std::size_t kItemTextLimit = 16 * 1024 * 1024;
// The longest body text an item reader takes.
inline constexpr std::size_t kItemBodyLimit = 16383;

// Loads the response file `path` whole into `text` (the item text).
// Returns false when it cannot be opened or read, or is larger than
// kItemTextLimit.
bool LoadItemText(const std::string &path, std::string &text);

// Hands the non-empty `body` (the readers take at most kItemBodyLimit
// characters of an answer's body) to the engine as the record's text part
// (com_WriteNotes into `workDir`).
void WriteItemBody(MessageRecord &record, std::string_view body, const std::string &workDir);

// Copies the line of `text` that begins at `position` into `line`, up to
// the next line feed or the end of the text, leaving out CR and turning
// each UTF-8 no-break space (C2 A0) into a blank; `position` moves past
// the line feed (past the end of the text after the last line). Returns 0
// with the line, 1 when the text was already exhausted.
int NextLine(std::string_view text, std::size_t &position, std::string &line);

// A value of an item text: with an empty `entryKey` the element `name`
// ("Subject", or a start tag with attributes such as
// 'Body BodyType="Text"', case counting); with an `entryKey` and an empty
// `name` the dictionary entry '<t:Entry Key="key"'; with both, the entry's
// member element (none when "<t:name/>" or "</t:Entry>" comes first). The
// value is cut at the next "<" or `maxLength` characters (never inside a
// UTF-8 sequence), character references resolved, a leading zero-width space dropped, no-break spaces
// made blanks. Returns 1 with the value, 0 with `out` empty when there is
// no such element.
int GetXmlValue(std::string_view text, std::string_view name, std::string &out, std::size_t maxLength,
                std::string_view entryKey = {});

// A date-time text ("2024-05-01T09:30:00Z") as a FILETIME: year, month
// and day, then the hour after "T" (or after a further "-"), the minute
// after ":" and seconds after a further ":" (0 when absent). A trailing
// "Z" or zone offset is not applied: the fields are taken as UTC. Returns
// 1 when converted; 0, `out` unchanged, when a part is missing (a date
// alone) or a field is out of range.
int ParseXmlDateTime(std::string_view text, FILETIME &out);

// The item's categories ("<t:Categories>" then one "<t:String>" line and
// its value per category, to "</t:Categories>") joined by ";" into the
// record's Categories, at most 256 characters. Returns 1, or 0 when the
// item has no Categories element (the field is left alone then).
int ReadCategories(std::string_view text, MessageRecord &record);

// Decodes the Base64 text of the first element "<t:name" (any case, a
// prefix: "MimeContent" matches a start tag with attributes) of the
// response file `responsePath` into a new file `outputPath`, and, when
// `isRead` is given, sets it from the answer's IsRead value (1 for a
// value beginning "true", any case, else 0). Returns 1 when the element
// was found in a successful response message and decoded whole; 0
// otherwise (the output file then exists, possibly empty).
int SaveBase64Element(const std::string &responsePath, const std::string &outputPath, std::string_view name,
                      int *isRead);

} // namespace qp::amz
