// MAPIInitialize, MAPIUninitialize, MAPILogonEx and MAPIAdminProfiles, the
// session (IMAPISession) and the profile admin (IProfAdmin).
#include "platform/mapi/session.h"

#include <atomic>
#include <cstring>

#include "platform/com/com_object.h"
#include "platform/mapi/allocation.h"
#include "platform/mapi/control.h"
#include "platform/mapi/mapi_functions.h"
#include "platform/mapi/objects.h"
#include "platform/mapi/property_tags.h"
#include "platform/mapi/service_stores.h"
#include "platform/mapi/table.h"
#include "platform/mapi/value_object.h"

namespace qp::mapi {
namespace {

// A count for the whole process. MAPILogonEx and MAPIAdminProfiles ask for it to be above zero;
// the methods of a session already open do not look at it.
std::atomic<long> initializations{0};

void requireInitialized() {
    if (initializations.load() <= 0)
        throw MapiError(MAPI_E_NOT_INITIALIZED, "MAPIInitialize has not been called");
}

// The session answers from the profile copy in its shared state, not from the registry. The
// service admins it hands out hold the same state and replace that copy after a change, so the
// list of stores is worked out anew in each method that needs it.
class Session final : public com::ComObject<IMAPISession> {
public:
    explicit Session(std::shared_ptr<SessionState> state) : state_(std::move(state)) {}

    // The HRESULT passed in is not used: the answer describes the last error recorded, whichever
    // code the caller asks about.
    HRESULT GetLastError(HRESULT, ULONG flags, MAPIERROR **error) override { return lastErrorFor(flags, error); }

    // Rows come in the order of storesOfProfile, by display name. A mailbox that has gone missing
    // since the logon fails the whole table.
    HRESULT GetMsgStoresTable(ULONG, IMAPITable **table) override {
        return runMethod("GetMsgStoresTable", [&]() -> HRESULT {
            if (!table)
                return MAPI_E_INVALID_PARAMETER;
            *table = nullptr;
            std::vector<HeldRow> rows;
            for (const BoundStore &bound : storesOfProfile(state_->profile)) {
                HeldRow row;
                auto add = [&](PropValue value) { row.values[PROP_ID(value.tag)] = std::move(value); };
                // The id carries the file's path, which OpenMsgStore reads back. It serves as the
                // record key too, so both change when the file is moved.
                std::string id = storeEntryIdOf(bound.path);
                add(binaryProperty(PR_ENTRYID, id));
                add(binaryProperty(PR_RECORD_KEY, id));
                add(textProperty(PR_DISPLAY_NAME_W, bound.displayName));
                add(numberProperty(PR_DEFAULT_STORE, bound.defaultStore ? 1 : 0));
                // The default store is marked twice, by PR_DEFAULT_STORE and by a bit in the
                // resource flags, so a caller may search for either.
                add(numberProperty(PR_RESOURCE_FLAGS, bound.defaultStore ? STATUS_DEFAULT_STORE : 0));
                add(numberProperty(PR_OBJECT_TYPE, MAPI_STORE));
                std::uint8_t uid[16];
                // A mailbox and the public folders beside it carry the same uid, since one service
                // binds both.
                if (uidFromKey(bound.serviceKey, uid))
                    add(binaryProperty(PR_SERVICE_UID, std::string(reinterpret_cast<char *>(uid), 16)));
                rows.push_back(std::move(row));
            }
            *table = newHeldTable(nullptr, std::move(rows), {PR_ENTRYID, PR_DISPLAY_NAME_W, PR_DEFAULT_STORE});
            return com::S_OK;
        });
    }

