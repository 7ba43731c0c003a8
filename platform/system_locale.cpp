// Windows locale numbers for the locale names of the environment.
#include "platform/system_locale.h"

#include <cstdlib>
#include <string>

namespace qp::platform {

namespace {

struct LocaleRow {
    std::string_view name; // language, or language_TERRITORY
    unsigned id;
};

// Language and territory first; a language alone is the fallback for
// territories that are not listed.
constexpr LocaleRow kLocales[] = {
    {"en_US", 1033}, {"en_GB", 2057}, {"en_AU", 3081}, {"en_CA", 4105}, {"en_IE", 6153}, {"fr_FR", 1036},
    {"fr_BE", 2060}, {"fr_CA", 3084}, {"fr_CH", 4108}, {"de_DE", 1031}, {"de_CH", 2055}, {"de_AT", 3079},
    {"es_ES", 3082}, {"es_MX", 2058}, {"it_IT", 1040}, {"nl_NL", 1043}, {"nl_BE", 2067}, {"pt_BR", 1046},
    {"pt_PT", 2070}, {"sv_SE", 1053}, {"da_DK", 1030}, {"nb_NO", 1044}, {"fi_FI", 1035}, {"pl_PL", 1045},
    {"cs_CZ", 1029}, {"hu_HU", 1038}, {"ru_RU", 1049}, {"ja_JP", 1041}, {"ko_KR", 1042}, {"zh_CN", 2052},
    {"zh_TW", 1028}, {"en", 1033},    {"fr", 1036},    {"de", 1031},    {"es", 3082},    {"it", 1040},
    {"nl", 1043},    {"pt", 2070},    {"sv", 1053},    {"da", 1030},    {"nb", 1044},    {"fi", 1035},
    {"pl", 1045},    {"cs", 1029},    {"hu", 1038},    {"ru", 1049},    {"ja", 1041},    {"ko", 1042},
    {"zh", 2052},
};

// Compares exactly, case included. 0 means "not found", which works because no row has the number
// 0.
unsigned lookUp(std::string_view key) {
    for (const auto &row : kLocales)
        if (row.name == key)
            return row.id;
    return 0;
}

} // namespace

// Tries language and territory, then the language alone, then English. "fr_LU.UTF-8" is cut to
// "fr_LU", which has no row, so "fr" gives 1036. "C" has neither row and gives 1033.
unsigned localeIdForName(std::string_view name) {
    // "fr_FR.UTF-8@euro" -> "fr_FR"
    std::size_t end = name.find_first_of(".@");
    // Without "." or "@" the end is npos, and substr keeps the whole name.
    std::string_view base = name.substr(0, end);
    if (unsigned id = lookUp(base))
        return id;
    if (unsigned id = lookUp(base.substr(0, base.find('_'))))
        return id;
    return kLocaleEnglishUnitedStates;
}

unsigned systemLocaleId() {
    // The first variable that is set and not empty decides, even when its name is unknown:
    // LC_ALL=C gives 1033 although LANG may be fr_FR. An empty variable counts as unset and the
    // next one is asked.
    for (const char *variable : {"LC_ALL", "LC_TIME", "LANG"}) {
        const char *value = std::getenv(variable);
        if (value && *value)
            return localeIdForName(value);
    }
    return kLocaleEnglishUnitedStates;
}

} // namespace qp::platform
