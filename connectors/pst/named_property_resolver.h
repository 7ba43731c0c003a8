// The PST connector's resolution of named properties: the store's
// named-property map, which logon keeps, and MapNamedProp over it. The
// property readers use it for ids of 0x8000 and above.
#pragma once

#include <cstdint>
#include <memory>

#include "connectors/pst/pstfile/guid.h"
#include "connectors/pst/pstfile/name_id_map.h"

namespace qp::pst {

// The map of the store open now; nullptr when the store has none (or it
// could not be loaded), which makes every named property read as missing.
void SetStoreNameMap(std::shared_ptr<const fairport::name_id_map> map);
const std::shared_ptr<const fairport::name_id_map> &StoreNameMap();

// The store's id of the numeric name (set, number). Raises
// fairport::key_not_found<fairport::named_prop> when the map does not hold
// it or there is no map, and the map's errors for a damaged map
// (database_corrupt and those of the layers below).
std::uint16_t MapNamedProp(const fairport::guid &set, std::uint32_t number);

} // namespace qp::pst