    // The path in the entry id comes from the caller, so it opens only when it is a store of the
    // profile or a mailbox or archive file on a server the profile uses. Anything else is
    // MAPI_E_INVALID_ENTRYID.
    HRESULT OpenMsgStore(ULONG_PTR, ULONG entryIdSize, const ENTRYID *entryId, const IID *iid, ULONG,
                         IMsgStore **store) override {
        return runMethod("OpenMsgStore", [&]() -> HRESULT {
            if (!store)
                return MAPI_E_INVALID_PARAMETER;
            *store = nullptr;
            auto path = storePathOf(entryId, entryIdSize);
            if (!path)
                throw MapiError(MAPI_E_INVALID_ENTRYID, "the entry id names no store");
            std::optional<BoundStore> chosen;
            auto stores = storesOfProfile(state_->profile);
            // The paths must be equal as text. When two services bind the same file, the later
            // entry in the list is taken.
            for (const BoundStore &bound : stores)
                if (bound.path == *path)
                    chosen = bound;
            // An archive (or another mailbox) of a server the profile reaches,
            // named by CreateStoreEntryID.
            for (const BoundStore &bound : stores)
                if (!chosen && isServerStorePath(*path, bound.server)) {
                    // Built afresh, so the password digest is empty and openBoundStore refuses a
                    // file that has a password. The mailbox stays the profile's own, not the name
                    // in the opened path.
                    chosen = BoundStore{};
                    chosen->path = *path;
                    chosen->displayName = serverStoreDisplayName(*path);
                    chosen->server = bound.server;
                    chosen->mailbox = bound.mailbox;
                }
            if (!chosen)
                throw MapiError(MAPI_E_INVALID_ENTRYID,
                                *path + ": no store of profile \"" + state_->profileName + "\"");
            // Gives the store the chosen display name when its own differs, so opening can write
            // to the file.
            auto context = openBoundStore(*chosen);
            return handOut(newMsgStore(context), iid ? iid : &IID_IMsgStore, reinterpret_cast<void **>(store));
        });
    }

    HRESULT OpenAddressBook(ULONG_PTR, const IID *iid, ULONG, IAddrBook **addressBook) override {
        return runMethod("OpenAddressBook", [&]() -> HRESULT {
            if (!addressBook)
                return MAPI_E_INVALID_PARAMETER;
            *addressBook = nullptr;
            return handOut(newAddressBook(state_), iid ? iid : &IID_IAddrBook, reinterpret_cast<void **>(addressBook));
        });
    }

    // The first row is the subsystem under the profile's name, followed by one row for each bound
    // store.
    HRESULT GetStatusTable(ULONG, IMAPITable **table) override {
        return runMethod("GetStatusTable", [&]() -> HRESULT {
            if (!table)
                return MAPI_E_INVALID_PARAMETER;
            *table = nullptr;
            std::vector<HeldRow> rows;
            // Appends to rows, so it has to be called before they are moved into the table.
            auto row = [&](const std::string &name, ULONG resourceType) {
                HeldRow held;
                for (PropValue value :
                     {textProperty(PR_DISPLAY_NAME_W, name), numberProperty(PR_OBJECT_TYPE, MAPI_STATUS),
                      numberProperty(PR_RESOURCE_TYPE, resourceType)})
                    held.values[PROP_ID(value.tag)] = std::move(value);
                rows.push_back(std::move(held));
            };
            row(state_->profileName, MAPI_SUBSYSTEM);
            for (const BoundStore &bound : storesOfProfile(state_->profile))
                row(bound.displayName, MAPI_STORE_PROVIDER);
            *table = newHeldTable(nullptr, std::move(rows), {PR_DISPLAY_NAME_W, PR_OBJECT_TYPE, PR_RESOURCE_TYPE});
            return com::S_OK;
        });
    }

    // No password is asked for, since the logon has already checked it. Passing the state on is
    // what lets the admin bring this session up to date after a change.
    HRESULT AdminServices(ULONG, IMsgServiceAdmin **admin) override {
        return runMethod("AdminServices", [&]() -> HRESULT {
            if (!admin)
                return MAPI_E_INVALID_PARAMETER;
            *admin = newMsgServiceAdmin(state_->profileName, state_);
            return com::S_OK;
        });
    }

    // Leaves a trace line and closes nothing. The state lives until its last holder lets go, and a
    // service admin made from this session is one.
    HRESULT Logoff(ULONG_PTR, ULONG, ULONG) override {
        return runMethod("Logoff", [&] {
            traceLine("logoff " + state_->profileName);
            return com::S_OK;
        });
    }

private:
    ~Session() override = default;
    std::shared_ptr<SessionState> state_;
};

// Holds no state: its methods go straight to the profile registry, and sessions that are already
// open do not hear of its changes.
class ProfAdmin final : public com::ComObject<IProfAdmin> {
public:
    HRESULT GetLastError(HRESULT, ULONG flags, MAPIERROR **error) override { return lastErrorFor(flags, error); }

