// The store files behind a profile's services (see service_stores.h).
#include "platform/mapi/service_stores.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/ascii.h"
#include "platform/folders.h"
#include "platform/mapi/mapi_error.h"
#include "platform/mapi/property_tags.h"
#include "platform/settings.h"

namespace qp::mapi {
namespace {

constexpr const char *kPstRefusal = "PST file: bring it in with mapisim import-pst";

// Links are followed. A folder, or a path that stat cannot reach, counts as missing.
bool fileExists(const std::string &path) {
    struct stat facts {};
    return ::stat(path.c_str(), &facts) == 0 && S_ISREG(facts.st_mode);
}

// The first four bytes of a file ("" when it cannot be read).
std::string magicOf(const std::string &path) {
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file)
        return "";
    char bytes[4];
    // A file shorter than four bytes gives a shorter string, which then equals no four-byte mark.
    std::size_t got = std::fread(bytes, 1, 4, file);
    std::fclose(file);
    return std::string(bytes, got);
}

// The lookup goes by id, so text stored as PT_UNICODE or PT_STRING8 is found under either tag and
// comes back as UTF-8. A missing property, one of another type and an empty text all give "",
// which callers read as not configured.
std::string textOf(const ServiceRecord &service, ULONG tag) {
    auto found = service.properties.find(PROP_ID(tag));
    if (found == service.properties.end())
        return "";
    const PropValue &value = found->second;
    if (value.type() == PT_UNICODE)
        return utf16BytesToUtf8(value.bytes);
    if (value.type() == PT_STRING8)
        return utf16BytesToUtf8(ansiToUtf16Bytes(value.bytes));
    return "";
}

} // namespace

bool isPstService(const std::string &serviceName) {
    return equalsNoCase(serviceName, "MSUPST MS") || equalsNoCase(serviceName, "MSPST MS");
}
bool isExchangeService(const std::string &serviceName) { return equalsNoCase(serviceName, "MSEMS"); }
// CreateMsgService lets in what this accepts. A further kind of service needs a branch in
// storesOfProfile too, or it binds no store.
bool isKnownService(const std::string &serviceName) {
    return isPstService(serviceName) || isExchangeService(serviceName);
}

// Callers append "SERVER/..." directly and isServerStorePath compares against it as a prefix, so
// the closing slash must be there.
std::string serverRoot() {
    return platform::withTrailingSlash(
        platform::settings().get("MapiServerRoot", platform::folders().dataFolder() + "mapi-servers/"));
}

// Names are joined into paths as they are: a "/" or ".." would lead to another folder, and a NUL
// would cut the path short where it is passed on as a C string. Call this before joining.
void checkPlainName(const std::string &name, const char *what) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos)
        throw MapiError(MAPI_E_INVALID_PARAMETER, std::string(what) + " \"" + name + "\" is no plain name");
}

// An unusable name gives a MapiError, a missing file an ExtendedError. Server EX1 and mailbox MB1
// look for EX1/MB1.mst under the root.
void checkServerMailbox(const std::string &server, const std::string &mailbox) {
    checkPlainName(server, "server");
    checkPlainName(mailbox, "mailbox");
    if (!fileExists(serverRoot() + server + "/" + mailbox + ".mst"))
        throw ExtendedError("MSEMS", "server " + server + " has no mailbox " + mailbox);
}

