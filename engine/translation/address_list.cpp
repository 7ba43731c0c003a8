// The address-list splitter.
#include "engine/translation/address_list.h"

namespace qp::engine {

namespace {
bool isSeparator(char c) { return c == ',' || c == ';'; }
} // namespace

ListAddress takeListAddress(std::string_view list, std::size_t &position) {
    ListAddress result;
    std::size_t i = position;
    if (i < list.size() && isSeparator(list[i])) {
        position = i + 1;
        result.more = true;
        return result;
    }
    if (i < list.size() && list[i] == '\\')
        ++i;
    bool insideQuotes = false;
    while (i < list.size()) {
        char c = list[i];
        if (isSeparator(c) && !insideQuotes) {
            ++i;
            if (i < list.size() && (list[i] == ' ' || list[i] == '\t'))
                ++i;
            result.more = true;
            break;
        }
        if (c == '\\' || c == '\t') {
            if (++i == list.size())
                break; // nothing follows the escape: the list ends here
            const bool quotedPair = c == '\\' && insideQuotes;
            c = list[i];
            // Inside a quoted name the pair stays as it is ("Dee \"D\""): the
            // quote it escapes neither ends the name nor loses its backslash,
            // so a comma after it is no separator and the name splits whole.
            if (quotedPair) {
                if (result.address.size() + 1 < kMaxListAddress)
                    result.address.append({'\\', c});
                ++i;
                continue;
            }
        }
        if (c == '"')
            insideQuotes = !insideQuotes;
        // A longer address is cut; its rest is passed over so that the next
        // call starts at the next address.
        if (result.address.size() < kMaxListAddress)
            result.address += c;
        ++i;
    }
    position = i;
    return result;
}

} // namespace qp::engine