    HRESULT GetProfileTable(ULONG, IMAPITable **table) override {
        return runMethod("GetProfileTable", [&]() -> HRESULT {
            if (!table)
                return MAPI_E_INVALID_PARAMETER;
            // Without a default profile the optional is empty and every row gets 0.
            auto fallback = defaultProfileName();
            std::vector<HeldRow> rows;
            for (const std::string &name : profileNames()) {
                HeldRow row;
                for (PropValue value : {textProperty(PR_DISPLAY_NAME_W, name),
                                        numberProperty(PR_DEFAULT_PROFILE, fallback && *fallback == name ? 1 : 0)})
                    row.values[PROP_ID(value.tag)] = std::move(value);
                rows.push_back(std::move(row));
            }
            *table = newHeldTable(nullptr, std::move(rows), {PR_DISPLAY_NAME_W, PR_DEFAULT_PROFILE});
            return com::S_OK;
        });
    }
    // A null password arrives as "", which is how textArgument gives null.
    HRESULT CreateProfile(const void *name, const void *password, ULONG_PTR, ULONG flags) override {
        return runMethod("CreateProfile", [&] {
            createProfile(textArgument(name, flags), textArgument(password, flags));
            return com::S_OK;
        });
    }
    // No password is asked for. A session open on the profile still has the copy read at its
    // logon.
    HRESULT DeleteProfile(const void *name, ULONG flags) override {
        return runMethod("DeleteProfile", [&] {
            deleteProfile(textArgument(name, flags));
            return com::S_OK;
        });
    }
    // The old profile is read and its password compared first, so a wrong one stops the call
    // before anything is copied. Both names and the password are read in the form that flags
    // gives.
    HRESULT CopyProfile(const void *oldName, const void *oldPassword, const void *newName, ULONG_PTR,
                        ULONG flags) override {
        return runMethod("CopyProfile", [&] {
            const std::string from = textArgument(oldName, flags);
            ProfileRecord profile = readProfile(from);
            if (!profilePasswordMatches(profile.passwordDigest, textArgument(oldPassword, flags)))
                throw MapiError(MAPI_E_LOGON_FAILED, "profile \"" + from + "\": the password does not open it");
            copyProfile(from, textArgument(newName, flags));
            return com::S_OK;
        });
    }
    // Unlike the session's method of the same name this one has to check the password itself. It
    // passes no session, so a session open on the same profile keeps its old copy after a change
    // made here.
    HRESULT AdminServices(const void *name, const void *password, ULONG_PTR, ULONG flags,
                          IMsgServiceAdmin **admin) override {
        return runMethod("AdminServices", [&]() -> HRESULT {
            if (!admin)
                return MAPI_E_INVALID_PARAMETER;
            *admin = nullptr;
            const std::string profileName = textArgument(name, flags);
            ProfileRecord profile = readProfile(profileName);
            if (!profilePasswordMatches(profile.passwordDigest, textArgument(password, flags)))
                throw MapiError(MAPI_E_LOGON_FAILED, "profile \"" + profileName + "\": the password does not open it");
            *admin = newMsgServiceAdmin(profileName, nullptr);
            return com::S_OK;
        });
    }

private:
    ~ProfAdmin() override = default;
};

} // namespace

// Turns a string argument into UTF-8; null gives "", so callers cannot tell a missing text from an
// empty one. MAPI_UNICODE selects 16-bit units, otherwise the text is ANSI. Both forms must end in
// a NUL.
std::string textArgument(const void *text, ULONG flags) {
    if (!text)
        return "";
    if (flags & MAPI_UNICODE) {
        // Read as char16_t and not wchar_t, which is 32 bits wide on some platforms; the end is
        // therefore searched for by hand.
        const auto *wide = static_cast<const char16_t *>(text);
        std::size_t length = 0;
        while (wide[length])
            ++length;
        // The length counts units and the string holds bytes: "ab" is 2 units and 4 bytes.
        return utf16BytesToUtf8(std::string(reinterpret_cast<const char *>(wide), length * 2));
    }
    return utf16BytesToUtf8(ansiToUtf16Bytes(static_cast<const char *>(text)));
}

// No recorded error is a success with a null result, so callers must test the pointer and not just
// the code. The out pointer is set to the new block only after both strings are in place.
HRESULT lastErrorFor(ULONG flags, MAPIERROR **error) {
    if (!error)
        return MAPI_E_INVALID_PARAMETER;
    *error = nullptr;
    const std::string text = lastError();
    if (text.empty())
        return com::S_OK;
    // An error recorded without a component is reported under "mapisim".
    std::string component = lastErrorComponent().empty() ? "mapisim" : lastErrorComponent();
    auto *made = static_cast<MAPIERROR *>(allocateRoot(sizeof(MAPIERROR)));
    if (!made)
        return MAPI_E_NOT_ENOUGH_MEMORY;
    // Messages are held as UTF-8 and converted here to what flags asks for, UTF-16 or ANSI; the
    // ANSI form is reached through UTF-16. Both strings are copied against the block made above.
    auto put = [&](const std::string &utf8) -> void * {
        if (flags & MAPI_UNICODE) {
            std::string wide = utf8ToUtf16Bytes(utf8);
            return copyInto(made, wide.data(), wide.size(), 2);
        }
        std::string narrow = utf16BytesToAnsi(utf8ToUtf16Bytes(utf8));
        return copyInto(made, narrow.data(), narrow.size(), 1);
    };
    made->ulVersion = 0;
    made->lpszError = put(text);
    made->lpszComponent = put(component);
    *error = made;
    return com::S_OK;
}

// Calls are counted, not just noted: after two of them, one MAPIUninitialize leaves MAPI usable.
QP_MAPI_API HRESULT MAPIInitialize(void *) {
    return runMethod("MAPIInitialize", [] {
        ++initializations;
        return com::S_OK;
    });
}

QP_MAPI_API void MAPIUninitialize() {
    (void)runMethod("MAPIUninitialize", [] {
        // A surplus call does nothing. A count that fell to -1 would make the next MAPIInitialize
        // reach just 0, and requireInitialized would still refuse.
        if (initializations.load() > 0)
            --initializations;
        return com::S_OK;
    });
}

// The session is handed out once the profile is read, the password fits and the stores can be
// listed; a failure on the way leaves the out pointer null. The error text of an earlier call is
// cleared first, so it is not taken for this one's.
QP_MAPI_API HRESULT MAPILogonEx(ULONG_PTR, const void *profileName, const void *password, ULONG flags,
                                IMAPISession **session) {
    clearLastError();
    return runMethod("MAPILogonEx", [&]() -> HRESULT {
        if (!session)
            return MAPI_E_INVALID_PARAMETER;
        *session = nullptr;
        requireInitialized();
        std::string name = textArgument(profileName, flags);
        // A null or empty name asks for the default profile, and without one the logon fails.
        if (name.empty()) {
            auto fallback = defaultProfileName();
            if (!fallback)
                throw MapiError(MAPI_E_LOGON_FAILED, "no profile named and no default profile");
            name = *fallback;
        }
        traceLine("logon " + name);
        // Shared from the start, because the session will pass it on to its service admins and
        // address book.
        auto state = std::make_shared<SessionState>();
        state->profileName = name;
        state->profile = readProfile(name);
        // A null password is compared as "".
        if (!profilePasswordMatches(state->profile.passwordDigest, textArgument(password, flags)))
            throw MapiError(MAPI_E_LOGON_FAILED, "profile \"" + name + "\": the password does not open it");
        (void)storesOfProfile(state->profile); // a server without the mailbox fails the logon
        *session = new Session(std::move(state));
        return com::S_OK;
    });
}

// Needs MAPIInitialize but no password: ProfAdmin asks for one where it copies a profile or opens
// its services.
QP_MAPI_API HRESULT MAPIAdminProfiles(ULONG, IProfAdmin **admin) {
    clearLastError();
    return runMethod("MAPIAdminProfiles", [&]() -> HRESULT {
        if (!admin)
            return MAPI_E_INVALID_PARAMETER;
        *admin = nullptr;
        requireInitialized();
        *admin = new ProfAdmin();
        return com::S_OK;
    });
}

// A null method name counts as 0 calls.
QP_MAPI_API unsigned long MapiSimCallCount(const char *method) { return method ? callCount(method) : 0; }
QP_MAPI_API void MapiSimResetCallCounts() { resetCallCounts(); }

} // namespace qp::mapi