// Walks the services in the order they were made, picks the default store, then sorts. An
// unconfigured service adds nothing and an Exchange service may add two stores, but one missing
// mailbox fails the whole list. PST files are not looked for here; openBoundStore meets a missing
// one.
std::vector<BoundStore> storesOfProfile(const ProfileRecord &profile) {
    std::vector<BoundStore> stores;
    bool haveDefault = false;
    for (const ServiceRecord &service : profile.services) {
        if (isPstService(service.serviceName)) {
            BoundStore bound;
            bound.path = textOf(service, PR_PST_PATH);
            if (bound.path.empty())
                continue; // not configured yet
            // The name comes from the service's property, else from the service record, else it is
            // "Personal Folders".
            bound.displayName = textOf(service, PR_DISPLAY_NAME_A);
            if (bound.displayName.empty())
                bound.displayName = service.displayName.empty() ? "Personal Folders" : service.displayName;
            bound.serviceKey = service.key;
            bound.passwordDigest = service.pstPasswordDigest;
            stores.push_back(std::move(bound));
        } else if (isExchangeService(service.serviceName)) {
            std::string mailbox = textOf(service, PR_PROFILE_UNRESOLVED_NAME);
            std::string server = textOf(service, PR_PROFILE_UNRESOLVED_SERVER);
            if (mailbox.empty() || server.empty())
                continue;
            // A profile section can write these values without passing through
            // ConfigureMsgService, so they are checked again before they form a path.
            checkPlainName(server, "server");
            checkPlainName(mailbox, "mailbox");
            const std::string folder = serverRoot() + server + "/";
            BoundStore bound;
            bound.path = folder + mailbox + ".mst";
            if (!fileExists(bound.path))
                throw MapiError(MAPI_E_LOGON_FAILED,
                                "server " + server + " has no mailbox " + mailbox + " (" + bound.path + ")");
            bound.displayName = "Mailbox - " + mailbox;
            bound.serviceKey = service.key;
            bound.server = server;
            bound.mailbox = mailbox;
            // The first mailbox is the default even when a PST service stands before it: for PST,
            // EX1, EX2 it is the mailbox of EX1.
            bound.defaultStore = !haveDefault;
            haveDefault = true;
            stores.push_back(bound);
            if (fileExists(folder + "public.mst")) {
                // Server and mailbox stay empty, so this entry does not open the way to other
                // files of the server in OpenMsgStore.
                BoundStore pub;
                pub.path = folder + "public.mst";
                pub.displayName = "Public Folders";
                pub.serviceKey = service.key;
                stores.push_back(std::move(pub));
            }
        }
    }
    // Without a mailbox the first PST (in the order the services were made)
    // is the default store.
    if (!haveDefault && !stores.empty())
        stores.front().defaultStore = true;
    // Must follow the choice of the default, which relies on creation order: with PSTs "Work" and
    // then "Archive", "Work" is the default though it is listed second. Equal names keep their
    // creation order.
    std::stable_sort(stores.begin(), stores.end(), [](const BoundStore &a, const BoundStore &b) {
        return compareNoCase(a.displayName, b.displayName) < 0;
    });
    return stores;
}

// The digest depends on the store's uid as well as the password, so the store has to be opened or
// created before it can be computed. An existing store gets nothing written to it.
std::string bindPstStore(const std::string &path, const std::string &password) {
    std::shared_ptr<StoreDatabase> db;
    if (fileExists(path)) {
        // Tested before the store is opened, so that a real PST gets its own message instead of
        // the error for a corrupt store.
        if (magicOf(path) == "!BDN")
            throw ExtendedError("MSUPST MS", kPstRefusal);
        // A stand-in store: it opens (or is no store: MAPI_E_CORRUPT_DATA);
        // whether the password fits is the logon's question.
        db = StoreDatabase::open(path);
        return password.empty() ? "" : storePasswordDigest(db->uid(), password);
    }
    db = StoreDatabase::create(path, StoreLayout::PersonalStore);
    if (password.empty())
        return "";
    std::string digest = storePasswordDigest(db->uid(), password);
    // The store keeps the same digest that the caller writes to the profile; openBoundStore
    // compares the two.
    db->setMeta("password", digest);
    return digest;
}

// The password is compared before anything is written, so a refused store keeps its display name.
std::shared_ptr<StoreContext> openBoundStore(const BoundStore &bound) {
    auto db = StoreDatabase::open(bound.path);
    auto kept = db->meta("password");
    // A store without a password opens whatever digest the profile remembers.
    if (kept && !kept->empty() && *kept != bound.passwordDigest)
        throw MapiError(MAPI_E_NO_ACCESS, bound.path + ": the remembered password does not open this store");
    auto context = StoreContext::make(db);
    context->server = bound.server;
    context->mailbox = bound.mailbox;
    if (!bound.displayName.empty()) {
        auto name = db->readProperty(kStoreObjectId, PROP_ID(PR_DISPLAY_NAME_W));
        PropValue wanted = PropValue{};
        wanted.tag = PR_DISPLAY_NAME_W;
        wanted.bytes = utf8ToUtf16Bytes(bound.displayName);
        // Compared as UTF-16 bytes and written only on a difference, so opening a store again
        // under the same name needs no transaction.
        if (!name || name->contents() != wanted.bytes) {
            Transaction transaction(*db);
            db->writeProperty(kStoreObjectId, wanted);
            transaction.commit();
        }
    }
    return context;
}

} // namespace qp::mapi

