// The address book of a session (IAddrBook): a root container whose
// hierarchy holds one "Global Address List" per Exchange server of the
// profile, read from SERVER/gal.json under the server root:
//
//   [{"name": "Ann Lee", "smtp": "ann@example.com",
//     "address": "/o=Example/ou=First/cn=Recipients/cn=ann"}, ...]
//
// Rows of a list: PR_ENTRYID, PR_DISPLAY_NAME, PR_SMTP_ADDRESS,
// PR_EMAIL_ADDRESS (the native address), PR_ADDRTYPE "EX",
// PR_DISPLAY_TYPE, PR_OBJECT_TYPE.
#include <cjson/cJSON.h>

#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/mapi/objects.h"
#include "platform/mapi/property_tags.h"
#include "platform/mapi/service_stores.h"
#include "platform/mapi/session.h"
#include "platform/mapi/table.h"
#include "platform/mapi/value_object.h"

namespace qp::mapi {
namespace {

constexpr ULONG MAPI_ADDRBOOK = 0x00000002;
constexpr ULONG MAPI_MAILUSER_TYPE = 0x00000006;
// {6D617069-7369-6D00-4142-4F4F4B494453}: the stand-in's address book.
constexpr std::uint8_t kBookProvider[16] = {'m', 'a', 'p', 'i', 's', 'i', 'm', 0,
                                            'A', 'B', 'O', 'O', 'K', 'I', 'D', 'S'};

// An entry id here is four zero bytes, the 16 bytes of kBookProvider, then a text that tells what
// it names: "root", "gal\nSERVER" or "user\nSERVER\nINDEX". The text carries no terminator; its
// length follows from the size of the id.
std::string bookEntryId(const std::string &what) {
    std::string id(4, '\0');
    id.append(reinterpret_cast<const char *>(kBookProvider), 16);
    return id + what;
}

// The reverse of bookEntryId. The size is tested before the compare, so a short id is not read
// past its end. An id of exactly 20 bytes gives an empty text, which openBookEntry then refuses.
std::optional<std::string> bookEntryOf(const void *entryId, std::size_t size) {
    if (!entryId || size < 20 || std::memcmp(static_cast<const char *>(entryId) + 4, kBookProvider, 16) != 0)
        return std::nullopt;
    return std::string(static_cast<const char *>(entryId) + 20, size - 20);
}

struct GalEntry {
    std::string name, smtp, address;
};

// The server's list; empty when it has no gal.json.
std::vector<GalEntry> readGal(const std::string &server) {
    // The server name becomes a directory name here, so callers pass names that came through
    // serversOf, where checkPlainName has seen them.
    const std::string path = serverRoot() + server + "/gal.json";
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened counts as an empty list, whatever the reason; one that opens
    // but does not parse, an empty file included, is corrupt data.
    if (!in)
        return {};
    std::ostringstream text;
    text << in.rdbuf();
    const std::string json = text.str();
    // The unique_ptr releases the cJSON tree on the throwing paths below as well.
    std::unique_ptr<cJSON, decltype(&cJSON_Delete)> root(cJSON_ParseWithLength(json.data(), json.size()), cJSON_Delete);
    if (!root || !cJSON_IsArray(root.get()))
        throw MapiError(MAPI_E_CORRUPT_DATA, path + ": not a JSON array of address entries");
    std::vector<GalEntry> entries;
    const cJSON *item = nullptr;
    cJSON_ArrayForEach(item, root.get()) {
        // A field that is missing or no string becomes "", so an entry without an smtp address
        // still gets its row.
        auto field = [&](const char *name) -> std::string {
            const cJSON *value = cJSON_GetObjectItemCaseSensitive(item, name);
            return cJSON_IsString(value) ? value->valuestring : "";
        };
        // One bad entry refuses the whole list. Skipping it would shift the positions of those
        // after it, and entry ids hold positions.
        if (!cJSON_IsObject(item))
            throw MapiError(MAPI_E_CORRUPT_DATA, path + ": an entry that is no object");
        entries.push_back({field("name"), field("smtp"), field("address")});
    }
    return entries;
}

// The servers of the session's Exchange services, once each.
std::vector<std::string> serversOf(const SessionState &session) {
    // Keeps the order of the profile: services for a, b, a give a, b. Services without a server
    // property, or with one that does not convert to text, are passed over.
    std::vector<std::string> servers;
    std::set<std::string> seen;
    for (const ServiceRecord &service : session.profile.services) {
        if (!isExchangeService(service.serviceName))
            continue;
        auto found = service.properties.find(PROP_ID(PR_PROFILE_UNRESOLVED_SERVER));
        PropValue text;
        if (found == service.properties.end() || !convertPropValue(found->second, PT_UNICODE, text))
            continue;
        std::string server = utf16BytesToUtf8(text.bytes);
        // Empty names must stay out: an empty server means the root in Container, and
        // openBookEntry relies on "" being unknown.
        if (server.empty() || !seen.insert(server).second)
            continue;
        checkPlainName(server, "server");
        servers.push_back(server);
    }
    return servers;
}

// Keys are property ids without the type, so two values that differ in type alone share a slot and
// the later one wins.
std::map<ULONG, PropValue> held(std::initializer_list<PropValue> values) {
    std::map<ULONG, PropValue> out;
    for (const PropValue &value : values)
        out[PROP_ID(value.tag)] = value;
    return out;
}

// Serves both the rows of a contents table and an opened MailUser, so the two agree. The index is
// the entry's position in gal.json, which ties an id to the order of that file.
std::map<ULONG, PropValue> userValues(const std::string &server, std::size_t index, const GalEntry &entry) {
    return held({binaryProperty(PR_ENTRYID, bookEntryId("user\n" + server + "\n" + std::to_string(index))),
                 textProperty(PR_DISPLAY_NAME_W, entry.name), textProperty(PR_SMTP_ADDRESS_W, entry.smtp),
                 textProperty(PR_EMAIL_ADDRESS_W, entry.address), textProperty(PR_ADDRTYPE_W, "EX"),
                 numberProperty(PR_DISPLAY_TYPE, DT_MAILUSER), numberProperty(PR_OBJECT_TYPE, MAPI_MAILUSER_TYPE)});
}

// Holds the values as they were when the entry was opened; a later change to gal.json does not
// reach it.
class MailUser final : public ValueObject<IMAPIProp> {
public:
    explicit MailUser(std::map<ULONG, PropValue> values) : values_(std::move(values)) {}

protected:
    std::map<ULONG, PropValue> values() override { return values_; }

private:
    ~MailUser() override = default;
    std::map<ULONG, PropValue> values_;
};

// Declared ahead because Container::OpenEntry calls it, while its body creates Containers.
HRESULT openBookEntry(const std::shared_ptr<SessionState> &session, ULONG size, const ENTRYID *entryId, const IID *iid,
                      ULONG *objectType, IUnknown **object);

// The root container (empty server) or a server's Global Address List.
class Container final : public ValueObject<IABContainer> {
public:
    // The server is either empty or a name found by serversOf; openBookEntry checks this before it
    // creates a Container.
    Container(std::shared_ptr<SessionState> session, std::string server)
        : session_(std::move(session)), server_(std::move(server)) {}

