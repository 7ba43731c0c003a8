// The item-id reader of listing answers.
#include "connectors/ews/item_id_reader.h"

#include <string_view>

#include "base/ascii.h"
#include "connectors/ews/response_lines.h"

namespace qp::ews {
namespace {

// The quoted value that begins at `start` (its opening quote) of `line`.
bool quotedValue(std::string_view line, std::size_t start, std::string &value) {
    if (start >= line.size() || line[start] != '"')
        return false;
    // The limit is tested on the text between the quotes, so an Id of exactly 1,023 characters
    // passes. An empty pair of quotes passes too and gives an empty value.
    const std::size_t end = line.find('"', start + 1);
    if (end == std::string_view::npos || end - start - 1 > kItemIdLimit)
        return false;
    value.assign(line.substr(start + 1, end - start - 1));
    return true;
}

} // namespace

int ReadNextItemId(std::FILE *file, std::string &id, std::string &changeKey, bool createOnly) {
    static constexpr std::string_view kItemId = "<t:ItemId Id=";
    std::string line;
    // The flag starts anew at each call, so with `createOnly` a call counts nothing until it has
    // read a "<t:Create>" line itself.
    bool inCreate = false;
    while (readResponseLine(file, kItemIdLineLimit, line)) {
        if (startsWithNoCase(line, "<t:Create>"))
            inCreate = true;
        else if (startsWithNoCase(line, "</t:Create>"))
            inCreate = false;
        if (!startsWithNoCase(line, kItemId) || (createOnly && !inCreate))
            continue;
        // Both ids are gathered in locals first, so an unreadable ChangeKey leaves the caller's
        // `changeKey` untouched. Starting from the old `changeKey` keeps it when the line has
        // none.
        std::string newId, newChangeKey = changeKey;
        bool readable = quotedValue(line, kItemId.size(), newId);
        const std::size_t key = line.find("ChangeKey=");
        // The 10 is the length of "ChangeKey=", which puts the start on the opening quote.
        if (readable && key != std::string::npos)
            readable = quotedValue(line, key + 10, newChangeKey);
        if (!readable) {
            id = line.substr(0, 250);
            return 2;
        }
        id = std::move(newId);
        changeKey = std::move(newChangeKey);
        return 1;
    }
    return 0;
}

} // namespace qp::ews
