// Named properties the writers create: the id of one name (made when the
// store does not know it yet), and a string property named by a text in the
// archive property set.
#pragma once

#include <string>

#include "connectors/mapi/exh_state.h"

namespace qp::exh {

// The archive property set {D0F41A15-9E91-D111-84E6-0000F877D428}.
inline constexpr com::GUID kArchivePropertySet{
    0xD0F41A15, 0x9E91, 0xD111, {0x84, 0xE6, 0x00, 0x00, 0xF8, 0x77, 0xD4, 0x28}};
// The most UTF-16 units of a property name.
inline constexpr std::size_t kMaxPropertyNameLength = 16499;

// The tag of `name` on `object` with the type `type`, the name made when
// missing (GetIDsFromNames with MAPI_CREATE); 0 when it cannot be resolved.
ULONG createdNamedTag(ExhState &state, mapi::IMAPIProp *object, mapi::MAPINAMEID name, ULONG type);

// `SetNamedStringProp`: sets the 8-bit text `value` as the property named
// `name` (UTF-8, at most kMaxPropertyNameLength units) of the archive
// property set. 1 when set; 0 after "QP Warning: Cannot resolve
// GetIDsFromNames for prop name %s" or "QP Warning: Unable to set property
// %s".
int SetNamedStringProp(ExhState &state, mapi::IMAPIProp *object, const std::string &name, const std::string &value);

} // namespace qp::exh
