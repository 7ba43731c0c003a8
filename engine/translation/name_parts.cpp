// Names written surname first.
#include "engine/translation/name_parts.h"

#include <utility>

namespace qp::engine {

// The surname is copied out before the first name is overwritten; the other parts then move up,
// and the last slot, already moved from, takes the surname.
void putSurnameLast(NameParts &parts) {
    std::size_t comma = parts.first.find(',');
    if (comma == std::string::npos)
        return;
    std::string surname = parts.first.substr(0, comma);
    if (parts.middle.empty()) {
        parts.first = std::move(parts.last);
    } else {
        parts.first = std::move(parts.middle);
        parts.middle = std::move(parts.last);
    }
    parts.last = std::move(surname);
}

} // namespace qp::engine
