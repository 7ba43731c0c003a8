// What the calendar and task readers read alike from an opened item.
#include "connectors/mapi/calendar_item_reading.h"

#include <vector>

#include "connectors/mapi/named_values.h"
#include "platform/codepage.h"
#include "platform/com/stream.h"
#include "platform/mapi/property_sets.h"
#include "platform/mapi/property_tags.h"
#include "qp/com_body.h"
#include "qp/com_encoding.h"
#include "qp/com_log.h"

namespace qp::exh {

namespace {

// Reads the parts of a MAPI item that appointments and tasks share and brings them into the
// record's form. An item is opened by its entry id; its body stream becomes UTF-8 text that is
// then written as the notes part, and its keywords become one text in Categories. Cuts fall
// between UTF-8 characters, so a shortened field is still readable text. Opening and body errors
// go back to the caller as a result, while keyword trouble leaves Categories as it was.
constexpr int kLatin1CodePage = 28591;
constexpr int kUtf8CodePage = 65001;

unsigned long bitsOf(HRESULT result) { return static_cast<unsigned long>(static_cast<ULONG>(result)); }

} // namespace

std::string cutUtf8(std::string text, std::size_t limit) {
    if (text.size() <= limit)
        return text;
    // text[n] is the first byte to be dropped. While it is a continuation byte (binary 10xxxxxx)
    // the cut would split a character, so n steps back to the lead byte, which is dropped too.
    // With bytes 61 C3 A9 and limit 2, text[2] is A9, n becomes 1, and only 61 is kept.
    std::size_t n = limit;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    text.resize(n);
    return text;
}

com::ComPtr<mapi::IMessage> openStoreMessage(mapi::IMsgStore *store, const std::string &entryId, HRESULT &result) {
    com::ComPtr<mapi::IUnknown> opened;
    ULONG type = 0;
    result = store->OpenEntry(ULONG(entryId.size()), reinterpret_cast<const mapi::ENTRYID *>(entryId.data()), nullptr,
                              mapi::MAPI_BEST_ACCESS, &type, reinterpret_cast<mapi::IUnknown **>(opened.receive()));
    if (com::FAILED(result) || !opened) {
        // A success without an object is turned into an error, so an empty pointer comes with a
        // failing result that the caller can log.
        if (!com::FAILED(result))
            result = mapi::MAPI_E_NOT_FOUND;
        return {};
    }
    // detach gives up the reference without releasing it and adopt takes it over without adding
    // one, so the count stays right. The entry id must name a message, as the interface is cast as
    // it is.
    return com::ComPtr<mapi::IMessage>::adopt(static_cast<mapi::IMessage *>(opened.detach()));
}

HRESULT readUnicodeBody(mapi::IMessage *item, std::string &text) {
    text.clear();
    com::ComPtr<com::IStream> stream;
    const HRESULT opened = item->OpenProperty(mapi::PR_BODY_W, &com::IID_IStream, 0, mapi::MAPI_DEFERRED_ERRORS,
                                              reinterpret_cast<mapi::IUnknown **>(stream.receive()));
    if (opened == mapi::MAPI_E_NOT_FOUND)
        return com::S_OK;
    if (opened != com::S_OK || !stream)
        return com::FAILED(opened) ? opened : mapi::MAPI_E_NOT_FOUND;
    std::u16string units;
    std::vector<char> buffer(kCalendarBodyChunk);
    std::string pending; // an odd byte between two reads
    for (bool ended = false; !ended;) {
        ULONG read = 0;
        if (com::FAILED(stream->Read(buffer.data(), ULONG(buffer.size()), &read)) || read == 0)
            break;
        pending.append(buffer.data(), read);
        std::size_t at = 0;
        // Units are low byte first and taken in pairs. Of 5 pending bytes two units are used and
        // at ends at 4; the fifth byte stays in pending and is completed by the next read.
        for (; at + 1 < pending.size(); at += 2) {
            const auto unit = static_cast<char16_t>(static_cast<unsigned char>(pending[at]) |
                                                    static_cast<unsigned char>(pending[at + 1]) << 8);
            if (unit == 0) {
                ended = true;
                break;
            }
            units.push_back(unit);
        }
        pending.erase(0, at);
    }
    // Converted only once the whole text is gathered, so a surrogate pair that falls across two
    // reads is still one character.
    text = platform::utf16ToUtf8(units);
    return com::S_OK;
}

bool writeNotes(MessageRecord &record, const std::string &text, const std::string &workDir) {
    if (text.empty() || text == "\r\n" || text == "\n")
        return true;
    // com_WriteNotes takes a writable, zero-terminated buffer, hence the copy.
    std::vector<char> notes(text.begin(), text.end());
    notes.push_back('\0');
    return com_WriteNotes(&record, notes.data(), workDir.c_str()) != 0;
}

void readKeywords(ExhState &state, mapi::IMessage *item, MessageRecord &record, int failureNumber) {
    // Not const because lpwstrName is a pointer to writable text.
    static char16_t keywords[] = u"Keywords";
    std::vector<mapi::MAPINAMEID> names(1);
    names[0].lpguid = const_cast<com::GUID *>(&mapi::PS_PUBLIC_STRINGS);
    names[0].ulKind = mapi::MNID_STRING;
    names[0].Kind.lpwstrName = keywords;
    NamedValues values(state);
    if (const HRESULT resolved = values.resolve(item, names, {mapi::PT_MV_STRING8}); com::FAILED(resolved)) {
        // A store that never saw the name has no categories to give.
        if (resolved != mapi::MAPI_E_NOT_FOUND)
            com_Log("QP Warning: GetIDsFromNames failure (%d): %lu", failureNumber, bitsOf(resolved));
        return;
    }
    if (const HRESULT got = values.get(item); com::FAILED(got) && got != mapi::MAPI_E_NOT_FOUND) {
        com_Log("QP Warning: Cannot obtain keywords named properties: %lu", bitsOf(got));
        return;
    }
    const mapi::SPropValue *value = values.at(0);
    if (!value || mapi::PROP_TYPE(value->ulPropTag) != mapi::PT_MV_STRING8)
        return;
    std::string joined;
    for (ULONG i = 0; i < value->Value.MVszA.cValues; ++i) {
        // The separator depends on the position alone, so a null entry counts as an empty keyword:
        // "a", null, "b" gives "a;;b".
        if (i)
            joined += ';';
        joined += value->Value.MVszA.lppszA[i] ? value->Value.MVszA.lppszA[i] : "";
    }
    // Latin-1 grows at most twice in UTF-8; the engine converts in place.
    joined = cutUtf8(joined, sizeof record.Fields.Categories / 2 - 1);
    std::vector<char> text(joined.begin(), joined.end());
    text.resize(joined.size() * 2 + 1, '\0');
    if (com_CodepageToWindows(text.data(), kLatin1CodePage, kUtf8CodePage) == 0)
        return;
    (void)record::setText(record.Fields.Categories, cutUtf8(text.data(), sizeof record.Fields.Categories - 1));
}

} // namespace qp::exh
