// The engine's registry services.
#include "engine/utilities/registry_services.h"

#include <cstdlib>

#include "base/ascii.h"

namespace qp::engine {

namespace {

using platform::RegistryValue;
using platform::RegistryValueType;

constexpr std::string_view kDeletePrefix = "DELETE_KEY_";
constexpr std::string_view kNumberPrefix = "dword:";

// The value's data as the registry holds it: a text with its NUL, a number
// as four little-endian bytes, binary data as it is.
std::string valueData(const RegistryValue &value) {
    switch (value.type) {
    case RegistryValueType::Text: return value.text + std::string(1, '\0');
    case RegistryValueType::Number: {
        std::string data(4, '\0');
        for (int i = 0; i < 4; ++i)
            data[i] = static_cast<char>((value.number >> (8 * i)) & 0xFF);
        return data;
    }
    case RegistryValueType::Binary: return std::string(value.bytes.begin(), value.bytes.end());
    }
    return {};
}

std::optional<RegistryValue> findValue(platform::RegistryStore &store, const std::string &keyPath,
                                       std::string_view valueName) {
    if (valueName.size() > kMaxRegistryValueName || !store.keyExists(keyPath))
        return std::nullopt;
    return store.getValue(keyPath, std::string(valueName));
}

} // namespace

std::optional<std::string> registryRootName(std::uintptr_t rootHandle) {
    switch (rootHandle) {
    case 0x80000000u: return std::string("HKEY_CLASSES_ROOT");
    case 0x80000001u: return std::string("HKEY_CURRENT_USER");
    case 0x80000002u: return std::string("HKEY_LOCAL_MACHINE");
    case 0x80000003u: return std::string("HKEY_USERS");
    case 0x80000005u: return std::string("HKEY_CURRENT_CONFIG");
    default: return std::nullopt;
    }
}

std::string registryKeyPath(std::string_view root, std::string_view subKey) {
    std::string path(root);
    if (!subKey.empty()) {
        path += '\\';
        path += subKey;
    }
    return path;
}

std::string registryReadPath(std::string_view root, std::string_view subKey) {
    std::size_t wow = subKey.find("\\WOW64");
    if (wow != std::string_view::npos && subKey.find("32Node") == std::string_view::npos)
        subKey = subKey.substr(0, wow);
    return registryKeyPath(root, subKey);
}

Status writeRegistryValue(platform::RegistryStore &store, std::string_view root, std::string_view subKey,
                          std::string_view valueName, std::string_view valueText) {
    if (subKey.substr(0, kDeletePrefix.size()) == kDeletePrefix) {
        std::string keyPath = registryKeyPath("HKEY_CURRENT_USER", subKey.substr(kDeletePrefix.size()));
        // Deleting a missing key is no failure; either way the call wrote no value.
        (void)store.deleteKey(keyPath);
        return Status::failure("deleted the key " + keyPath + "; no value written");
    }
    std::string keyPath = registryKeyPath(root, subKey);
    RegistryValue value;
    if (startsWithNoCase(valueText, kNumberPrefix)) {
        std::string digits(valueText.substr(kNumberPrefix.size()));
        value = RegistryValue::fromNumber(static_cast<std::uint32_t>(std::strtoul(digits.c_str(), nullptr, 10)));
    } else {
        value = RegistryValue::fromText(std::string(valueText));
    }
    return store.setValue(keyPath, std::string(valueName), value)
        .withContext("cannot write the value " + std::string(valueName) + " of " + keyPath);
}

std::optional<std::string> readRegistryValue(platform::RegistryStore &store, std::string_view root,
                                             std::string_view subKey, std::string_view valueName, bool raw) {
    std::optional<RegistryValue> value = findValue(store, registryReadPath(root, subKey), valueName);
    if (!value)
        return std::nullopt;
    std::string data = valueData(*value);
    if (data.size() > kMaxRegistryData)
        return std::nullopt;
    if (!raw)
        data = data.substr(0, data.find('\0'));
    return data;
}

std::optional<std::string> readFirstSubKey(platform::RegistryStore &store, std::string_view root,
                                           std::string_view subKey) {
    std::string keyPath = registryReadPath(root, subKey);
    if (!store.keyExists(keyPath))
        return std::nullopt;
    std::vector<std::string> names = store.subKeys(keyPath);
    if (names.empty() || names.front().size() > kMaxFirstSubKeyName)
        return std::nullopt;
    return names.front();
}

std::optional<std::uint32_t> readRegistryNumber(platform::RegistryStore &store, std::string_view root,
                                                std::string_view subKey, std::string_view valueName) {
    std::optional<RegistryValue> value = findValue(store, registryKeyPath(root, subKey), valueName);
    if (!value)
        return std::nullopt;
    std::string data = valueData(*value);
    if (data.size() > 4)
        return std::nullopt; // a value whose data does not fit four bytes is passed over
    std::uint32_t number = 0;
    for (std::size_t i = 0; i < data.size(); ++i)
        number |= static_cast<std::uint32_t>(static_cast<unsigned char>(data[i])) << (8 * i);
    return number;
}

std::optional<std::vector<std::string>> readSubKeyNames(platform::RegistryStore &store, std::string_view root,
                                                        std::string_view subKey) {
    std::string keyPath = registryKeyPath(root, subKey);
    if (!store.keyExists(keyPath))
        return std::nullopt;
    std::vector<std::string> names;
    for (std::string &name : store.subKeys(keyPath))
        if (name.size() <= kMaxListedSubKeyName)
            names.push_back(std::move(name));
    return names;
}

std::optional<std::string> readMultiValue(platform::RegistryStore &store, std::string_view root,
                                          std::string_view subKey, std::string_view valueName) {
    std::string keyPath = registryKeyPath(root, subKey);
    if (!store.keyExists(keyPath))
        return std::nullopt;
    std::string data;
    if (std::optional<RegistryValue> value = findValue(store, keyPath, valueName)) {
        std::string bytes = valueData(*value);
        if (bytes.size() <= kMaxMultiValueData)
            data = bytes.substr(0, bytes.find('\0'));
    }
    std::string out;
    if (!data.empty())
        out = data + "\t";
    for (const std::string &name : store.subKeys(keyPath))
        if (name.size() <= kMaxMultiSubKeyName && name != data)
            out += name + "\t";
    return out;
}

} // namespace qp::engine
