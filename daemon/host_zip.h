// The upload slots "HostZip<n>.zip" in the daemon's data folder. A slot is
// changed on a copy that then replaces it by rename, so a daemon stopped
// at any moment leaves the slot as it was or as it is meant to be; a member
// put in replaces one of the same name. A slot that is not a zip is put
// aside as "HostZip<n>.damaged" (never deleted) and a fresh one begins.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "base/result.h"
#include "qp/com_zip.h"

namespace qp::daemon {

// Extracts the member `source` has selected to the file `path`. False when
// it cannot be read whole or written whole (the file may then be partial;
// the caller removes it).
bool extractZipMember(unzFile source, const std::string &path);

// "<data folder>HostZip<n>.zip".
std::string hostZipPath(std::size_t n);

// Puts the file at `localPath` into the zip at `zipPath` as the member
// `memberName`, creating the zip when missing. Every other member is kept.
// A failure (logged, and named in the result) leaves the zip as it was;
// success is not logged (the caller says what it put in).
Status putFileIntoHostZip(const std::string &zipPath, const std::string &localPath, const std::string &memberName);

// A file to put into a zip, and the member name it goes in under.
struct ZipAddition {
    std::string localPath;
    std::string memberName;
};

// One change of the zip at `zipPath` (created when missing): the files of
// `files`, then every member of each zip of `sourceZips` under its own
// name, as one copy renamed into place, so that a stop at any moment
// leaves all of them in or none. A member of a name put in is replaced.
// When no name put in is there yet, the copy is the slot's bytes with the
// new members appended, so a change costs the bytes it adds, not a
// recompression of the slot. A source zip that cannot be opened is logged
// ("Cannot open zip file %s in UnZipToZip") and adds nothing; a member
// that cannot be read is logged ("Cannot open for unzip: %s") and left
// out; each member copied is logged ("Added %s to %s"). A failure
// (logged, named in the result) leaves the zip as it was.
Status putFilesIntoHostZip(const std::string &zipPath, const std::vector<ZipAddition> &files,
                           const std::vector<std::string> &sourceZips = {});

// Copies every member of the zip `source` into the zip `target` under its
// own name, in one change of the target as above.
Status UnZipToZip(const std::string &source, const std::string &target);

// The member names of the zip at `path`, in its order; empty when there is
// no such file. Fails, naming the path, when it is not a readable zip.
struct ZipMemberList {
    bool exists = false;
    std::vector<std::string> names;
};
Result<ZipMemberList> zipMemberNames(const std::string &path);

// Whether the member `memberName` of the zip at `zipPath` holds exactly
// the bytes of the file at `localPath`.
bool zipMemberMatchesFile(const std::string &zipPath, const std::string &memberName, const std::string &localPath);

} // namespace qp::daemon
