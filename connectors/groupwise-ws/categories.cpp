// The category table.
#include "connectors/groupwise-ws/categories.h"

#include <cstdio>

#include "connectors/groupwise-ws/answer_lines.h"
#include "qp/com_log.h"

namespace qp::gws {

namespace {

// The id-to-name table is filled once from a saved answer whose tags and values stand on separate
// lines, and is then searched linearly by appendCategoryName; both cut ids with beforeAt, so the
// two sides compare alike.
constexpr std::size_t kCategoriesLimit = 500;
constexpr std::size_t kValueLimit = 1023;

// Without an "@", find gives npos and substr keeps the whole id; "12@3" becomes "12".
std::string_view beforeAt(std::string_view id) { return id.substr(0, id.find('@')); }

} // namespace

bool ParseCategoryList(CategoryTable &table, const std::string &path, bool debug) {
    if (debug)
        com_Log("debug: in ParseCategoryList");
    std::FILE *answer = std::fopen(path.c_str(), "rb");
    if (!answer)
        return false;
    std::string line, name, id;
    while (readAnswerLine(answer, kListLineLimit, line)) {
        if (line == "<gwt:id>") {
            // The value is the line after its tag. If that read fails, the id keeps its earlier
            // value.
            if (readAnswerLine(answer, kListLineLimit, line))
                id = std::string(beforeAt(line)).substr(0, kValueLimit);
        } else if (line == "<gwt:name>") {
            if (readAnswerLine(answer, kListLineLimit, line))
                name = line.substr(0, kValueLimit);
        } else if (line == "</gwt:category>") {
            // Name and id carry over to a category that lacks one of them.
            if (table.entries.size() >= CategoryTable::kMaxEntries)
                break;
            table.entries.push_back({name, id});
        }
    }
    std::fclose(answer);
    if (debug)
        for (const CategoryEntry &entry : table.entries)
            com_Log("debug: Category found: %s (id=%s)", entry.Name.c_str(), entry.Id.c_str());
    return true;
}

bool appendCategoryName(const CategoryTable &table, std::string_view value, std::string &categories) {
    const std::string_view id = beforeAt(value);
    for (const CategoryEntry &entry : table.entries) {
        if (entry.Id != id)
            continue;
        // The 1 is for the ";". With 490 characters held, a name of 8 fits (499), while one of 9
        // would make 500 and is left out.
        if (categories.size() + entry.Name.size() + 1 < kCategoriesLimit) {
            categories += entry.Name;
            categories += ';';
        }
        // True means the id was found, even when its name no longer fitted.
        return true;
    }
    return false;
}

} // namespace qp::gws
