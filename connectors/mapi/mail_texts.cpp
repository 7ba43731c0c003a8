// Texts of the mail writer that follow from the record alone.
#include "connectors/mapi/mail_texts.h"

#include "base/ascii.h"

namespace qp::exh {

namespace {

// Works out two values from text alone: the topic of a subject, found by stripping reply and
// forward prefixes from its front, and the code page for a charset name, found by a linear search
// of a fixed table. Both match without regard to case and keep no state, so the calls need no
// order.
struct CharsetCodePage {
    const char *charset;
    int codePage;
};

// The charsets the writer knows, and the code pages messages in them get.
constexpr CharsetCodePage kCharsetCodePages[] = {
    {"GBK", 50227},          {"GB2312", 50227},      {"ISO-2022-JP", 50220}, {"EUC-JP", 20932},
    {"EUC-KR", 51949},       {"EUC-CN", 51936},      {"SHIFT_JIS", 932},     {"ISO-2022-KR", 50225},
    {"ks_c_5601-1987", 949}, {"BIG5", 950},          {"WINDOWS-1250", 1250}, {"WINDOWS-1251", 1251},
    {"WINDOWS-1252", 1252},  {"WINDOWS-1253", 1253}, {"WINDOWS-1254", 1254}, {"WINDOWS-1255", 1255},
    {"WINDOWS-1256", 1256},  {"WINDOWS-1257", 1257}, {"WINDOWS-1258", 1258}, {"WINDOWS-874", 874},
    {"TIS-620", 874},        {"KOI8-R", 20866},      {"KOI8-U", 21866},      {"ISO-8859-1", 28591},
    {"ISO-8859-2", 28592},   {"ISO-8859-4", 28594},  {"ISO-8859-5", 28595},  {"ISO-8859-6", 28596},
    {"ISO-8859-7", 28597},   {"ISO-8859-9", 28599},  {"ISO-8859-8", 28598},  {"ISO-8859-8-i", 28598},
    {"utf-8", 65001},        {"utf-7", 65000},
};

// The length of the prefix at the front of `upper`, 0 for none.
std::size_t prefixLength(std::string_view upper) {
    for (std::string_view prefix : {"RE:", "FW:", "FWD:"})
        if (upper.substr(0, prefix.size()) == prefix)
            return prefix.size();
    // Room for one character between the brackets: "RE[2]:" counts as 6, while "RE[12]:" has no
    // "]" at index 4 and stays in the topic.
    if (upper.size() >= 6 && upper.substr(0, 3) == "RE[" && upper[4] == ']')
        return 6;
    return 0;
}

} // namespace

std::string conversationTopic(std::string_view subject) {
    std::size_t at = 0;
    while (at < subject.size() && subject[at] == ' ')
        ++at;
    // The offset `at` indexes both strings, which relies on upperAscii keeping the length.
    const std::string upper = upperAscii(std::string(subject));
    for (;;) {
        // For "Re: FW: Plan" the offset goes from 0 to 4 to 8, and "Plan" is left.
        const std::size_t length = prefixLength(std::string_view(upper).substr(at));
        if (length == 0)
            break;
        at += length;
        while (at < subject.size() && subject[at] == ' ')
            ++at;
    }
    // A subject made up of prefixes alone gives an empty topic, as `at` then equals the size.
    return std::string(subject.substr(at));
}

int internetCodePage(std::string_view charset) {
    for (const CharsetCodePage &entry : kCharsetCodePages)
        if (equalsNoCase(charset, entry.charset))
            return entry.codePage;
    return kDefaultInternetCodePage;
}

} // namespace qp::exh
