// The service admin of a profile (IMsgServiceAdmin) and its profile
// sections: every change is one change of the registry store, after which
// the session that handed the admin out reads its profile again.
#include <cstring>

#include "platform/mapi/control.h"
#include "platform/mapi/objects.h"
#include "platform/mapi/property_tags.h"
#include "platform/mapi/service_stores.h"
#include "platform/mapi/session.h"
#include "platform/mapi/table.h"
#include "platform/mapi/value_object.h"

namespace qp::mapi {
namespace {

// A null uid stands for the global section, so a method that must act on one service has to turn
// null away before it calls this, as DeleteMsgService and ConfigureMsgService do.
std::string keyOfUid(const MAPIUID *uid) {
    if (!uid)
        return globalSectionKey();
    std::uint8_t bytes[16];
    std::memcpy(bytes, uid->ab, 16);
    return uidKey(bytes);
}

// One section of one profile, held by its names alone: each read goes back to the registry, so a
// change made through another object shows at the next read. The session is null when the admin
// came from IProfAdmin.
class ProfileSection final : public ValueObject<IMAPIProp> {
public:
    ProfileSection(std::string profile, std::string section, bool writable, std::shared_ptr<SessionState> session)
        : profile_(std::move(profile)), section_(std::move(section)), writable_(writable),
          session_(std::move(session)) {}

protected:
    // The map is keyed by property id without the type. The global section comes back as stored, a
    // service's section with its name and uid laid over the stored values. A service deleted after
    // the section was opened ends in MAPI_E_NOT_FOUND here.
    std::map<ULONG, PropValue> values() override {
        ProfileRecord profile = readProfile(profile_);
        if (section_ == globalSectionKey())
            return profile.globalSection;
        for (const ServiceRecord &service : profile.services)
            if (service.key == section_) {
                // A copy, so the two computed values replace stored ones of the same id in the
                // answer without touching the registry.
                auto values = service.properties;
                values[PROP_ID(PR_SERVICE_NAME)] = textProperty(PR_SERVICE_NAME, service.serviceName);
                std::uint8_t uid[16];
                if (uidFromKey(service.key, uid))
                    values[PROP_ID(PR_SERVICE_UID)] =
                        binaryProperty(PR_SERVICE_UID, std::string(reinterpret_cast<char *>(uid), 16));
                return values;
            }
        throw MapiError(MAPI_E_NOT_FOUND, "profile \"" + profile_ + "\" has no service " + section_);
    }
    // A section opened for reading answers MAPI_E_NO_ACCESS before anything is written. Sets and
    // removals go into one writeSection call, and the session's copy of the profile is read again
    // afterwards, since its store list is built from that copy.
    HRESULT change(const std::vector<PropValue> &set, const std::vector<ULONG> &removed) override {
        if (!writable_)
            return MAPI_E_NO_ACCESS;
        writeSection(profile_, section_, set, removed);
        if (session_)
            session_->profile = readProfile(profile_);
        return com::S_OK;
    }

private:
    ~ProfileSection() override = default;
    std::string profile_, section_;
    bool writable_;
    std::shared_ptr<SessionState> session_;
};

// Works on the profile by name and keeps no copy of it: methods read the registry when called, and
// those that change it call refresh() once the write is done.
class MsgServiceAdmin final : public com::ComObject<IMsgServiceAdmin> {
public:
    MsgServiceAdmin(std::string profile, std::shared_ptr<SessionState> session)
        : profile_(std::move(profile)), session_(std::move(session)) {}

    HRESULT GetLastError(HRESULT, ULONG flags, MAPIERROR **error) override { return lastErrorFor(flags, error); }

