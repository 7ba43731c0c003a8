// Profiles and their services as the registry store keeps them, under
// HKEY_CURRENT_USER "Software\Microsoft\Office\16.0\Outlook\Profiles":
//
//   Profiles                     "DefaultProfile" = the default profile
//     <profile>                  "Profile Password" = salted SHA-256 digest
//                                (absent for none), "Next Service" = counter
//       <32 hex digits>          one key per service (its PR_SERVICE_UID):
//                                "Service Name", "Display Name", "Order",
//                                "PST Password" (digest bound to the store),
//                                and one value per property, named by its
//                                tag in 8 hex digits ("001e6700")
//       13dbb0c8aa05101a...      the global section's properties
//
// Every change is one change of the registry store (applyChanges): a
// profile is never left half made, half copied or half configured.
// Passwords never reach the registry in clear.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/guid.h"
#include "platform/mapi/property_value.h"

namespace qp::mapi {

inline constexpr const char *kProfilesKey = "HKEY_CURRENT_USER\\Software\\Microsoft\\Office\\16.0\\Outlook\\Profiles";

struct ServiceRecord {
    std::string key; // 32 lower-case hex digits of the UID
    std::string serviceName;
    std::string displayName;
    std::uint32_t order = 0;
    std::string pstPasswordDigest;         // empty: no password remembered
    std::map<ULONG, PropValue> properties; // by property id
};

struct ProfileRecord {
    std::string name;
    std::string passwordDigest;
    std::vector<ServiceRecord> services; // in the order made
    std::map<ULONG, PropValue> globalSection;
};

// The names of every profile, in the registry's order.
std::vector<std::string> profileNames();
// The "DefaultProfile" value, when it names a profile that exists.
std::optional<std::string> defaultProfileName();
// The profile, read whole. MapiError MAPI_E_NOT_FOUND for an unknown one,
// MAPI_E_CORRUPT_DATA naming the key for a damaged one.
ProfileRecord readProfile(const std::string &name);
// MAPI_E_NO_ACCESS when it exists. The first profile becomes the default.
void createProfile(const std::string &name, const std::string &password);
// MAPI_E_NOT_FOUND when missing; the default moves to another profile.
void deleteProfile(const std::string &name);
// The whole key under a new name (MAPI_E_NO_ACCESS when that exists).
void copyProfile(const std::string &from, const std::string &to);
// Whether `password` opens a profile of that digest (empty digest: any).
bool profilePasswordMatches(const std::string &digest, const std::string &password);
// A new service with a new UID; returns the UID's key.
std::string addService(const std::string &profile, const std::string &serviceName, const std::string &displayName);
void removeService(const std::string &profile, const std::string &serviceKey);
// Writes the properties (and the PST password digest, when given) of one
// service, or of the global section for kGlobalSectionKey, in one change.
void writeSection(const std::string &profile, const std::string &sectionKey, const std::vector<PropValue> &values,
                  const std::vector<ULONG> &removed, const std::optional<std::string> &pstPasswordDigest = {});

// The global section's key name.
std::string globalSectionKey();
// A service UID as its key and back.
std::string uidKey(const std::uint8_t (&uid)[16]);
bool uidFromKey(const std::string &key, std::uint8_t (&uid)[16]);

// The digest that binds a PST password to one store (its 16-byte id).
std::string storePasswordDigest(const com::GUID &storeUid, const std::string &password);

} // namespace qp::mapi
