// The MAPI one-off entry id.
#include "base/one_off_entry_id.h"

namespace qp {

namespace {

std::string header(std::uint16_t flags) {
    std::string bytes(4, '\0');
    bytes.append(reinterpret_cast<const char *>(kOneOffProviderUid), sizeof kOneOffProviderUid);
    bytes.append(2, '\0'); // version 0
    bytes += static_cast<char>(flags & 0xFF);
    bytes += static_cast<char>(flags >> 8);
    return bytes;
}

void appendUnicode(std::string &bytes, std::u16string_view text) {
    for (const char16_t unit : text) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    bytes.append(2, '\0');
}

// A NUL inside an 8-bit text would end it early for every reader: the
// text stops there.
void appendEightBit(std::string &bytes, std::string_view text) {
    bytes.append(text.substr(0, text.find('\0')));
    bytes += '\0';
}

} // namespace

std::string oneOffEntryIdUnicode(std::u16string_view displayName, std::u16string_view addressType,
                                 std::u16string_view address) {
    std::string bytes = header(kOneOffNoRichInfo | kOneOffUnicodeTexts);
    for (std::u16string_view text : {displayName, addressType, address})
        appendUnicode(bytes, text.substr(0, text.find(u'\0')));
    return bytes;
}

std::string oneOffEntryIdEightBit(std::string_view displayName, std::string_view addressType,
                                  std::string_view address) {
    std::string bytes = header(kOneOffNoRichInfo);
    for (std::string_view text : {displayName, addressType, address})
        appendEightBit(bytes, text);
    return bytes;
}

} // namespace qp
