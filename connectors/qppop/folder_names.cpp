// Cutting folder names to their limits without merging them.
#include "connectors/qppop/folder_names.h"

#include "base/text_buffer.h"
#include "qp/com_checks.h"

namespace qp::qppop {

namespace {

// "~" and 8 hexadecimal digits.
constexpr std::size_t kMarkSize = 9;

} // namespace

std::string fittedName(std::string_view name, std::size_t limit) {
    if (name.size() <= limit)
        return std::string(name);
    const std::string whole(name);
    char digest[33] = "";
    com_GetHashString(whole.c_str(), digest);
    return cutUtf8(name, limit > kMarkSize ? limit - kMarkSize : 0) + "~" + std::string(digest, 8);
}

} // namespace qp::qppop
