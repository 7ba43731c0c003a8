// The pending CreateItem bundle as a journal in the job's folder, so that
// a killed run neither loses the items that waited in it (already counted
// written and recorded as migrated) nor stores twice the items it had in
// flight (sent, their answer never read):
//  - "ews-bundle.xml" is the bundle file itself: the SavedItemFolderId
//    header, "<Items>" and each item's XML as it was appended;
//  - "ews-bundle.txt" notes the target folder (a line "folder", its id and
//    name, tab-separated) and each item as its XML is appended (a line
//    "item", the item's offset and length in the bundle file, its
//    InternetMessageId, its date and its subject).
// Both exist from the first item of a bundle until every item of it is
// settled by the server's answer or by a look-up. The job folder outlives
// a killed run (the work folder does not); the next run's InitWrite sends
// what a journal holds after looking each item up.
#pragma once

#include <string>
#include <vector>

#include "connectors/ews/ews_state.h"

namespace qp::ews {

// Where the journal lives: the log (job) folder, else the work folder.
std::string journalFolder(const EwsState &state);
std::string bundleFilePath(const EwsState &state);
std::string bundleIndexPath(const EwsState &state);
// The task writer's notes of its tasks in flight (task_journal.h).
std::string taskNotePath(const EwsState &state);

// The bundle file's header for the folder.
std::string bundleHeader(const std::string &folderId);

// Starts the index of a new bundle (its folder line). False when the file
// cannot be written.
bool startBundleIndex(const std::string &indexPath, const std::string &folderId, const std::string &folderName);
// Notes one item in the index. False when it cannot be written.
bool noteBundleItem(const std::string &indexPath, const JournalItem &item);
// Reads an index; false when there is none or it names no folder. Lines
// it cannot read (a line cut by a kill) are left out.
bool readBundleIndex(const std::string &indexPath, BundleJournal &journal);

// Writes the request body of the chosen items of the bundle file: the
// header, their XML in order and "</Items>". False (with a "QP Warning:")
// when the bundle file cannot be read or the request file written.
bool writeBundleRequest(const std::string &bundlePath, const std::string &folderId,
                        const std::vector<const JournalItem *> &items, const std::string &requestPath);

// Decodes the MimeContent of one item of the bundle file into `emlPath`.
bool copyItemMime(const std::string &bundlePath, const JournalItem &item, const std::string &emlPath);

// The InternetMessageId of a MIME file: its first "Message-ID:" header
// (unfolded, trimmed), "" when the header section has none.
std::string mimeMessageId(const std::string &mimePath);

// Puts the journal's files and the task notes on disk (FlushWritten): 0,
// or 1 with a "QP Error:" line when one cannot be.
int flushBundleJournal(const EwsState &state);

void removeBundleJournal(const EwsState &state);

} // namespace qp::ews
