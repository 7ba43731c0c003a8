// The named properties of a mail item.
#include "connectors/mapi/item_properties.h"

#include <cstdio>
#include <filesystem>
#include <vector>

#include "base/file_handle.h"
#include "connectors/mapi/date_texts.h"
#include "connectors/mapi/mapi_values.h"
#include "connectors/mapi/named_values.h"
#include "platform/mapi/property_sets.h"
#include "qp/com_log.h"
#include "qp/com_utils.h"

namespace qp::exh {

namespace {

// Copies a message's named MAPI properties into the fields of its MessageRecord and, for a meeting
// request, rewrites its body file and parts. Each reader builds a list of property names and a
// matching list of types, has NamedValues fetch them and picks the results by position, so the two
// lists and the indices must stay in step. A null result leaves its field alone. The meeting step
// also needs the body file to lie in the work directory already, because it builds a new file
// around it and swaps the two.
constexpr std::size_t kCategoriesLimit = 127;
// This limit and the next count UTF-8 bytes, as cutUtf8 does, so a text with accents holds fewer
// characters.
constexpr std::size_t kFollowUpTextLimit = 63;
constexpr std::size_t kLocationLimit = 126;
constexpr const char *kNoticeFileName = "mtgreq.tmp";
constexpr const char *kOriginalMessageName = "Original Message.htm";

// Common: follow-up text and due date; task: start and end; appointment:
// start, end, location.
constexpr LONG kFollowUpText = 0x8530, kFollowUpDue = 0x8502;
constexpr LONG kTaskStart = 0x8104, kTaskEnd = 0x8105;
constexpr LONG kMeetingStart = 0x820D, kMeetingEnd = 0x820E, kMeetingPlace = 0x8208;

std::string cutUtf8(std::string text, std::size_t limit) {
    if (text.size() <= limit)
        return text;
    // Steps back while the first byte to be dropped is a continuation byte (10xxxxxx), so no
    // character is split. With limit 2, the bytes 61 C3 A9 give n = 2, then 1 at C3, and only "a"
    // is kept.
    std::size_t n = limit;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    text.resize(n);
    return text;
}

// Wraps the pointer in a PT_UNICODE value so that textOf does the conversion; a null pointer gives
// an empty text.
std::string wideText(const char16_t *text) {
    mapi::SPropValue value{};
    value.ulPropTag = mapi::PT_UNICODE;
    value.Value.lpszW = const_cast<char16_t *>(text);
    return text ? textOf(value) : std::string();
}

void readCategories(ExhState &state, mapi::IMessage *message, MessageRecord &record) {
    static char16_t keywords[] = u"Keywords";
    std::vector<mapi::MAPINAMEID> names(1);
    names[0].lpguid = const_cast<com::GUID *>(&mapi::PS_PUBLIC_STRINGS);
    names[0].ulKind = mapi::MNID_STRING;
    names[0].Kind.lpwstrName = keywords;
    NamedValues values(state);
    (void)values.read(message, names, {mapi::PT_MV_STRING8});
    const mapi::SPropValue *value = values.at(0);
    // Without a value Categories keeps what it held. A value of neither type handled below stores
    // an empty text.
    if (!value)
        return;
    std::string joined;
    // The reply is read by its own tag, not by the type asked for, since both 8-bit and wide lists
    // are handled.
    if (mapi::PROP_TYPE(value->ulPropTag) == mapi::PT_MV_STRING8) {
        for (ULONG i = 0; i < value->Value.MVszA.cValues; ++i)
            joined += std::string(value->Value.MVszA.lppszA[i] ? value->Value.MVszA.lppszA[i] : "") + ";";
    } else if (mapi::PROP_TYPE(value->ulPropTag) == mapi::PT_MV_UNICODE) {
        for (ULONG i = 0; i < value->Value.MVszW.cValues; ++i)
            joined += wideText(value->Value.MVszW.lppszW[i]) + ";";
        // This text is UTF-8 already, so it is cut at a character boundary and must not go through
        // the Latin-1 step below.
        joined = cutUtf8(joined, kCategoriesLimit);
        (void)record::setText(record.Fields.Categories, joined);
        return;
    }
    // The cut comes before the conversion, where one byte is one character; the stored UTF-8 can
    // therefore grow to 254 bytes.
    if (joined.size() > kCategoriesLimit)
        joined.resize(kCategoriesLimit);
    // The 8-bit texts are Latin-1: each byte is its own code point.
    std::string utf8;
    for (unsigned char c : joined) {
        if (c < 0x80) {
            utf8 += static_cast<char>(c);
        } else {
            // Two bytes carry the upper 2 and the lower 6 bits: 0xE9 becomes 0xC3 0xA9.
            utf8 += static_cast<char>(0xC0 | (c >> 6));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    (void)record::setText(record.Fields.Categories, utf8);
}

void readFollowUp(ExhState &state, mapi::IMessage *message, MessageRecord &record) {
    (void)record::setText(record.Fields.FollowUpText, "");
    // Text and date are cleared before the read, so a failed read leaves them empty and not with
    // values from earlier. ReminderTime, StartDate and EndDate are not cleared.
    record.Fields.FollowUpDate = FILETIME{};
    std::vector<mapi::MAPINAMEID> names{idName(mapi::PSETID_Common, kFollowUpText),
                                        idName(mapi::PSETID_Common, kFollowUpDue),
                                        idName(mapi::PSETID_Task, kTaskStart), idName(mapi::PSETID_Task, kTaskEnd)};
    NamedValues values(state);
    const HRESULT read =
        values.read(message, names, {mapi::PT_UNICODE, mapi::PT_SYSTIME, mapi::PT_SYSTIME, mapi::PT_SYSTIME});
    if (com::FAILED(read))
        return;
    if (const mapi::SPropValue *text = values.at(0))
        (void)record::setText(record.Fields.FollowUpText, cutUtf8(textOf(*text), kFollowUpTextLimit));
    if (const mapi::SPropValue *due = values.at(1)) {
        record.Fields.FollowUpDate = due->Value.ft;
        // The due date serves as the reminder time too.
        record.Fields.ReminderTime = due->Value.ft;
    }
    if (const mapi::SPropValue *start = values.at(2))
        record.Fields.StartDate = start->Value.ft;
    if (const mapi::SPropValue *end = values.at(3))
        record.Fields.EndDate = end->Value.ft;
}

std::uint32_t fileSize(const std::string &path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    // An unreadable file counts as 0 bytes, and a size beyond 32 bits is held at UINT32_MAX and
    // does not wrap.
    return error ? 0 : static_cast<std::uint32_t>(std::min<std::uintmax_t>(size, UINT32_MAX));
}

std::string formatted(FILETIME utc) {
    // Starts as an empty string, so the result is a valid text even if the formatter writes
    // nothing.
    char text[64] = "";
    (void)com_FormatFILETIME(localTimeOf(utc), text);
    return text;
}

} // namespace

void readNamedProperties(ExhState &state, mapi::IMessage *message, MessageRecord &record) {
    readCategories(state, message, record);
    readFollowUp(state, message, record);
}

// Runs in three steps: fetch the meeting's values, put the notice before the last part's body,
// turn HTML parts into attachments. A failed fetch skips all three; a failed notice is logged and
// the HTML parts are still changed.
void addMeetingNotice(ExhState &state, mapi::IMessage *message, MessageRecord &record, const std::string &workDir) {
    std::vector<mapi::MAPINAMEID> names{idName(mapi::PSETID_Appointment, kMeetingStart),
                                        idName(mapi::PSETID_Appointment, kMeetingEnd),
                                        idName(mapi::PSETID_Appointment, kMeetingPlace)};
    NamedValues values(state);
    const HRESULT read = values.read(message, names, {mapi::PT_SYSTIME, mapi::PT_SYSTIME, mapi::PT_UNICODE});
    if (com::FAILED(read)) {
        com_Log("QP Warning: Cannot obtain named properties (1): %lu", static_cast<unsigned long>(ULONG(read)));
        return;
    }
    // These stay empty for values the message lacks, and the notice then shows an empty entry
    // after the label.
    std::string start, end, place;
    if (const mapi::SPropValue *value = values.at(0)) {
        record.Fields.StartDate = value->Value.ft;
        start = formatted(value->Value.ft);
    }
    if (const mapi::SPropValue *value = values.at(1)) {
        record.Fields.EndDate = value->Value.ft;
        end = formatted(value->Value.ft);
    }
    if (const mapi::SPropValue *value = values.at(2)) {
        place = cutUtf8(textOf(*value), kLocationLimit);
        (void)record::setText(record.Fields.Location, place);
    }
    const int parts = record.Fields.PartCount;
    if (parts > 0 && record.Parts[parts - 1]) {
        const std::string body = record::partFileName(workDir, record.Fields.MessageNumber, parts - 1);
        // The name is appended without a separator, so workDir must end with one.
        const std::string notice = workDir + kNoticeFileName;
        FileHandle out = openFile(notice, "wb");
        bool written = static_cast<bool>(out);
        if (out) {
            std::fprintf(out.get(),
                         "Dear User:\r\n\r\nYour Exchange/Outlook email has been migrated.  Please note that this is "
                         "a\r\nmeeting invitation sent prior to the migration, and could not be converted to a "
                         "meeting\r\nrequest in your target system.  Please contact the meeting owner to resend you "
                         "this\r\ninvitation, or create a calendar entry yourself.\r\n\r\n"
                         "Start Time: %s\r\nEnd Time: %s\r\nLocation: %s\r\n\r\nOriginal Message:\r\n\r\n",
                         start.c_str(), end.c_str(), place.c_str());
            FileHandle in = openFile(body, "rb");
            // Uses the shared body buffer as the copy buffer and overwrites its contents. It must
            // already have a size, as fread with a length of 0 would end the loop at once.
            std::vector<char> &buffer = state.bodies.body;
            while (in) {
                const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), in.get());
                if (got == 0)
                    break;
                // One short write keeps the flag false for the rest of the copy.
                written = std::fwrite(buffer.data(), 1, got, out.get()) == got && written;
            }
            // The close stands first in the condition so that it runs even after a failed write,
            // and its own failure counts too.
            written = closeWritten(out) && written;
        }
        // The notice file replaces the body only after a complete write, so a failed write leaves
        // the body as it was. The part's size must follow, since the file has grown by the notice.
        if (written && std::rename(notice.c_str(), body.c_str()) == 0)
            record.Parts[parts - 1]->Size = fileSize(body);
        else
            com_Log("QP Warning: %s: cannot put the meeting notice in front of the body", notice.c_str());
    }
    for (int i = 0; i < parts; ++i) {
        PartRecord *part = record.Parts[i];
        // Only kind and name change here; the part keeps its place in the record and its file.
        if (part && part->Kind == PartHtml) {
            part->Kind = PartAttachment;
            (void)record::setText(part->Name, kOriginalMessageName);
        }
    }
}

} // namespace qp::exh
