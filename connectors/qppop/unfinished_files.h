// Message files appear whole or not at all. Each is written under a
// temporary name in its target folder, ".qp-partial-<process id>-<final
// name>.part", and renamed to its final name once it is closed without
// error (it is put on disk later, with others: message_file_writer.h); a
// run that stops while writing leaves only such a
// file. The name begins with "." (hidden, which the message-file reader
// passes over) and ends in no message extension, so it is never taken for
// a message. The next run that
// writes into the folder removes what an earlier run left unfinished
// (files of processes that are still running are left alone).
#pragma once

#include <set>
#include <string>

namespace qp::qppop {

// The temporary name beside `finalPath` under which its file is written,
// by the process `writer` (this process's id, which a caller may keep from
// file to file, never across a fork).
std::string unfinishedFilePath(const std::string &finalPath, long writer);
// The same, by this process.
std::string unfinishedFilePath(const std::string &finalPath);

// Removes, once per folder in the life of `checked` (the writer's set of
// folders it has looked at), the unfinished files of runs that are no
// longer running from `directory` (ends in "/"), each with a "QP Warning:"
// line.
void removeUnfinishedFiles(std::set<std::string> &checked, const std::string &directory);

} // namespace qp::qppop
