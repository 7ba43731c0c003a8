// A person's name in its parts, as the address pattern and the display-name
// conversion split a display name, and the one rule both share for names
// written surname first.
#pragma once

#include <string>

namespace qp::engine {

struct NameParts {
    std::string first, middle, last;
};

// A first name that holds "," is a surname written first ("Public, John Q"):
// the text before the comma becomes the last name and the other parts move
// up, so the split "Public," / "John" / "Q" gives first John, middle Q, last
// Public, and "Public," with last name "John" gives first John, last Public.
// Any other name is left as it is.
void putSurnameLast(NameParts &parts);

} // namespace qp::engine
