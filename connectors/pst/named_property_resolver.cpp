// Named-property resolution against the store's map.
#include "connectors/pst/named_property_resolver.h"

#include "connectors/pst/pstfile/exceptions.h"

namespace qp::pst {

namespace {

// Keeps one map pointer for the whole process: SetStoreNameMap replaces it and MapNamedProp
// searches it, so the setter has to run before a store's named ids are resolved.
std::shared_ptr<const fairport::name_id_map> storeNameMap;

} // namespace

void SetStoreNameMap(std::shared_ptr<const fairport::name_id_map> map) { storeNameMap = std::move(map); }

const std::shared_ptr<const fairport::name_id_map> &StoreNameMap() { return storeNameMap; }

std::uint16_t MapNamedProp(const fairport::guid &set, std::uint32_t number) {
    const auto name = fairport::named_prop::numeric(set, number);
    // No map raises the same exception as an unknown name.
    if (!storeNameMap)
        throw fairport::key_not_found<fairport::named_prop>(name);
    return storeNameMap->lookup(name);
}

} // namespace qp::pst
