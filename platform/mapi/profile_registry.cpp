// Profiles and services in the registry store (see profile_registry.h).
#include "platform/mapi/profile_registry.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <span>

#include "base/ascii.h"
#include "platform/mapi/mapi_error.h"
#include "platform/mapi/session_interfaces.h"
#include "platform/random_bytes.h"
#include "platform/registry_store.h"

namespace qp::mapi {
namespace {

using platform::RegistryStore;
using platform::RegistryValue;
using platform::RegistryValueType;

// These names are the stored format: changing one leaves the values of existing profiles unread.
// The default sits on the Profiles key, the password and "Next Service" on the profile's key, and
// the other four on a service's key. A further value on a service's key must also join the list
// readProfile gives readSection, or the profile is reported as damaged.
constexpr const char *kDefaultValue = "DefaultProfile";
constexpr const char *kPasswordValue = "Profile Password";
constexpr const char *kNextServiceValue = "Next Service";
constexpr const char *kServiceNameValue = "Service Name";
constexpr const char *kDisplayNameValue = "Display Name";
constexpr const char *kOrderValue = "Order";
constexpr const char *kPstPasswordValue = "PST Password";

std::string profileKey(const std::string &name) { return std::string(kProfilesKey) + "\\" + name; }

// Two lower-case digits per byte, high half first: 0xA5 gives digits[10] and digits[5], "a5".
// Sixteen bytes therefore make the 32 digits of a service key.
std::string hex(std::span<const std::uint8_t> bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t byte : bytes) {
        out += digits[byte >> 4];
        out += digits[byte & 15];
    }
    return out;
}

// The 32-byte digest comes out as 64 hex digits. `size` is filled in by EVP_Digest, as the buffer
// has room for longer digests than this one.
std::string sha256Hex(const std::string &bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr))
        throw MapiError(MAPI_E_CALL_FAILED, "SHA-256 is not available");
    return hex({digest, size});
}

// A profile name is one registry key level: no backslash, not empty.
void checkProfileName(const std::string &name) {
    // A backslash would make "Work\Old" a key Old below Work, and an empty name would point at the
    // Profiles key itself. The limit of 255 counts bytes of the string, not characters.
    if (name.empty() || name.find('\\') != std::string::npos || name.size() > 255)
        throw MapiError(MAPI_E_INVALID_PARAMETER, "profile name \"" + name + "\" cannot be a profile");
}

void check(const Status &status, const std::string &what) {
    if (!status)
        throw MapiError(MAPI_E_CALL_FAILED, what + ": " + status.message());
}

