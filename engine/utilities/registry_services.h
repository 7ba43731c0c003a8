// The engine's registry services over the platform's registry store: the
// setter with its "dword:" values and "DELETE_KEY_" deletions, and the
// getters for texts, raw bytes, numbers, sub-key lists and the multi-value
// list. Sign-in keys, browser settings, client installation keys, the
// time-zone database and the system proxy are all read and written here.
//
// A root key is the name of a top-level key of the store
// ("HKEY_CURRENT_USER"); sub-key paths use "\" between levels. Value names
// are compared without regard to case. The store has one view, so a
// "\WOW64" path suffix only selects the path without it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/registry_store.h"

namespace qp::engine {

// Largest value data and longest value name a getter sees.
inline constexpr std::size_t kMaxRegistryData = 4096;
inline constexpr std::size_t kMaxRegistryValueName = 4095;
// Longest sub-key names the list getters report.
inline constexpr std::size_t kMaxFirstSubKeyName = 1022;
inline constexpr std::size_t kMaxListedSubKeyName = 254;
inline constexpr std::size_t kMaxMultiSubKeyName = 999;
inline constexpr std::size_t kMaxMultiValueData = 255;

// The store's name of a predefined root handle value
// (0x80000001 -> "HKEY_CURRENT_USER"); nothing for any other value.
std::optional<std::string> registryRootName(std::uintptr_t rootHandle);

// The store path of a sub-key under a root ("HKEY_CURRENT_USER\Software").
std::string registryKeyPath(std::string_view root, std::string_view subKey);
// The path a getter opens: a path holding "\WOW64" and not "32Node" is cut
// at "\WOW64" (the 64-bit view of that path is the store's only view).
std::string registryReadPath(std::string_view root, std::string_view subKey);

// Writes a value: "dword:<n>" (prefix in any case) as a 32-bit number, any
// other text as a text value; the key is created when missing. A sub-key
// beginning "DELETE_KEY_" instead deletes the rest of it under
// HKEY_CURRENT_USER, whatever the root, and reports failure (that call
// writes no value).
Status writeRegistryValue(platform::RegistryStore &store, std::string_view root, std::string_view subKey,
                          std::string_view valueName, std::string_view valueText);

// The value as the getter copies it: its data up to its first NUL, or its
// whole data when `raw`. Nothing when the key or the value is missing, or the
// data or name is longer than a getter sees.
std::optional<std::string> readRegistryValue(platform::RegistryStore &store, std::string_view root,
                                             std::string_view subKey, std::string_view valueName, bool raw);
// The name of the key's first sub-key (at most kMaxFirstSubKeyName bytes).
std::optional<std::string> readFirstSubKey(platform::RegistryStore &store, std::string_view root,
                                           std::string_view subKey);
// The first four bytes of a value whose data has at most four bytes.
std::optional<std::uint32_t> readRegistryNumber(platform::RegistryStore &store, std::string_view root,
                                                std::string_view subKey, std::string_view valueName);
// The names of the key's direct sub-keys in the store's order (names over
// kMaxListedSubKeyName bytes are left out); nothing when the key is missing.
std::optional<std::vector<std::string>> readSubKeyNames(platform::RegistryStore &store, std::string_view root,
                                                        std::string_view subKey);
// The value's data (at most kMaxMultiValueData bytes) and a tab when it is
// not empty, then each direct sub-key name (at most kMaxMultiSubKeyName
// bytes) that differs from that data, each followed by a tab. Nothing when
// the key is missing.
std::optional<std::string> readMultiValue(platform::RegistryStore &store, std::string_view root,
                                          std::string_view subKey, std::string_view valueName);

} // namespace qp::engine
