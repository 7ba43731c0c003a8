// The categories of a written item.
#include "connectors/mapi/categories_writer.h"

#include <string>
#include <vector>

#include "connectors/mapi/named_string_property.h"
#include "platform/com/text_conversion.h"
#include "platform/mapi/property_sets.h"
#include "platform/mapi/property_tags.h"
#include "qp/com_log.h"

namespace qp::exh {

namespace {

// At most `limit` bytes, never ending inside a UTF-8 sequence.
std::string cutUtf8(std::string_view text, std::size_t limit) {
    if (text.size() <= limit)
        return std::string(text);
    std::size_t n = limit;
    // The byte at the cut, which exists because the text is longer than the limit, shows whether a
    // character is split. With a limit of 511 and a two-byte character at 510 and 511, the byte at
    // 511 is a continuation byte, so the cut moves back to 510.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    return std::string(text.substr(0, n));
}

} // namespace

int SetCategories(ExhState &state, mapi::IMAPIProp *object, std::string_view text) {
    if (text.empty())
        return 0;
    std::vector<std::string> entries;
    std::size_t from = 0;
    while (from <= text.size() && entries.size() < kMaxCategories) {
        // "Red;;Blue" gives "Red" from 0 to 3, nothing at 4, then "Blue" from 5. A last entry
        // without ";" ends at the end of the text, and from then passes the size and stops the
        // loop.
        std::size_t end = text.find(';', from);
        if (end == std::string_view::npos)
            end = text.size();
        if (end > from)
            entries.push_back(cutUtf8(text.substr(from, end - from), kMaxCategoryBytes));
        from = end + 1;
    }
    if (entries.empty())
        return 0;
    const bool eightBit = state.switches.noUnicode || state.switches.oldPst;
    // A local copy, because the name structure takes a pointer to writable characters; it has to
    // live until the tag is resolved.
    std::u16string keywords = u"Keywords";
    mapi::MAPINAMEID name{};
    name.lpguid = const_cast<com::GUID *>(&mapi::PS_PUBLIC_STRINGS);
    name.ulKind = mapi::MNID_STRING;
    name.Kind.lpwstrName = keywords.data();
    const ULONG tag = createdNamedTag(state, object, name, eightBit ? mapi::PT_MV_STRING8 : mapi::PT_MV_UNICODE);
    if (tag == 0) {
        com_Log("QP Warning: Cannot resolve GetIDsFromNames for categories");
        return 0;
    }
    std::vector<std::u16string> wides;
    std::vector<char *> narrowPointers;
    std::vector<char16_t *> widePointers;
    mapi::SPropValue prop{};
    prop.ulPropTag = tag;
    if (eightBit) {
        for (std::string &entry : entries)
            narrowPointers.push_back(entry.data());
        prop.Value.MVszA.cValues = static_cast<ULONG>(narrowPointers.size());
        prop.Value.MVszA.lppszA = narrowPointers.data();
    } else {
        for (const std::string &entry : entries) {
            std::u16string wide = com::Utf8ToWide(entry);
            if (wide.size() > kMaxCategoryUnits)
                wide.resize(kMaxCategoryUnits);
            wides.push_back(std::move(wide));
        }
        // Pointers are taken only once wides is complete: a push_back that grows the vector moves
        // its strings, and a short string keeps its characters inside itself, so earlier pointers
        // would dangle.
        for (std::u16string &wide : wides)
            widePointers.push_back(wide.data());
        prop.Value.MVszW.cValues = static_cast<ULONG>(widePointers.size());
        prop.Value.MVszW.lppszW = widePointers.data();
    }
    if (com::FAILED(object->SetProps(1, &prop, nullptr)))
        com_Log("QP Warning: SetProps failed for categories");
    return 0;
}

} // namespace qp::exh
