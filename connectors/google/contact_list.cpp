// The contacts list of one contacts folder.
#include "connectors/google/contact_list.h"

namespace qp::google {

namespace {

// `text` cut to at most `limit` bytes, never inside a UTF-8 sequence.
std::string cut(std::string_view text, std::size_t limit) {
    if (text.size() <= limit)
        return std::string(text);
    // Steps back from the limit to the first byte of the character that would be split. With limit
    // 4, "abc" followed by a two-byte character has a continuation byte at 4, so n becomes 3 and
    // "abc" is returned.
    std::size_t n = limit;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    return std::string(text.substr(0, n));
}

} // namespace

bool ContactList::add(std::string_view name, std::string_view address, std::string_view resourceName) {
    if (entries_.size() >= kContactListLimit)
        return false;
    // Both indexes hold positions, since growth of the vector may move the entries and leave
    // stored pointers dangling.
    const std::size_t index = entries_.size();
    entries_.push_back({cut(name, 511), cut(address, 255), cut(resourceName, 255)});
    const ContactListEntry &entry = entries_.back();
    byResourceName_[entry.resourceName].push_back(index);
    byAddress_.emplace(entry.address, index); // keeps the first one listed
    return true;
}

// The pointers returned lead into the vector, so they are valid until the next add or clear.
std::vector<const ContactListEntry *> ContactList::withResourceName(std::string_view resourceName) const {
    std::vector<const ContactListEntry *> found;
    const auto it = byResourceName_.find(std::string(resourceName));
    if (it != byResourceName_.end())
        for (const std::size_t index : it->second)
            found.push_back(&entries_[index]);
    return found;
}

const ContactListEntry *ContactList::firstWithAddress(std::string_view address) const {
    const auto it = byAddress_.find(std::string(address));
    return it == byAddress_.end() ? nullptr : &entries_[it->second];
}

void ContactList::clear() {
    // Swapping with a temporary gives the memory back; clear() would keep the capacity.
    std::vector<ContactListEntry>().swap(entries_);
    byResourceName_.clear();
    byAddress_.clear();
}

} // namespace qp::google