    // The rows are built in full from the profile as it stands now; services added later need a
    // new table.
    HRESULT GetMsgServiceTable(ULONG, IMAPITable **table) override {
        return runMethod("GetMsgServiceTable", [&]() -> HRESULT {
            if (!table)
                return MAPI_E_INVALID_PARAMETER;
            *table = nullptr;
            std::vector<HeldRow> rows;
            for (const ServiceRecord &service : current().services) {
                HeldRow row;
                std::uint8_t uid[16];
                uidFromKey(service.key, uid);
                // Rows are keyed by property id, so a value put in as PR_SERVICE_NAME_W also
                // answers the column PR_SERVICE_NAME. The list's elements are const, hence the
                // copy into value, which can then be moved.
                for (PropValue value :
                     {binaryProperty(PR_SERVICE_UID, std::string(reinterpret_cast<char *>(uid), 16)),
                      textProperty(PR_SERVICE_NAME_W, service.serviceName),
                      textProperty(PR_DISPLAY_NAME_W, service.displayName), numberProperty(PR_RESOURCE_FLAGS, 0)})
                    row.values[PROP_ID(value.tag)] = std::move(value);
                rows.push_back(std::move(row));
            }
            *table = newHeldTable(nullptr, std::move(rows), {PR_SERVICE_UID, PR_SERVICE_NAME, PR_DISPLAY_NAME_A});
            return com::S_OK;
        });
    }

    // An unknown service is refused before the registry is touched. No uid is handed back: the
    // caller finds it in GetMsgServiceTable and passes it to ConfigureMsgService.
    HRESULT CreateMsgService(const void *service, const void *displayName, ULONG_PTR, ULONG flags) override {
        return runMethod("CreateMsgService", [&] {
            const std::string name = textArgument(service, flags);
            if (!isKnownService(name))
                throw MapiError(MAPI_E_NOT_FOUND, "no message service \"" + name + "\"");
            addService(profile_, name, textArgument(displayName, flags));
            refresh();
            return com::S_OK;
        });
    }

    HRESULT DeleteMsgService(const MAPIUID *uid) override {
        return runMethod("DeleteMsgService", [&] {
            // Without this test a null uid would become the key of the global section.
            if (!uid)
                return MAPI_E_INVALID_PARAMETER;
            removeService(profile_, keyOfUid(uid));
            refresh();
            return com::S_OK;
        });
    }