    // Reads gal.json anew on each call. The root has no entries of its own and gives a table
    // without rows but with the same columns.
    HRESULT GetContentsTable(ULONG, IMAPITable **table) override {
        return runMethod("GetContentsTable", [&]() -> HRESULT {
            if (!table)
                return MAPI_E_INVALID_PARAMETER;
            std::vector<HeldRow> rows;
            if (!server_.empty()) {
                auto entries = readGal(server_);
                for (std::size_t i = 0; i < entries.size(); ++i) {
                    HeldRow row;
                    row.values = userValues(server_, i, entries[i]);
                    rows.push_back(std::move(row));
                }
            }
            *table = newHeldTable(nullptr, std::move(rows),
                                  {PR_ENTRYID, PR_DISPLAY_NAME_W, PR_SMTP_ADDRESS_W, PR_EMAIL_ADDRESS_W});
            return com::S_OK;
        });
    }
    // The mirror image of GetContentsTable: here the root has the rows, one per server, and a
    // server's list gives an empty table.
    HRESULT GetHierarchyTable(ULONG, IMAPITable **table) override {
        return runMethod("GetHierarchyTable", [&]() -> HRESULT {
            if (!table)
                return MAPI_E_INVALID_PARAMETER;
            std::vector<HeldRow> rows;
            if (server_.empty())
                for (const std::string &server : serversOf(*session_)) {
                    HeldRow row;
                    row.values = galValues(server);
                    rows.push_back(std::move(row));
                }
            *table = newHeldTable(nullptr, std::move(rows), {PR_ENTRYID, PR_DISPLAY_NAME_W, PR_DISPLAY_TYPE});
            return com::S_OK;
        });
    }
    // The id alone decides what is opened, not the container asked: a list can open an entry of
    // another server of the same session.
    HRESULT OpenEntry(ULONG size, const ENTRYID *entryId, const IID *iid, ULONG, ULONG *objectType,
                      IUnknown **object) override {
        return runMethod("OpenEntry", [&] { return openBookEntry(session_, size, entryId, iid, objectType, object); });
    }

