// Matching one item against the search report's filter (MatchMessage): the
// field conditions on the item's header fields and counts, walked in line
// order under the All and Any modes, and the text searches in its bodies
// and attachments (the parts of the engine's flat part list, so the parts
// of embedded messages too), streamed piece by piece through StreamFind.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "connectors/trf/numeric_references.h"
#include "connectors/trf/search_filter.h"
#include "connectors/trf/stream_find.h"
#include "qp/message_record.h"

namespace qp::trf {

// One form in which a text search line's text is sought.
struct SearchForm {
    StreamPattern pattern;
    // How the numeric character references of an HTML body are decoded
    // before this form is sought in it; nothing: they are not.
    std::optional<ReferenceForm> htmlReferences;
};

// What a body or attachment search line seeks.
struct TextSearch {
    bool attachments = false; // searches attachments, else text and HTML bodies
    bool contains = true;     // "contains" or "includes"; any other operator excludes
    bool operatorMissing = false;
    std::vector<SearchForm> forms; // empty for an empty text: the line is passed over
};

// The filter file prepared for matching.
class SearchFilter {
public:
    explicit SearchFilter(FilterFile file);

    const FilterFile &file() const { return file_; }
    const std::vector<FilterLine> &lines() const { return file_.lines; }
    // The text search of line `index`; nothing for other lines.
    const std::optional<TextSearch> &textSearch(std::size_t index) const { return textSearches_[index]; }
    bool searchesAttachments() const { return searchesAttachments_; }
    bool searchesBodies() const { return searchesBodies_; }

    // A MsgDate condition of line `index` whose value is no date is warned
    // about once.
    bool takeDateWarning(std::size_t index);

private:
    FilterFile file_;
    std::vector<std::optional<TextSearch>> textSearches_;
    std::vector<bool> dateWarned_;
    bool searchesAttachments_ = false, searchesBodies_ = false;
};

// The item under test: its record (with its part files in `workDir`, which
// ends in "/") and the name of the folder it is in.
struct SearchedItem {
    MessageRecord &record;
    const std::string &workDir;
    const std::string &folderName;
};

// MatchMessage: whether the item matches the filter. `matchedLines` gets
// one flag per filter line: the conditions and text searches that held
// (the report's marker).
bool matchMessage(SearchFilter &filter, const SearchedItem &item, std::vector<bool> &matchedLines);

} // namespace qp::trf
