// The categories of a written item: the ";"-separated text of the record
// as the multi-valued "Keywords" property, which Outlook shows as the
// item's categories.
#pragma once

#include <string_view>

#include "connectors/mapi/exh_state.h"

namespace qp::exh {

inline constexpr std::size_t kMaxCategories = 100;
inline constexpr std::size_t kMaxCategoryBytes = 511;
inline constexpr std::size_t kMaxCategoryUnits = 255;

// `SetCategories`: nothing for an empty text. Otherwise the text is split
// at ";" (empty entries vanish, blanks stay), at most kMaxCategories
// entries of at most kMaxCategoryBytes bytes each, and set in one SetProps
// as the string-named "Keywords" of PS_PUBLIC_STRINGS: multi-valued UTF-16
// (at most 255 units an entry, "N/A" for one that is not UTF-8), or 8-bit
// under /NOUNICODE or /OLDPST. Failures are logged ("QP Warning: Cannot
// resolve GetIDsFromNames for categories", "QP Warning: SetProps failed for
// categories"). 0.
int SetCategories(ExhState &state, mapi::IMAPIProp *object, std::string_view text);

} // namespace qp::exh
