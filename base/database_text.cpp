// Hiding the secrets of a Database text.
#include "base/database_text.h"

namespace qp {

std::string withoutUrlPasswords(std::string text) {
    for (std::size_t from = 0; (from = text.find("://", from)) != std::string::npos;) {
        const std::size_t start = from + 3;
        const std::size_t end = text.find_first_of("/?#|", start);
        const std::size_t authorityEnd = end == std::string::npos ? text.size() : end;
        const std::size_t at = text.rfind('@', authorityEnd == 0 ? 0 : authorityEnd - 1);
        if (at != std::string::npos && at >= start && at < authorityEnd) {
            const std::size_t colon = text.find(':', start);
            if (colon != std::string::npos && colon < at && at > colon + 1)
                text.replace(colon + 1, at - colon - 1, kHiddenSecret);
        }
        from = start;
    }
    return text;
}

std::string shownDatabaseText(std::string_view text) {
    std::string shown(text);
    const std::size_t first = shown.find('|');
    const std::size_t second = first == std::string::npos ? std::string::npos : shown.find('|', first + 1);
    if (second != std::string::npos && second + 1 < shown.size())
        shown.replace(second + 1, std::string::npos, kHiddenSecret);
    return withoutUrlPasswords(shown);
}

} // namespace qp
