// What a profile's services bind: the store files behind them. A PST
// service ("MSUPST MS", "MSPST MS") binds the store file at PR_PST_PATH; an
// Exchange service ("MSEMS") binds the mailbox PR_PROFILE_UNRESOLVED_NAME
// of server PR_PROFILE_UNRESOLVED_SERVER: SERVER/MAILBOX.mst under the
// setting MapiServerRoot (default "mapi-servers/" in the data folder), and
// SERVER/public.mst as "Public Folders" when it exists. Outlook Anywhere
// values are kept in the profile only; nothing is contacted.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/mapi/profile_registry.h"
#include "platform/mapi/session_interfaces.h"
#include "platform/mapi/store_context.h"

namespace qp::mapi {

struct BoundStore {
    std::string path;
    std::string displayName;
    std::string serviceKey;
    std::string passwordDigest; // the one the service remembers
    bool defaultStore = false;
    std::string server; // server mailboxes (and their archives)
    std::string mailbox;
};

bool isPstService(const std::string &serviceName);
bool isExchangeService(const std::string &serviceName);
bool isKnownService(const std::string &serviceName);

// The folder that holds the servers' folders, ending in "/".
std::string serverRoot();
// A server or mailbox name usable as one file name: not empty, no "/",
// no NUL, not "." or "..". MapiError MAPI_E_INVALID_PARAMETER otherwise.
void checkPlainName(const std::string &name, const char *what);

// What ConfigureMsgService does for an Exchange service whose mailbox and
// server are both known: as Exchange resolves the name, a server without
// that mailbox throws ExtendedError ("MSEMS", naming both).
void checkServerMailbox(const std::string &server, const std::string &mailbox);

// The stores of a profile's services, sorted by display name. MapiError
// MAPI_E_LOGON_FAILED naming the file when a server has no such mailbox.
std::vector<BoundStore> storesOfProfile(const ProfileRecord &profile);

// What ConfigureMsgService does for a PST service before the properties are
// written: makes the store file when missing (a personal store: root, IPM
// subtree and Inbox; with the password, when one is given) or checks the
// one there, and gives the password digest to remember. A real PST file
// ("!BDN") throws ExtendedError.
std::string bindPstStore(const std::string &path, const std::string &password);

// Opens a bound store: checks the remembered password and sets the store's
// display name. MAPI_E_NOT_FOUND, MAPI_E_CORRUPT_DATA, MAPI_E_NO_ACCESS.
std::shared_ptr<StoreContext> openBoundStore(const BoundStore &bound);

} // namespace qp::mapi

namespace qp::mapi {

// A session-level store entry id: 4 flag bytes, the stand-in's provider
// id, the store file's path (UTF-8).
std::string storeEntryIdOf(const std::string &path);
// The path an entry id of storeEntryIdOf names; nothing for another id.
std::optional<std::string> storePathOf(const void *entryId, std::size_t size);
// Whether `path` is a mailbox or an archive store file of `server`'s folder
// ("NAME.mst", "NAME.archive-ID.mst").
bool isServerStorePath(const std::string &path, const std::string &server);
// The display name of a server store file ("Mailbox - NAME" for NAME.mst,
// "Online Archive - NAME" for NAME.archive-ID.mst), as Exchange names them.
std::string serverStoreDisplayName(const std::string &path);
// The store file CreateStoreEntryID names: the server of `storeDN`
// ("/cn=Configuration/cn=Servers/cn=SERVER/cn=...", else `ownServer`), and
// the mailbox of `mailboxDN`, whose "/guid=ID" suffix names its archive
// (SERVER/MAILBOX.archive-ID.mst). MapiError MAPI_E_INVALID_PARAMETER for
// names that are no plain file names.
std::string serverStorePath(const std::string &storeDN, const std::string &mailboxDN, const std::string &ownServer);

} // namespace qp::mapi
