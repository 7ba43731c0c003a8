// A stream kept in memory: the IStream that the storages and the MAPI
// stand-in hand out for contents they hold, and what tests use as one.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/com/stream.h"

namespace qp::com {

// The largest memory stream: writes and SetSize beyond it fail with
// E_OUTOFMEMORY and change nothing.
inline constexpr std::uint64_t kMemoryStreamLimit = std::uint64_t(1) << 32;

// A new stream holding a copy of `contents`, positioned at its start, with
// one reference for the caller; `name` is what Stat reports (none when
// empty). Its Stat says STGTY_STREAM and STGM_READWRITE; Commit and Revert
// do nothing (the stream is direct). nullptr when memory runs out or the
// contents exceed kMemoryStreamLimit.
IStream *newMemoryStream(std::span<const std::uint8_t> contents = {}, std::u16string_view name = {});

} // namespace qp::com
