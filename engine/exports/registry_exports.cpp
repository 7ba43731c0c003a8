// Engine exports of the registry services: thin shims over
// engine/utilities/registry_services.
#include <cstring>
#include <string>

#include "base/text_buffer.h"
#include "engine/exports/export_guard.h"
#include "engine/utilities/registry_services.h"
#include "platform/registry_store.h"
#include "qp/com_registry.h"

using namespace qp::engine;

namespace {

// Gives C callers access to the registry store through a root handle, which is first turned into a
// root name. A handle without a name ends the call with 0, except for a deletion in
// com_SetRegValue. Null texts are read as empty, and text results go into a buffer that must hold
// QP_REGISTRY_BUFFER bytes, because no length is passed. No job state is involved; each call goes
// straight to qp::platform::registry().
std::optional<std::string> rootName(HKEY root) { return registryRootName(reinterpret_cast<std::uintptr_t>(root)); }

// Building a std::string from a null pointer is undefined, so null is turned into an empty string
// here.
std::string text(const char *value) { return value ? std::string(value) : std::string(); }

// Appends entries to a list of at most QP_REGISTRY_BUFFER - 1 bytes; an
// entry that no longer fits is left out. Returns whether it was added.
bool appendEntry(std::string &list, const std::string &entry) {
    // The one byte held back is for the terminator. Nothing is cut: with 10 bytes left below the
    // limit, an entry of 10 goes in whole and one of 11 is refused.
    if (list.size() + entry.size() > QP_REGISTRY_BUFFER - 1)
        return false;
    list += entry;
    return true;
}

} // namespace

QP_EXTERN_C int com_SetRegValue(HKEY root, const char *subKey, const char *valueName, const char *valueText) {
    return runGuarded("com_SetRegValue", 0, [&] {
        std::string sub = text(subKey);
        std::optional<std::string> name = rootName(root);
        // A deletion names its key under HKEY_CURRENT_USER whatever the root.
        if (!name && sub.rfind("DELETE_KEY_", 0) != 0)
            return 0;
        // The name can be missing here only when the subkey starts with DELETE_KEY_, and it is
        // then passed as empty text. The store's status is reduced to 1 for success and 0 for
        // failure.
        return writeRegistryValue(qp::platform::registry(), name.value_or(""), sub, text(valueName), text(valueText))
                       .ok()
                   ? 1
                   : 0;
    });
}

QP_EXTERN_C int com_GetRegValue(HKEY root, const char *subKey, const char *valueName, char *out) {
    return runGuarded("com_GetRegValue", 0, [&] {
        std::optional<std::string> name = rootName(root);
        if (!name || !out)
            return 0;
        std::string value = text(valueName);
        // This value name is a command rather than a name: it asks for the first subkey under the
        // key instead of a value.
        if (value == "!UAKEY") {
            std::optional<std::string> first = readFirstSubKey(qp::platform::registry(), *name, text(subKey));
            if (!first)
                return 0;
            qp::copyToBuffer(out, QP_REGISTRY_BUFFER, *first);
            return 1;
        }
        // The output buffer is also an input: a caller who wants raw bytes writes BINARY into it
        // before the call. Seven bytes are compared, so the terminator counts and a longer word
        // does not match. The test must come before anything is written to the buffer.
        bool raw = std::strncmp(out, "BINARY", 7) == 0;
        std::optional<std::string> data = readRegistryValue(qp::platform::registry(), *name, text(subKey), value, raw);
        if (!data)
            return 0;
        if (raw) {
            // Raw bytes: the whole data, no terminator added (data is at most
            // the buffer's size).
            std::memcpy(out, data->data(), data->size());
            // A zero byte follows the data only when there is room for it. Data that fills the
            // whole buffer has none, so a caller must not treat raw bytes as a terminated string.
            if (data->size() < QP_REGISTRY_BUFFER)
                out[data->size()] = '\0';
        } else {
            qp::copyToBuffer(out, QP_REGISTRY_BUFFER, *data);
        }
        return 1;
    });
}

QP_EXTERN_C int com_GetRegDword(HKEY root, const char *subKey, const char *valueName, int *out) {
    return runGuarded("com_GetRegDword", 0, [&] {
        // Cleared first, so a failed lookup or a throw in the body leaves 0 behind. The return
        // value tells that apart from a stored 0, and a null pointer still lets the caller test
        // whether the number exists.
        if (out)
            *out = 0;
        std::optional<std::string> name = rootName(root);
        if (!name)
            return 0;
        std::optional<std::uint32_t> number =
            readRegistryNumber(qp::platform::registry(), *name, text(subKey), text(valueName));
        if (!number)
            return 0;
        // The unsigned value is handed over as an int with the same bits, so 0xFFFFFFFF arrives as
        // -1.
        if (out)
            *out = static_cast<int>(*number);
        return 1;
    });
}

QP_EXTERN_C int com_GetRegCount(HKEY root, const char *subKey, char *out) {
    return runGuarded("com_GetRegCount", 0, [&] {
        std::optional<std::string> name = rootName(root);
        if (!name)
            return 0;
        std::optional<std::vector<std::string>> names = readSubKeyNames(qp::platform::registry(), *name, text(subKey));
        if (!names)
            return 0;
        std::string list;
        int count = 0;
        // Only names that were added are counted, so the result matches the list and can be lower
        // than the number of subkeys. The loop goes on after a name that does not fit, since a
        // shorter one may still find room.
        for (const std::string &key : *names)
            if (appendEntry(list, key + ";"))
                ++count;
        qp::copyToBuffer(out, QP_REGISTRY_BUFFER, list);
        return count;
    });
}

QP_EXTERN_C int com_GetMultiRegValue(HKEY root, const char *subKey, const char *valueName, char *out) {
    return runGuarded("com_GetMultiRegValue", 0, [&] {
        // The buffer is emptied ahead of the root check, so an unknown root or a missing value
        // leaves an empty text along with the 0.
        qp::copyToBuffer(out, QP_REGISTRY_BUFFER, "");
        std::optional<std::string> name = rootName(root);
        if (!name)
            return 0;
        std::optional<std::string> list =
            readMultiValue(qp::platform::registry(), *name, text(subKey), text(valueName));
        if (!list)
            return 0;
        // Keep whole entries only: cut after the last tab that fits.
        std::string kept = *list;
        if (kept.size() > QP_REGISTRY_BUFFER - 1) {
            // The search starts at the last position whose tab still leaves room for the
            // terminator. With a buffer of 10 bytes it starts at index 8, so at most 9 bytes are
            // kept, the tab included. If no tab is found, the first entry alone is too long: the
            // text becomes empty, yet the result is still 1.
            std::size_t tab = kept.rfind('\t', QP_REGISTRY_BUFFER - 2);
            kept = tab == std::string::npos ? std::string() : kept.substr(0, tab + 1);
        }
        qp::copyToBuffer(out, QP_REGISTRY_BUFFER, kept);
        return 1;
    });
}
