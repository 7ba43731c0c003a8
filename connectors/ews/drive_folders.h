// OneDrive and SharePoint listing: in OneDrive mode the folder table holds
// one mail-class entry per drive folder (the user's OneDrive, the document
// libraries of the tenant's SharePoint site), each counting the files
// directly in it, and the items shared with the user go to the work file
// "sharedids.tmp" for the drive export. Every folder listing follows its
// "@odata.nextLink" pages to the end; a folder whose listing fails, or
// whose path would pass 1,023 bytes, is named in a "QP Warning:", since
// its files would otherwise be missing from a job that reports success.
#pragma once

#include <string>

#include "connectors/ews/ews_state.h"

namespace qp::ews {

// The work file of the shared items, one line each:
// "shared=<name>\t<createdDateTime>\tid=<driveId>/items/<item id>\n".
inline constexpr const char *kSharedIdsFile = "sharedids.tmp";

// The longest drive folder path the table takes, in bytes.
inline constexpr std::size_t kDrivePathLimit = 1023;

// Adds the entry of one OneDrive folder (the root for an empty `itemId`)
// after the entries of all its subfolders. Returns 1 when the entry was
// added (or the table is full), 0 when a page request failed: then the
// folder gets no entry and a "QP Warning:" names it.
int ListOneDriveFolder(EwsState &state, const std::string &itemId, const std::string &path);

// Adds one entry per document library of the SharePoint site ("SharePoint^
// <name>") and the libraries' folder trees. Returns 0, or 4 when the table
// is full or memory runs out.
int ListSharePointDrives(EwsState &state);

// Adds the entry of one library folder after its subfolders. Returns 0
// (also when its listing fails: a "QP Warning:" names it and it gets no
// entry), or 4 when the table is full or memory runs out.
int ListSharePointFolder(EwsState &state, const std::string &driveId, const std::string &itemId,
                         const std::string &name, const std::string &parentPath);

// Writes the shared-items file anew; returns the number of lines written,
// 0 when the file cannot be created or the listing fails, -1 when the
// answer is not JSON.
int ListSharedWithMe(EwsState &state);

// The SharePoint site host of a mailbox address: the domain's first label
// and the installation's SharePoint domain suffix (setting
// "SharePointDomainSuffix", ".sharepoint.com"): "ann@contoso.com" gives
// "contoso.sharepoint.com"; "" for an address without "@".
std::string sharePointSiteHost(const std::string &address);

} // namespace qp::ews
