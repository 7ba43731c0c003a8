// The viewer's row lists: one row per listed or found item, the rows of one
// folder (the message list) and the rows a search found (the search
// results). They belong to the session and live until they are rebuilt or
// the session logs off.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "qp/time_types.h"

namespace qp::trf {

// The most rows either list holds; an item beyond it is not listed, and
// one warning says so.
inline constexpr std::size_t RowListLimit = 66000;
// Row texts are cut to this many bytes (the viewer's buffers hold one more
// for the NUL).
inline constexpr std::size_t RowTextLimit = 254;

struct MessageListEntry {
    std::string entryTitle; // subject, title, a contact's address; empty for a distribution list
    std::string entryParty; // sender, first recipient (sent folders), contact name, organizer
    FILETIME entryDate{};
    std::uint32_t entrySize = 0; // the stored sizes of all parts
    std::int32_t entryAttachments = 0;
    std::uint32_t entryOffset = 0; // of the stored item in the file
};

struct ViewerLists {
    std::vector<MessageListEntry> messageList;
    std::vector<MessageListEntry> searchResults;
    int sortKey = 0;
    bool messageListFull = false, searchResultsFull = false; // a row was refused (and the warning given)

    // The list a viewer's list selector names: nonzero the search results.
    std::vector<MessageListEntry> &selected(int selector) { return selector ? searchResults : messageList; }
};

} // namespace qp::trf