    // Static because the root builds these rows for servers that have no Container object yet;
    // values() uses it too, so a row and the container opened from it match.
    static std::map<ULONG, PropValue> galValues(const std::string &server) {
        return held({binaryProperty(PR_ENTRYID, bookEntryId("gal\n" + server)),
                     textProperty(PR_DISPLAY_NAME_W, "Global Address List"), numberProperty(PR_DISPLAY_TYPE, DT_GLOBAL),
                     numberProperty(PR_OBJECT_TYPE, MAPI_ABCONT)});
    }

protected:
    std::map<ULONG, PropValue> values() override {
        if (server_.empty())
            return held({binaryProperty(PR_ENTRYID, bookEntryId("root")), textProperty(PR_DISPLAY_NAME_W, ""),
                         numberProperty(PR_OBJECT_TYPE, MAPI_ABCONT)});
        return galValues(server_);
    }

private:
    ~Container() override = default;
    std::shared_ptr<SessionState> session_;
    std::string server_;
};

// Turns an entry id back into an object. Ids come from the caller, so the server named in one must
// be among the session's servers before its list is read. Refusals after the null check are thrown
// as MapiError and rely on the runMethod around both callers.
HRESULT openBookEntry(const std::shared_ptr<SessionState> &session, ULONG size, const ENTRYID *entryId, const IID *iid,
                      ULONG *objectType, IUnknown **object) {
    if (!object)
        return MAPI_E_INVALID_PARAMETER;
    *object = nullptr;
    std::string what = "root";
    // No id and size 0 mean the root. A null id with a size, or an id with size 0, goes to
    // bookEntryOf and is refused.
    if (entryId || size) {
        auto named = bookEntryOf(entryId, size);
        if (!named)
            throw MapiError(MAPI_E_INVALID_ENTRYID, "the entry id names nothing in the address book");
        what = *named;
    }
    auto servers = serversOf(*session);
    auto known = [&](const std::string &server) {
        return std::find(servers.begin(), servers.end(), server) != servers.end();
    };
    IUnknown *made = nullptr;
    ULONG type = MAPI_ABCONT;
    if (what == "root") {
        made = static_cast<IABContainer *>(new Container(session, ""));
    } else if (what.rfind("gal\n", 0) == 0 && known(what.substr(4))) {
        made = static_cast<IABContainer *>(new Container(session, what.substr(4)));
    } else if (what.rfind("user\n", 0) == 0) {
        // The search starts after the 5 characters of "user\n". For "user\nalpha\n12" cut is 10,
        // the server is the 5 characters from 5, "alpha", and the index text starts at 11. Without
        // a second newline the server is "", which known() refuses, so cut + 1 is not reached with
        // npos.
        std::size_t cut = what.find('\n', 5);
        std::string server = cut == std::string::npos ? "" : what.substr(5, cut - 5);
        if (!known(server))
            throw MapiError(MAPI_E_INVALID_ENTRYID, "the entry id names no list of this session");
        auto entries = readGal(server);
        std::size_t index = std::strtoul(what.c_str() + cut + 1, nullptr, 10);
        // The list was read again just now and may be shorter than when the id was made; with 3
        // entries the indexes 0 to 2 pass.
        if (index >= entries.size())
            throw MapiError(MAPI_E_INVALID_ENTRYID, "the entry id names no entry of the list");
        made = new MailUser(userValues(server, index, entries[index]));
        type = MAPI_MAILUSER_TYPE;
    } else {
        throw MapiError(MAPI_E_INVALID_ENTRYID, "the entry id names nothing in the address book");
    }
    HRESULT result = handOut(made, iid, reinterpret_cast<void **>(object));
    // The type is written on success alone, and the caller may pass null when it does not need it.
    if (com::SUCCEEDED(result) && objectType)
        *objectType = type;
    return result;
}

// The way into the book: it opens entries exactly as a Container does and has no tables itself.
// Sharing the session state with what it opens lets those objects outlive it.
class AddressBook final : public ValueObject<IAddrBook> {
public:
    explicit AddressBook(std::shared_ptr<SessionState> session) : session_(std::move(session)) {}

    HRESULT OpenEntry(ULONG size, const ENTRYID *entryId, const IID *iid, ULONG, ULONG *objectType,
                      IUnknown **object) override {
        return runMethod("OpenEntry", [&] { return openBookEntry(session_, size, entryId, iid, objectType, object); });
    }

protected:
    std::map<ULONG, PropValue> values() override { return held({numberProperty(PR_OBJECT_TYPE, MAPI_ADDRBOOK)}); }

private:
    ~AddressBook() override = default;
    std::shared_ptr<SessionState> session_;
};

} // namespace

IAddrBook *newAddressBook(std::shared_ptr<SessionState> session) { return new AddressBook(std::move(session)); }

} // namespace qp::mapi