// This runs before strtoul because strtoul alone would also take a sign, leading blanks or a "0x"
// prefix. Both letter cases are accepted, although hex and tagName write lower case.
bool isHexName(const std::string &name, std::size_t digits) {
    return name.size() == digits && std::all_of(name.begin(), name.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

// A property value as a registry value; false for a type not kept.
bool toRegistry(const PropValue &value, RegistryValue &out) {
    switch (value.type()) {
    case PT_UNICODE: out = RegistryValue::fromText(utf16BytesToUtf8(value.bytes)); return true;
    case PT_STRING8: out = RegistryValue::fromText(utf16BytesToUtf8(ansiToUtf16Bytes(value.bytes))); return true;
    case PT_LONG:
    case PT_BOOLEAN: out = RegistryValue::fromNumber(std::uint32_t(value.integer)); return true;
    case PT_BINARY: out = RegistryValue::fromBytes({value.bytes.begin(), value.bytes.end()}); return true;
    default: return false;
    }
}

// A registry value named by its tag back as a property; false when the
// name or the value's type does not fit.
bool fromRegistry(const std::string &name, const RegistryValue &value, PropValue &out) {
    if (!isHexName(name, 8))
        return false;
    // Eight hex digits fill exactly 32 bits: "3001001f" gives the property id 0x3001 in the high
    // half and the type 0x001f, PT_UNICODE, in the low half.
    ULONG tag = ULONG(std::strtoul(name.c_str(), nullptr, 16));
    out = PropValue{};
    out.tag = tag;
    switch (PROP_TYPE(tag)) {
    case PT_UNICODE:
        if (value.type != RegistryValueType::Text)
            return false;
        out.bytes = utf8ToUtf16Bytes(value.text);
        return true;
    case PT_STRING8:
        if (value.type != RegistryValueType::Text)
            return false;
        out.bytes = utf16BytesToAnsi(utf8ToUtf16Bytes(value.text));
        return true;
    case PT_LONG:
    case PT_BOOLEAN:
        if (value.type != RegistryValueType::Number)
            return false;
        // PT_LONG is signed, so the stored 4294967295 goes through int32 and comes back as -1; a
        // PT_BOOLEAN keeps the number as it was stored.
        out.integer = PROP_TYPE(tag) == PT_LONG ? std::int64_t(std::int32_t(value.number)) : value.number;
        return true;
    case PT_BINARY:
        if (value.type != RegistryValueType::Binary)
            return false;
        out.bytes.assign(value.bytes.begin(), value.bytes.end());
        return true;
    default: return false;
    }
}

std::string tagName(ULONG tag) {
    // Eight digits and the NUL. The leading zeros matter, since fromRegistry accepts names of
    // exactly eight digits.
    char name[9];
    std::snprintf(name, sizeof name, "%08x", unsigned(tag));
    return name;
}

[[noreturn]] void damaged(const std::string &key, const std::string &why) {
    throw MapiError(MAPI_E_CORRUPT_DATA, "profile key " + key + ": " + why);
}

// `ownValues` are the values on this key that are not properties; they are skipped whatever their
// letter case. Any other value must parse as a property or the whole read fails with
// MAPI_E_CORRUPT_DATA.
std::map<ULONG, PropValue> readSection(RegistryStore &store, const std::string &key,
                                       const std::vector<std::string> &ownValues) {
    std::map<ULONG, PropValue> properties;
    for (const auto &[name, value] : store.values(key)) {
        const std::string &valueName = name; // clang before 16 captures no structured binding
        bool own = std::any_of(ownValues.begin(), ownValues.end(),
                               [&](const std::string &known) { return equalsNoCase(known, valueName); });
        if (own)
            continue;
        PropValue property;
        if (!fromRegistry(name, value, property))
            damaged(key, "value \"" + name + "\" is no property");
        // The map is keyed by the id without the type, so of two values for one id the later would
        // replace the earlier. dropId in writeSection keeps such pairs from arising.
        properties[PROP_ID(property.tag)] = std::move(property);
    }
    return properties;
}

// An absent value is nullopt, which callers may replace by a default, while a value of another
// type means a damaged profile and throws.
std::optional<std::string> textValue(RegistryStore &store, const std::string &key, const char *name) {
    auto value = store.getValue(key, name);
    if (!value)
        return std::nullopt;
    if (value->type != RegistryValueType::Text)
        damaged(key, std::string("\"") + name + "\" is not a text");
    return value->text;
}

// Runs `body` as one change of the registry store; a MapiError it throws
// leaves the store as it was and is thrown on.
void change(const std::string &what, const std::function<void(RegistryStore &)> &body) {
    // The error is carried out of the callback in `failure`, and the failed Status is what tells
    // applyChanges to drop the change.
    std::optional<MapiError> failure;
    Status status = platform::registry().applyChanges([&](RegistryStore &store) -> Status {
        try {
            body(store);
            return Status::success();
        } catch (const MapiError &error) {
            failure = error;
            return Status::failure(error.what());
        }
    });
    // This comes before the status test: the status has failed too, and check would turn a code
    // such as MAPI_E_NOT_FOUND into MAPI_E_CALL_FAILED.
    if (failure)
        throw *failure;
    check(status, what);
}

// Used inside the bodies given to change, where the throw turns one refused registry write into
// the undoing of the whole change.
void checked(const Status &status, const std::string &what) {
    if (!status)
        throw MapiError(MAPI_E_CALL_FAILED, what + ": " + status.message());
}

} // namespace

std::string globalSectionKey() { return hex(com::storedBytes(pbGlobalProfileSectionGuid)); }

std::string uidKey(const std::uint8_t (&uid)[16]) { return hex(uid); }

// Each pair of digits is one byte, so a key starting "13db" gives uid[0] = 0x13 and uid[1] = 0xdb.
// On false, `uid` is left unwritten.
bool uidFromKey(const std::string &key, std::uint8_t (&uid)[16]) {
    if (!isHexName(key, 32))
        return false;
    for (int i = 0; i < 16; ++i)
        uid[i] = std::uint8_t(std::strtoul(key.substr(std::size_t(i) * 2, 2).c_str(), nullptr, 16));
    return true;
}

// The store's id is hashed in with the password, so one password gives different digests for two
// stores and a digest copied to another store does not match there. There is no random part: the
// same store and password give the same digest again.
std::string storePasswordDigest(const com::GUID &storeUid, const std::string &password) {
    auto uid = com::storedBytes(storeUid);
    return sha256Hex("mapisim store password\n" + hex(uid) + "\n" + password);
}

bool profilePasswordMatches(const std::string &digest, const std::string &password) {
    if (digest.empty())
        return true;
    // "sha256:<salt>:<digest>"
    std::size_t second = digest.find(':', 7);
    if (digest.rfind("sha256:", 0) != 0 || second == std::string::npos)
        return false;
    std::string salt = digest.substr(7, second - 7);
    // The salt is hashed as its hex text, not as raw bytes, in the same form createProfile uses;
    // the two must change together.
    return sha256Hex(salt + "\n" + password) == digest.substr(second + 1);
}

std::vector<std::string> profileNames() { return platform::registry().subKeys(kProfilesKey); }

std::optional<std::string> defaultProfileName() {
    auto value = platform::registry().getValue(kProfilesKey, kDefaultValue);
    if (!value || value->type != RegistryValueType::Text || value->text.empty())
        return std::nullopt;
    // A default that names a missing profile counts as no default.
    if (!platform::registry().keyExists(profileKey(value->text)))
        return std::nullopt;
    return value->text;
}

ProfileRecord readProfile(const std::string &name) {
    checkProfileName(name);
    ProfileRecord profile;
    std::optional<MapiError> failure;
    // The snapshot keeps the keys and values read here from one state of the registry, so a change
    // made meanwhile cannot mix into the record. As in change, an error is carried out in
    // `failure` and thrown after the callback has returned.
    platform::registry().withSnapshot([&](RegistryStore &store) {
        try {
            const std::string key = profileKey(name);
            if (!store.keyExists(key))
                throw MapiError(MAPI_E_NOT_FOUND, "no profile \"" + name + "\"");
            profile.name = name;
            profile.passwordDigest = textValue(store, key, kPasswordValue).value_or("");
            for (const std::string &sub : store.subKeys(key)) {
                const std::string subKey = key + "\\" + sub;
                // The global section's key is also 32 hex digits and would pass uidFromKey, so it
                // has to be recognised before the service keys.
                if (equalsNoCase(sub, globalSectionKey())) {
                    profile.globalSection = readSection(store, subKey, {});
                    continue;
                }
                std::uint8_t uid[16];
                if (!uidFromKey(sub, uid))
                    damaged(subKey, "not a service key");
                ServiceRecord service;
                // The key is made again from the bytes, which gives lower case even if the
                // registry holds it in upper case.
                service.key = uidKey(uid);
                auto serviceName = textValue(store, subKey, kServiceNameValue);
                if (!serviceName || serviceName->empty())
                    damaged(subKey, "no \"Service Name\"");
                service.serviceName = *serviceName;
                service.displayName = textValue(store, subKey, kDisplayNameValue).value_or("");
                service.pstPasswordDigest = textValue(store, subKey, kPstPasswordValue).value_or("");
                auto order = store.getValue(subKey, kOrderValue);
                // A missing or non-numeric order leaves 0, which sorts before the services
                // addService made, as those count from 1.
                if (order && order->type == RegistryValueType::Number)
                    service.order = order->number;
                service.properties =
                    readSection(store, subKey, {kServiceNameValue, kDisplayNameValue, kOrderValue, kPstPasswordValue});
                profile.services.push_back(std::move(service));
            }
            // Keys are random and say nothing about age, so the order comes from the stored
            // counter. The sort is stable: services of equal order stay as the registry listed
            // them.
            std::stable_sort(profile.services.begin(), profile.services.end(),
                             [](const ServiceRecord &a, const ServiceRecord &b) { return a.order < b.order; });
        } catch (const MapiError &error) {
            failure = error;
        }
    });
    if (failure)
        throw *failure;
    return profile;
}

void createProfile(const std::string &name, const std::string &password) {
    checkProfileName(name);
    std::string digest;
    // An empty password stores no digest, and profilePasswordMatches then accepts any password.
    if (!password.empty()) {
        std::uint8_t salt[16];
        // The salt is drawn and the digest made before the change begins, so a failure here leaves
        // the registry untouched.
        check(platform::randomBytes(salt), "profile " + name);
        std::string saltHex = hex(salt);
        digest = "sha256:" + saltHex + ":" + sha256Hex(saltHex + "\n" + password);
    }
    change("profile " + name, [&](RegistryStore &store) {
        const std::string key = profileKey(name);
        if (store.keyExists(key))
            throw MapiError(MAPI_E_NO_ACCESS, "profile \"" + name + "\" exists");
        checked(store.createKey(key), key);
        if (!digest.empty())
            checked(store.setValue(key, kPasswordValue, RegistryValue::fromText(digest)), key);
        auto current = store.getValue(kProfilesKey, kDefaultValue);
        // The new profile also becomes the default when the present one is empty or names a
        // missing profile, not only when none is set.
        if (!current || current->text.empty() || !store.keyExists(profileKey(current->text)))
            checked(store.setValue(kProfilesKey, kDefaultValue, RegistryValue::fromText(name)), kProfilesKey);
    });
}

void deleteProfile(const std::string &name) {
    checkProfileName(name);
    change("profile " + name, [&](RegistryStore &store) {
        const std::string key = profileKey(name);
        if (!store.keyExists(key))
            throw MapiError(MAPI_E_NOT_FOUND, "no profile \"" + name + "\"");
        checked(store.deleteKey(key), key);
        auto current = store.getValue(kProfilesKey, kDefaultValue);
        if (current && equalsNoCase(current->text, name)) {
            // The names are listed after the deletion, so the new default cannot be the profile
            // just removed. It is the first in the registry's order, and with none left the value
            // goes too.
            auto left = store.subKeys(kProfilesKey);
            if (left.empty())
                checked(store.deleteValue(kProfilesKey, kDefaultValue), kProfilesKey);
            else
                checked(store.setValue(kProfilesKey, kDefaultValue, RegistryValue::fromText(left.front())),
                        kProfilesKey);
        }
    });
}

namespace {

// The key is made before its values, so one without values is copied as well. Subkeys follow by
// recursion, each path growing by the same name on both sides.
void copyKey(RegistryStore &store, const std::string &from, const std::string &to) {
    checked(store.createKey(to), to);
    for (const auto &[name, value] : store.values(from))
        checked(store.setValue(to, name, value), to);
    for (const std::string &sub : store.subKeys(from))
        copyKey(store, from + "\\" + sub, to + "\\" + sub);
}

} // namespace

void copyProfile(const std::string &from, const std::string &to) {
    checkProfileName(from);
    checkProfileName(to);
    change("profile " + to, [&](RegistryStore &store) {
        if (!store.keyExists(profileKey(from)))
            throw MapiError(MAPI_E_NOT_FOUND, "no profile \"" + from + "\"");
        if (store.keyExists(profileKey(to)))
            throw MapiError(MAPI_E_NO_ACCESS, "profile \"" + to + "\" exists");
        // The copy keeps the service keys, the "Next Service" counter and the password digest. The
        // digest covers only salt and password, not the profile's name, so the same password opens
        // the copy. The default profile is not changed.
        copyKey(store, profileKey(from), profileKey(to));
    });
}

std::string addService(const std::string &profile, const std::string &serviceName, const std::string &displayName) {
    checkProfileName(profile);
    std::uint8_t uid[16];
    check(platform::randomBytes(uid), "service of " + profile);
    const std::string serviceKey = uidKey(uid);
    change("profile " + profile, [&](RegistryStore &store) {
        const std::string key = profileKey(profile);
        if (!store.keyExists(key))
            throw MapiError(MAPI_E_NOT_FOUND, "no profile \"" + profile + "\"");
        auto next = store.getValue(key, kNextServiceValue);
        // The first service gets 1 and leaves 2 for the next. removeService does not turn the
        // counter back, so after removing number 2 of two services the next one gets 3 and still
        // sorts last.
        std::uint32_t order = next && next->type == RegistryValueType::Number ? next->number : 1;
        const std::string sub = key + "\\" + serviceKey;
        checked(store.setValue(sub, kServiceNameValue, RegistryValue::fromText(serviceName)), sub);
        checked(store.setValue(sub, kDisplayNameValue, RegistryValue::fromText(displayName)), sub);
        checked(store.setValue(sub, kOrderValue, RegistryValue::fromNumber(order)), sub);
        checked(store.setValue(key, kNextServiceValue, RegistryValue::fromNumber(order + 1)), key);
    });
    return serviceKey;
}

void removeService(const std::string &profile, const std::string &serviceKey) {
    change("profile " + profile, [&](RegistryStore &store) {
        const std::string sub = profileKey(profile) + "\\" + serviceKey;
        if (!store.keyExists(sub))
            throw MapiError(MAPI_E_NOT_FOUND, "profile \"" + profile + "\" has no service " + serviceKey);
        checked(store.deleteKey(sub), sub);
    });
}

void writeSection(const std::string &profile, const std::string &sectionKey, const std::vector<PropValue> &values,
                  const std::vector<ULONG> &removed, const std::optional<std::string> &pstPasswordDigest) {
    change("profile " + profile, [&](RegistryStore &store) {
        const std::string key = profileKey(profile);
        if (!store.keyExists(key))
            throw MapiError(MAPI_E_NOT_FOUND, "no profile \"" + profile + "\"");
        const std::string sub = key + "\\" + sectionKey;
        // A service must have been made by addService, but the global section may be missing:
        // createKey below makes it at its first write. For a service the key is already there, so
        // this relies on createKey accepting an existing key.
        if (sectionKey != globalSectionKey() && !store.keyExists(sub))
            throw MapiError(MAPI_E_NOT_FOUND, "profile \"" + profile + "\" has no service " + sectionKey);
        checked(store.createKey(sub), sub);
        // Matches by id and ignores the type. If a property kept as "3001001e" is written as
        // "3001001f", the old value has to go, or the section would hold two values for id 0x3001.
        // Names that are not eight hex digits, such as "Service Name", are passed over.
        auto dropId = [&](ULONG propertyId) {
            for (const auto &[name, value] : store.values(sub))
                if (isHexName(name, 8) && PROP_ID(ULONG(std::strtoul(name.c_str(), nullptr, 16))) == propertyId)
                    checked(store.deleteValue(sub, name), sub);
        };
        // Removals come first, so a property that is both in `removed` and in `values` ends up
        // written.
        for (ULONG tag : removed)
            dropId(PROP_ID(tag));
        for (const PropValue &value : values) {
            RegistryValue stored;
            // A type that cannot be kept may turn up after other values were already written; the
            // throw makes change undo those as well.
            if (!toRegistry(value, stored))
                throw MapiError(MAPI_E_INVALID_TYPE, "property " + tagName(value.tag) + " cannot be kept in a profile");
            dropId(PROP_ID(value.tag));
            checked(store.setValue(sub, tagName(value.tag), stored), sub);
        }
        // There are three cases: no digest given leaves the stored one alone, an empty one forgets
        // the password, and any other replaces it.
        if (pstPasswordDigest) {
            if (pstPasswordDigest->empty())
                checked(store.deleteValue(sub, kPstPasswordValue), sub);
            else
                checked(store.setValue(sub, kPstPasswordValue, RegistryValue::fromText(*pstPasswordDigest)), sub);
        }
    });
}

} // namespace qp::mapi
