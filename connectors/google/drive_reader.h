// The Drive source (logon tag "GDRIVE"): the account's Google Drive as a
// folder tree below "Root", and every file as a mail item that carries the
// file as its one attachment. Google's own files are exported
// (drive_export_formats.h); the others are downloaded as they are. With
// /D319B a shared file's user grants become the item's recipients; with
// /D319F every folder and file is shared with one address instead of being
// read.
//
// A folder's files are listed through Drive v2's children list into
// "idlist.tmp"; their details come through Drive v2's batch endpoint, up
// to 100 file GETs a request, each answer read as if it had come alone;
// every download is a request of its own. Files are asked for by id on the
// configured Drive host, never through a link an answer names, so that the
// token goes to no other host.
#pragma once

#include <string>

#include "connectors/google/gmail_reader.h"
#include "connectors/google/google_state.h"

namespace qp::google {

// The most file GETs of one batch.
inline constexpr std::size_t kDriveBatchLimit = 100;

// Drive v2's about: its rootFolderId becomes state.drive.gDriveRootId
// (unchanged when the answer is refused or no JSON).
void GetDriveRootId(GoogleState &state);

// The Drive folders as folder entries (class 0) with their paths below
// "Root" ("Root^A^B") and, unless /NOINVENTORY, their file counts. A
// files.list page refused or no JSON ends it at once: the entries made so
// far stay, without "Root", paths or counts. Returns 0.
int BuildFileHierarchy(GoogleState &state);

// Gives every entry below the folder `id` the path of its parent, "^" and
// its own name, down the tree.
void BuildFolderPaths(FolderList &list, const std::string &id);

// Writes "sharedids.tmp" in the work folder: one line "id=<id>\tfilename=
// <name>\t<created>" for each shared file. Returns the number of lines (0
// when the file cannot be made).
int ListSharedFiles(GoogleState &state);

// Reads one Drive folder (or "Shared With Me", id "shared") into the
// writer. Results as ConvertFolder: 0, or 99 after a writer's 1235. A file
// whose details or download are refused is reported as not written (6).
ConvertOutcome ConvertDriveFolder(GoogleState &state, const ConvertRequest &request, GoogleFolder &folder);

// The logon's Drive step in Drive mode on the source: the root's id, the
// folder tree and, when `includeShared`, "Shared With Me" with its count.
void setUpDriveSource(GoogleState &state, bool includeShared);

} // namespace qp::google
