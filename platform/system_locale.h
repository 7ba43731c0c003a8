// The machine's default locale as a Windows locale number (LCID), which the
// system logs at job start and which decides the order of day and month in
// some formatted dates (1036, French (France), puts the day first).
//
// Linux names locales by text ("fr_FR.UTF-8"); the number is found from the
// language and territory of LC_ALL, else LC_TIME, else LANG.
#pragma once

#include <string_view>

namespace qp::platform {

inline constexpr unsigned kLocaleEnglishUnitedStates = 1033;

// The locale number of a locale name such as "fr_FR.UTF-8" or "de_DE@euro";
// 1033 (English, United States) for "C", "POSIX", an empty name or a name
// this table does not know.
unsigned localeIdForName(std::string_view name);

// The machine's default locale number, read from the environment each time.
unsigned systemLocaleId();

} // namespace qp::platform
