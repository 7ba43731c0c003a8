// The search report (TFSearch): one or more Transport Files searched with a
// filter file, a text report "tfsearch.txt" of the items that match, and
// every matching item copied into an output Transport File, folder by
// folder. A search is a set-up call (which reads the filter file, opens
// the report and logs on to the output file, then searches the first
// source), one call per further source file, and the "finished" call.
//
// Each source is read with its own key (its password and its salt) and
// every copied item is sealed anew with the output file's key, so the
// output opens with the set-up call's password whatever the sources'
// passwords were. The library's own session (the viewer's file) is not
// touched.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/file_handle.h"
#include "connectors/trf/search_match.h"
#include "connectors/trf/session.h"

namespace qp::trf {

// Called before each item with its position (its offset in the source
// divided by 1,000, plus the positions of the sources searched before);
// a nonzero *stop ends the search of the source's remaining items.
using SearchReportProgress = void (*)(int position, int *stop);

// Results of TFSearch's set-up and source calls.
enum SearchResult {
    SearchDone = 0,
    SearchBadPassword = 1, // the source's password is not the one given
    SearchNoOutput = 2,    // the output file cannot be logged on to
    SearchCannotOpen = 4,  // the report, the filter file or the source cannot be opened
};

// The search's state, from the set-up call to the "finished" call.
struct SearchReportState {
    std::unique_ptr<SearchFilter> filter;
    FileHandle report;
    std::string workDir; // a folder of the search's own for the items' part files; ends in "/"
    int itemsExamined = 0;
    int itemsMatched = 0;
    int progressBase = 0;
    SessionState output; // the output Transport File, logged on to as a writer
    bool outputLoggedOn = false;
};

// The search of this loaded library.
SearchReportState &searchReport();

// Buffer size of the "finished" call's count text, NUL included.
inline constexpr std::size_t SearchCountTextSize = 12;

struct SearchCall {
    std::string_view source;     // a Transport File, or "finished"
    char *output = nullptr;      // the output Transport File; "finished": gets the items examined
    std::string_view password;   // the source's password (the set-up call's is the output's)
    std::string_view filterPath; // not empty: the set-up call
    SearchReportProgress progress = nullptr;
};

// TFSearch. "finished": closes the search, writes the number of items
// examined as decimal text into `output` (SearchCountTextSize bytes) and
// returns the number of items that matched. Otherwise a SearchResult.
int tfSearch(SearchReportState &state, const SearchCall &call);

} // namespace qp::trf