namespace qp::mapi {
namespace {
// {6D617069-7369-6D00-5354-4F5245494453}: the stand-in's store provider.
constexpr std::uint8_t kStoreProvider[16] = {'m', 'a', 'p', 'i', 's', 'i', 'm', 0,
                                             'S', 'T', 'O', 'R', 'E', 'I', 'D', 'S'};
} // namespace

// The path starts at byte 20, after 4 flag bytes and 16 provider bytes, and has no closing NUL:
// "/a/b.mst" makes an id of 28 bytes. storePathOf relies on this layout.
std::string storeEntryIdOf(const std::string &path) {
    std::string id(4, '\0');
    id.append(reinterpret_cast<const char *>(kStoreProvider), 16);
    id += path;
    return id;
}

// At least one byte of path is required, which also keeps the comparison of bytes 4 to 19 within
// the id. The flag bytes are not compared. The result is just what the id says; OpenMsgStore still
// has to match it to the profile.
std::optional<std::string> storePathOf(const void *entryId, std::size_t size) {
    if (!entryId || size <= 20)
        return std::nullopt;
    const char *bytes = static_cast<const char *>(entryId);
    if (std::memcmp(bytes + 4, kStoreProvider, 16) != 0)
        return std::nullopt;
    std::string path(bytes + 20, size - 20);
    if (path.find('\0') != std::string::npos)
        return std::nullopt;
    return path;
}

// Goes by the text of the path and does not look for the file. For server EX1, "EX1/MB1.mst" under
// the root passes, while "EX1/x/MB1.mst", a bare ".mst" and "public.mst" do not. An empty server,
// as PST stores have, matches nothing.
bool isServerStorePath(const std::string &path, const std::string &server) {
    if (server.empty())
        return false;
    const std::string folder = serverRoot() + server + "/";
    if (path.rfind(folder, 0) != 0)
        return false;
    std::string name = path.substr(folder.size());
    return name.size() > 4 && name.find('/') == std::string::npos && name.compare(name.size() - 4, 4, ".mst") == 0 &&
           name != "public.mst";
}

// For "/r/EX1/MB1.archive-77.mst" the name is cut to "MB1.archive-77" and gives "Online Archive -
// MB1". A path without a slash is taken whole, since npos + 1 is 0.
std::string serverStoreDisplayName(const std::string &path) {
    std::string name = path.substr(path.find_last_of('/') + 1);
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".mst") == 0)
        name.resize(name.size() - 4);
    const std::size_t archive = name.find(".archive-");
    if (archive != std::string::npos)
        return "Online Archive - " + name.substr(0, archive);
    return "Mailbox - " + name;
}

// Each part is checked before it is joined, and the file need not exist. With
// "/cn=Servers/cn=EX1/cn=x" and "MB1/guid=77" the result is EX1/MB1.archive-77.mst under the root.
std::string serverStorePath(const std::string &storeDN, const std::string &mailboxDN, const std::string &ownServer) {
    std::string server = ownServer;
    std::size_t at = findNoCase(storeDN, "/cn=Servers/cn=");
    if (at != std::string::npos) {
        std::size_t from = at + std::strlen("/cn=Servers/cn=");
        std::size_t end = storeDN.find('/', from);
        // The server's name ends at the next slash or, without one, at the end of the DN.
        server = storeDN.substr(from, end == std::string::npos ? std::string::npos : end - from);
    }
    checkPlainName(server, "server");
    std::string mailbox = mailboxDN, archive;
    std::size_t guid = findNoCase(mailboxDN, "/guid=");
    if (guid != std::string::npos) {
        mailbox = mailboxDN.substr(0, guid);
        // 6 is the length of "/guid=". When nothing follows it the check throws, so an empty
        // archive id does not fall back to the mailbox itself.
        archive = mailboxDN.substr(guid + 6);
        checkPlainName(archive, "archive id");
    }
    // What remains after the cut must be a plain name; a mailbox DN that still holds slashes is
    // refused.
    checkPlainName(mailbox, "mailbox");
    return serverRoot() + server + "/" + mailbox + (archive.empty() ? "" : ".archive-" + archive) + ".mst";
}

} // namespace qp::mapi
