// The address-book list (the getAddressBookListRequest answer) read into
// the folder table as class-1 entries, so that contacts are read and
// written like any other folder: a writer logon lists personal books only;
// books shared with the user (the server's English, German and Czech
// notices) are left out under the sharing mask's first bit; the
// frequent-contacts book only under /D276. The first personal book is the
// contacts target unless /GWCF names one. Each book's count is the number
// of items in its first 500.
#pragma once

#include <string>

namespace qp::gws {

struct GwsState;

// False when the answer cannot be opened.
bool ParseGWABList(GwsState &state, const std::string &path, bool reader);

} // namespace qp::gws
