// The viewer's search over the session's file: which items hold a text in
// their header texts and part names (mode 0), in the data of their
// non-attachment parts (mode 1) or in the data of all parts (mode 2).
#pragma once

#include <string_view>

namespace qp::trf {

struct SessionState;

// Called after each item tested with the percentage done; a nonzero *stop
// ends the search with the rows found so far.
using SearchProgress = void (*)(int percent, int *stop);

struct SearchRequest {
    std::string_view text;
    int mode = 0;           // 0, 1 or 2 (see above); any other finds nothing in part data
    bool wholeFile = false; // else the rows of the message list
    bool caseSensitive = false;
    SearchProgress progress = nullptr;
};

// SearchMessages: rebuilds the search results from the items that hold the
// text. Returns the number of rows; 0 when the file cannot be opened.
int searchMessages(SessionState &state, const SearchRequest &request);

} // namespace qp::trf
