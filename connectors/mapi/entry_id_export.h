// Entry-id mode of the mail reader (/EID with a value): the messages named
// by their MAPI entry ids, one id in hexadecimal or a file of "hex[, file
// name]" lines, each converted whole and handed to the writer without the
// date, filter or duplicate tests.
#pragma once

#include <string>

#include "connectors/mapi/exh_state.h"
#include "connectors/mapi/mail_folder_reader.h"

namespace qp::exh {

// The longest line of an entry-id file, with its line end.
inline constexpr std::size_t kEntryIdLineLimit = 256;
// The most bytes of an entry id.
inline constexpr std::size_t kEntryIdBytes = 127;

// Whether /EID's value names a file of entry ids (a drive letter and ":",
// or an absolute path) rather than one id.
bool namesEntryIdFile(const std::string &value);

// One line of an entry-id file (its line end already gone): the hex id and
// the file name (the id with ".msg" when the line names none). False for
// an empty line.
bool parseEntryIdLine(const std::string &line, std::string &hex, std::string &fileName);

// Exports the messages /EID names from the folder's store. 0.
int exportEntryIds(ExhState &state, const ConvertFolderRequest &request, const FolderEntry &folder);

} // namespace qp::exh
