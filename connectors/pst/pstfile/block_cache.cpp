// The decoded-block cache.
#include "connectors/pst/pstfile/block_cache.h"

namespace fairport {

// Keeps decoded blocks in a list ordered by use, with a map from block id to list position. A hit
// moves its entry to the front without invalidating the stored iterator, and an insert drops
// entries from the back until the new bytes fit the budget.
const std::vector<std::uint8_t> *block_cache::find(const block_info &info) {
    const auto found = m_by_id.find(info.id);
    if (found == m_by_id.end() || !(found->second->info == info))
        return nullptr;
    m_entries.splice(m_entries.begin(), m_entries, found->second);
    return &found->second->bytes;
}

void block_cache::insert(const block_info &info, const std::vector<std::uint8_t> &bytes) {
    if (bytes.size() > m_budget)
        return;
    // An entry with the same id goes first, or its bytes would stay counted in m_held with no map
    // entry leading to them.
    if (const auto found = m_by_id.find(info.id); found != m_by_id.end())
        drop(found->second);
    while (!m_entries.empty() && m_held + bytes.size() > m_budget)
        drop(std::prev(m_entries.end()));
    m_entries.push_front(entry{info, bytes});
    m_by_id[info.id] = m_entries.begin();
    m_held += bytes.size();
}

void block_cache::drop(std::list<entry>::iterator at) {
    m_held -= at->bytes.size();
    // The id is read from the entry, so the map must be updated before the list erases it.
    m_by_id.erase(at->info.id);
    m_entries.erase(at);
}

} // namespace fairport
