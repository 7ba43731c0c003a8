// The attachment metadata file "metadata.csv" in the job's log folder: one
// line per item, its fields separated by TAB characters and the line ended
// by a line feed:
//   1 the item's date in local time, "%d-%02d-%02d %02d:%02d:%02d";
//   2 Subject;  3 the sender as "<name> <<address>>";
//   4-6 the To, Cc and Bcc recipients the same way, separated by ";"
//       (a list stops growing before it would reach 510 characters);
//   7 the target folder path with "/" between levels;
//   8 MessageId, or "(EMPTY)" when it has none;  9 UID;  10 ItemFileName;
//   11 the attachments that were kept;  12 the attachments that failed.
// Each field, the last two included, is followed by a TAB. An attachment is
// "<name>;Len=<size>", then ";Created=<time>" and ";Modified=<time>" when
// those are set; entries are separated by "|" (a list stops growing before
// it would reach 14,990 characters). An attachment failed when its part file
// cannot be read or holds a reader's placeholder ("---------------- Attachment
// Error"); a placeholder's entry is cut at its first ".txt".
//
// A TAB, CR or LF inside a value becomes a blank, so that every item stays
// one line of twelve fields.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "qp/message_record.h"

namespace qp::engine {

// The start of the text a reader writes in place of an attachment it could
// not fetch.
inline constexpr std::string_view kAttachmentErrorMark = "---------------- Attachment Error";

// The target folder path of field 7 from the folder name the writer opened:
// every "^" becomes "/".
std::string metadataFolderPath(std::string_view folderName);

// The item's line (ended by its line feed). Nothing when `minimumAttachments`
// is above 0 and the item (with its nested records) has fewer parts of kind
// PartAttachment. Part files are read in `workDir`; `locale` chooses the
// order of day and month in the times (as com_FormatFILETIME does).
std::optional<std::string> metadataLine(const MessageRecord &record, std::string_view folderPath,
                                        std::string_view workDir, int minimumAttachments, unsigned locale);

// Appends the item's line to the metadata file at `path`; writes nothing when
// the item does not qualify or the file cannot be opened for appending.
void appendMetadataLine(const std::string &path, const MessageRecord &record, std::string_view folderPath,
                        std::string_view workDir, int minimumAttachments, unsigned locale);

} // namespace qp::engine
