// The connector's folder table: every folder a logon offers (calendars,
// contacts, tasks, mail folders), in the order of discovery, which is the
// job's folder numbering. At most kMaxFolders; later folders are left out
// with one warning. Texts are kept whole; the path that GetTrueFolder
// hands out crosses into a 512-byte buffer by one checked copy.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "qp/connector.h"

namespace qp::zoho {

inline constexpr std::size_t kMaxFolders = 10'000;
// The engine's folder path buffer, the NUL included.
inline constexpr std::size_t kFolderPathSize = 512;

enum FolderClass { MailClass = 0, ContactsClass = 1, CalendarClass = 2, TasksClass = 3 };

struct ZohoFolder {
    std::string Name; // as shown to the job: levels joined by "^"
    std::string Id;   // mail folder id or calendar uid; empty for contacts and tasks
    std::string Path; // GetTrueFolder's text: the same levels joined by "^"
    int Count = 0;    // the FolderTag's item count
    int Class = MailClass;
};

struct FolderTable {
    std::vector<ZohoFolder> folders;
    std::size_t leftOut = 0; // folders that came while the table was full
};

// The job's name of a Zoho mail folder path ("/Inbox/Work"): the leading
// "/" dropped, levels joined by "^", and a "^" inside a level made "/".
std::string mailFolderName(std::string_view zohoPath);
// The job's name of a calendar: a "^" inside it made "/" (one level).
std::string calendarFolderName(std::string_view name);

// Appends a folder whose Path is its Name. Returns it, or null when the
// table is full (the first such folder logs one "QP Warning:").
ZohoFolder *AddZohoFolder(FolderTable &table, std::string_view name, std::string_view id, int count, int folderClass);

// Reports each folder as "%s {QP:%d:FCLASS:%d}" (Name, Count, Class), the
// text whole. Returns 0.
int GetFolderNames(const FolderTable &table, FolderNameCallback report);

// Copies folder `number`'s Path into `path` (kFolderPathSize bytes): 0; a
// number outside the table gives an empty path and 1, a path that does not
// fit is refused (empty, "QP Error:") and gives 1.
int GetTrueFolder(const FolderTable &table, int number, char *path);

} // namespace qp::zoho
