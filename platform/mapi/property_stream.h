// The IStreams OpenProperty hands out: one that reads a saved long value
// from the store file a piece at a time, and one that collects a value
// being written in a temporary file and hands it to its object when it is
// committed or released.
#pragma once

#include <functional>
#include <memory>

#include "platform/com/stream.h"
#include "platform/mapi/property_value.h"
#include "platform/mapi/store_database.h"

namespace qp::mapi {

// Reads `size` bytes of the stored value at `row`; writes are refused
// (STG_E_ACCESSDENIED).
com::IStream *newStoredValueStream(std::shared_ptr<StoreDatabase> db, std::int64_t row, std::uint64_t size);

// A stream for writing the property `tag`, starting with `initial` (read
// through `fill`, which appends to the file; none for an empty start).
// `commit` receives the value at each Commit and at the last Release
// after a write; `keepAlive` (the object the property belongs to) holds a
// reference for the stream's life.
com::IStream *newPropertyWriteStream(ULONG tag, const std::function<void(std::FILE *)> &fill,
                                     std::function<void(PropValue)> commit, com::IUnknown *keepAlive);

} // namespace qp::mapi
