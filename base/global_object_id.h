// The global object id of a meeting (PidLidGlobalObjectId of the published
// Exchange calendar protocol): the identity by which every copy of one
// meeting, in any mailbox, is recognised. Two forms are built here, as
// bytes: a fresh identity (creation time and a new GUID) and the
// "vCal-Uid" form that carries an iCalendar UID, so that a meeting keeps
// the identity its UID gave it in the source system.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace qp {

// The published 16-byte class id every global object id begins with.
inline constexpr unsigned char kGlobalObjectClassId[16] = {0x04, 0x00, 0x00, 0x00, 0x82, 0x00, 0xE0, 0x00,
                                                           0x74, 0xC5, 0xB7, 0x10, 0x1A, 0x82, 0xE0, 0x08};
inline constexpr std::size_t kFreshGlobalObjectIdSize = 56;
// The bytes of the "vCal-Uid" form besides the UID itself.
inline constexpr std::size_t kUidGlobalObjectIdOverhead = 53;

// The fresh form: the class id, a zero instance date, `creationTicks` (a
// FILETIME, 100-ns ticks since 1601), 8 zero bytes, the size 16 and `guid`.
// 56 bytes.
std::string freshGlobalObjectId(std::uint64_t creationTicks, const std::array<std::uint8_t, 16> &guid);

// The "vCal-Uid" form of `uid`, taken as it stands: the class id, a zero
// instance date, zero creation time and reserved bytes, the size (the
// UID's length + 13), "vCal-Uid", 1, the UID and a NUL. 53 + the UID's
// length bytes.
std::string uidGlobalObjectId(std::string_view uid);

} // namespace qp