    // Works in three steps: sort the values into kept properties and password, check or make the
    // store behind the service, then write. Whatever throws in the first two steps leaves the
    // profile's section unwritten.
    HRESULT ConfigureMsgService(const MAPIUID *uid, ULONG_PTR, ULONG, ULONG count, const SPropValue *values) override {
        return runMethod("ConfigureMsgService", [&]() -> HRESULT {
            if (!uid || (count && !values))
                return MAPI_E_INVALID_PARAMETER;
            const std::string key = keyOfUid(uid);
            const ServiceRecord *service = nullptr;
            // Must outlive service, which points into this record's list.
            ProfileRecord profile = current();
            for (const ServiceRecord &candidate : profile.services)
                if (candidate.key == key)
                    service = &candidate;
            if (!service)
                throw MapiError(MAPI_E_NOT_FOUND, "profile \"" + profile_ + "\" has no service " + key);
            std::vector<PropValue> kept;
            std::string path, password;
            bool passwordGiven = false;
            for (ULONG i = 0; i < count; ++i) {
                PropValue value;
                // One value that cannot be kept refuses the whole call; those gathered before it
                // have not been written yet.
                if (!propValueFromSProp(values[i], value))
                    throw MapiError(MAPI_E_INVALID_TYPE, "a property of a type a profile cannot keep");
                ULONG id = PROP_ID(value.tag);
                // Passwords never reach the profile: only a digest bound to the store.
                if (id == PROP_ID(PR_PST_PW_SZ_NEW) || id == PROP_ID(PR_PST_PW_SZ_OLD)) {
                    PropValue text;
                    // The new password wins in either order: OLD "a" then NEW "b" overwrites "a",
                    // and NEW "b" then OLD "a" skips "a" because passwordGiven is already set. OLD
                    // alone is used as the password.
                    if (convertPropValue(value, PT_UNICODE, text) &&
                        (id == PROP_ID(PR_PST_PW_SZ_NEW) || !passwordGiven)) {
                        password = utf16BytesToUtf8(text.bytes);
                        passwordGiven = true;
                    }
                    continue;
                }
                // The path is noted for bindPstStore and also stays among the kept values, so that
                // storesOfProfile finds it later.
                if (id == PROP_ID(PR_PST_PATH)) {
                    PropValue text;
                    if (convertPropValue(value, PT_UNICODE, text))
                        path = utf16BytesToUtf8(text.bytes);
                }
                kept.push_back(std::move(value));
            }
            std::optional<std::string> digest;
            if (isExchangeService(service->serviceName)) {
                // The mailbox and server after this change.
                std::string names[2];
                const ULONG tags[2] = {PR_PROFILE_UNRESOLVED_SERVER, PR_PROFILE_UNRESOLVED_NAME};
                // Index 0 is the server, 1 the mailbox. The stored value is taken first and one
                // from this call replaces it: with server EX1 stored and only mailbox MB1 given,
                // the pair checked is EX1 and MB1.
                for (int i = 0; i < 2; ++i) {
                    PropValue text;
                    auto known = service->properties.find(PROP_ID(tags[i]));
                    if (known != service->properties.end() && convertPropValue(known->second, PT_UNICODE, text))
                        names[i] = utf16BytesToUtf8(text.bytes);
                    for (const PropValue &value : kept)
                        if (PROP_ID(value.tag) == PROP_ID(tags[i]) && convertPropValue(value, PT_UNICODE, text))
                            names[i] = utf16BytesToUtf8(text.bytes);
                }
                // With one of the two still unknown nothing is checked, so they may be set in
                // separate calls; the call that completes the pair is the one that can fail.
                if (!names[0].empty() && !names[1].empty())
                    checkServerMailbox(names[0], names[1]);
            }
            if (isPstService(service->serviceName)) {
                // A call that gives only a password applies to the path stored earlier.
                if (path.empty()) {
                    auto known = service->properties.find(PROP_ID(PR_PST_PATH));
                    if (known != service->properties.end()) {
                        PropValue text;
                        if (convertPropValue(known->second, PT_UNICODE, text))
                            path = utf16BytesToUtf8(text.bytes);
                    }
                }
                // The digest holds a string, perhaps empty, once a store is bound, and stays
                // nullopt otherwise, so writeSection can tell the two cases apart.
                if (!path.empty())
                    digest = bindPstStore(path, password);
                else if (passwordGiven)
                    throw MapiError(MAPI_E_INVALID_PARAMETER, "a PST password without PR_PST_PATH");
            }
            writeSection(profile_, key, kept, {}, digest);
            refresh();
            return com::S_OK;
        });
    }

    // The service itself is not looked up here: a uid of no service still opens, and reading the
    // section's values then throws MAPI_E_NOT_FOUND.
    HRESULT OpenProfileSection(const MAPIUID *uid, const IID *iid, ULONG flags, IProfSect **section) override {
        return runMethod("OpenProfileSection", [&]() -> HRESULT {
            if (!section)
                return MAPI_E_INVALID_PARAMETER;
            *section = nullptr;
            std::string key = keyOfUid(uid);
            // The well-known uid of the global section leads to the same key as a null uid.
            if (uid && std::memcmp(uid->ab, com::storedBytes(pbGlobalProfileSectionGuid).data(), 16) == 0)
                key = globalSectionKey();
            (void)current(); // the profile must exist
            // Either flag makes the section writable; with neither, its change() refuses.
            auto *made = new ProfileSection(profile_, key, (flags & (MAPI_MODIFY | MAPI_BEST_ACCESS)) != 0, session_);
            return handOut(made, iid ? iid : &IID_IMAPIProp, reinterpret_cast<void **>(section));
        });
    }

private:
    ~MsgServiceAdmin() override = default;
    ProfileRecord current() { return readProfile(profile_); }
    // The state is shared with the session that made this admin, so its next store table or
    // OpenMsgStore sees the change. Without a session there is nothing to bring up to date.
    void refresh() {
        if (session_)
            session_->profile = readProfile(profile_);
    }
    std::string profile_;
    std::shared_ptr<SessionState> session_;
};

} // namespace

IMsgServiceAdmin *newMsgServiceAdmin(std::string profileName, std::shared_ptr<SessionState> session) {
    return new MsgServiceAdmin(std::move(profileName), std::move(session));
}

} // namespace qp::mapi
