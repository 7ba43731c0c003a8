// The mail writer proper.
#include "connectors/mapi/mail_writer.h"

#include <cstdio>
#include <deque>
#include <vector>

#include "base/ascii.h"
#include "base/file_handle.h"
#include "base/one_off_entry_id.h"
#include "connectors/mapi/attach_list.h"
#include "connectors/mapi/categories_writer.h"
#include "connectors/mapi/mail_texts.h"
#include "connectors/mapi/mapi_values.h"
#include "connectors/mapi/message_file_export.h"
#include "connectors/mapi/message_text.h"
#include "connectors/mapi/named_string_property.h"
#include "connectors/mapi/rtf_body_writer.h"
#include "platform/codepage.h"
#include "platform/com/text_conversion.h"
#include "platform/compound_file/storage.h"
#include "platform/mapi/property_sets.h"
#include "platform/mapi/property_tags.h"
#include "qp/com_log.h"
#include "qp/com_translate.h"
#include "qp/com_utils.h"
#include "qp/migrated_marker.h"

namespace qp::exh {

namespace {

using com::ComPtr;

// Writes one record into an open MAPI message and saves it. WriteExchMsg drives the steps: it
// first tries to take over an attached .msg file, and failing that sets the recipients, the main
// properties in one SetProps, the headers, the attachments, the RTF body, the read flag, the
// categories, the dates and the named properties, and then saves. The record is shared by the
// steps and changed on the way, so their order matters. The switches in ExhState choose text
// width, address forms and optional steps. A failed body, main property list, attachment list or
// save gives up the item, while several smaller failures are just logged.
constexpr int kMsgFileTarget = 24;
constexpr int kIsoJapaneseCodePage = 50220;
constexpr int kShiftJisCodePage = 932;
constexpr LONG kRepliedIcon = 261, kForwardedIcon = 262;
constexpr LONG kFlaggedStatus = 2, kFlagIcon = 6;
constexpr LONG kRecipientTo = 1, kRecipientCc = 2, kRecipientBcc = 3;

constexpr LONG kMailUserObject = 6;
constexpr std::size_t kHeaderChunk = 16384;
constexpr unsigned long kAccessDenied = 0x80070005;
constexpr const char *kHtmlAttachmentName = "HTML Attachment.html";
constexpr const char *kSmimeContentType = "application/pkcs7-mime; name=\"smime.p7m\"; smime-type=enveloped-data";

// HRESULT is signed and a failure is negative; the unsigned form is what %lu prints and what
// kAccessDenied is compared with.
unsigned long bitsOf(HRESULT result) { return static_cast<ULONG>(result); }

// Property values and the texts and bytes they point into (a deque never
// moves what it holds).
class PropList {
public:
    // The add functions append without looking for the tag, so adding a tag twice gives two
    // entries.
    void addLong(ULONG tag, LONG value) {
        mapi::SPropValue &prop = add(tag);
        prop.Value.l = value;
    }
    void addBoolean(ULONG tag, bool value) { add(tag).Value.b = value ? 1 : 0; }
    void addTime(ULONG tag, FILETIME value) { add(tag).Value.ft = value; }
    void addText(ULONG tag, std::string text) {
        // The text is stored first and the property then points at the stored copy. A vector in
        // place of the deque would move short strings as it grows, and earlier properties would
        // point at freed memory.
        texts_.push_back(std::move(text));
        add(tag).Value.lpszA = texts_.back().data();
    }
    void addWide(ULONG tag, std::u16string text) {
        wides_.push_back(std::move(text));
        add(tag).Value.lpszW = wides_.back().data();
    }
    void addBinary(ULONG tag, std::string bytes) {
        texts_.push_back(std::move(bytes));
        mapi::SPropValue &prop = add(tag);
        // The count is in bytes and takes in zero bytes, so binary values may hold them; no
        // terminator is counted.
        prop.Value.bin.cb = static_cast<ULONG>(texts_.back().size());
        prop.Value.bin.lpb = reinterpret_cast<unsigned char *>(texts_.back().data());
    }
    ULONG count() const { return static_cast<ULONG>(values_.size()); }
    // The pointer holds until the next add, which may move the values. Callers therefore fill the
    // list first and ask for data() in the MAPI call itself or just before it. The list must
    // outlive that call, since the texts belong to it.
    mapi::SPropValue *data() { return values_.data(); }

private:
    // The returned reference is good until the next add, as the vector may then reallocate. The
    // value starts zeroed, so union bytes that the caller does not set are 0.
    mapi::SPropValue &add(ULONG tag) {
        values_.push_back(mapi::SPropValue{});
        values_.back().ulPropTag = tag;
        return values_.back();
    }
    std::vector<mapi::SPropValue> values_;
    std::deque<std::string> texts_;
    std::deque<std::u16string> wides_;
};

// UTF-8 as UTF-16, at most `units` units (never half a surrogate pair);
// "N/A" when it is not UTF-8.
std::u16string wideText(std::string_view utf8, std::size_t units) {
    std::u16string wide = com::Utf8ToWide(utf8);
    if (wide.size() > units) {
        std::size_t cut = units;
        // Units 0xD800 to 0xDBFF open a surrogate pair. With a limit of 10 and such a unit at
        // index 9, the cut moves to 9, so the pair is dropped whole.
        if (cut > 0 && wide[cut - 1] >= 0xD800 && wide[cut - 1] <= 0xDBFF)
            --cut;
        wide.resize(cut);
    }
    return wide;
}

// UTF-8 in code page `codePage` ("?" for what it lacks); the text as it is
// when the code page is not known.
std::string inCodePage(const std::string &utf8, int codePage) {
    Result<std::string> converted = platform::convertFromUtf8(codePage, utf8);
    return converted.ok() ? converted.value() : utf8;
}

std::string hexText(std::string_view bytes, bool upper) {
    static const char lower[] = "0123456789abcdef", higher[] = "0123456789ABCDEF";
    const char *digits = upper ? higher : lower;
    std::string text;
    for (const char c : bytes) {
        // char may be signed; without the cast a byte of 0x80 or more would shift to a negative
        // index. Byte 0xAF gives "af", or "AF" with `upper`.
        const auto byte = static_cast<unsigned char>(c);
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

// The address the job's display-name pattern builds from `name`.
std::string addressFromName(const std::string &name, const std::string &writeText) {
    // The buffers start empty, so the result is an empty address if the conversion writes none.
    // Its return value is dropped, and callers have to cope with an empty string.
    char first[QP_NAME_BUFFER] = "", last[QP_NAME_BUFFER] = "", address[QP_NAME_BUFFER] = "";
    (void)com_NameConvert(name.c_str(), writeText.c_str(), first, last, address, nullptr);
    return address;
}

// /D1 and /D88: the display name rewritten with the address.
void rewriteName(const ExhSwitches &sw, std::string &name, const std::string &address) {
    // An address that already has a "<" replaces the name whole. Otherwise the two are joined, and
    // a name with a comma is quoted, since a bare comma separates addresses in a mail header. An
    // empty address leaves the name alone.
    if (sw.d1) {
        if (address.find('<') != std::string::npos)
            name = address;
        else if (!address.empty())
            name = name.find(',') != std::string::npos ? "\"" + name + "\" <" + address + ">"
                                                       : name + " <" + address + ">";
    }
    // Runs after the d1 step and so sees the form built there. It needs a comma with a "<"
    // somewhere after it, else the name stays. Doe, Jane <x> has its comma at 3 and its bracket at
    // 10, which gives the last name Doe, the first name Jane and the result Jane Doe <x>.
    if (sw.d88) {
        const std::size_t comma = name.find(',');
        const std::size_t bracket = comma == std::string::npos ? std::string::npos : name.find('<', comma);
        if (bracket != std::string::npos) {
            const std::string lastName = name.substr(0, comma);
            std::string firstName = name.substr(comma + 1, bracket - comma - 1);
            while (!firstName.empty() && firstName.front() == ' ')
                firstName.erase(0, 1);
            firstName = firstName.substr(0, firstName.find('"'));
            while (!firstName.empty() && firstName.back() == ' ')
                firstName.pop_back();
            name = firstName + " " + lastName + " " + name.substr(bracket);
        }
    }
}

// "EX" is the Exchange address type, given under d33 to an address without "@". Callers put the
// result both in the address type property and in the one-off entry ID, so that the two agree.
std::string addressTypeOf(const ExhSwitches &sw, const std::string &address) {
    return sw.d33 && address.find('@') == std::string::npos ? "EX" : "SMTP";
}

// A one-off entry ID carries the name, type and address within itself, so no address book entry is
// needed to resolve it. The noUnicode switch picks the eight-bit form, in line with the eight-bit
// name properties written in that mode.
std::string oneOffId(const ExhSwitches &sw, const std::string &name, const std::string &type,
                     const std::string &address) {
    if (sw.noUnicode)
        return oneOffEntryIdEightBit(name, type, address);
    return oneOffEntryIdUnicode(com::Utf8ToWide(name), com::Utf8ToWide(type), com::Utf8ToWide(address));
}

// The recipients of the item (from the second one under /D29).
void writeRecipients(ExhState &state, MessageRecord &record, mapi::IMessage *message, const std::string &writeText,
                     int codePage) {
    const ExhSwitches &sw = state.switches;
    const int count = record::get(record.Fields.RecipientCount);
    // Under d29 the first recipient is left out here; WriteExchMsg uses its name as the
    // received-representing name instead.
    for (int i = sw.d29 ? 1 : 0; i < count; ++i) {
        const RecipientRecord *recipient = record.Recipients[i];
        // Slots may be null and are skipped. The d171 switch keeps blind-copy recipients out of
        // the message.
        if (!recipient || (sw.d171 && recipient->Type == RecipBcc))
            continue;
        std::string name(record::text(recipient->Name)), address(record::text(recipient->Address));
        // The name is filled before the address is rebuilt, because addressFromName works from the
        // name. A recipient with just an address of "jdoe" gets the name "jdoe", and the pattern
        // is then applied to that.
        if (name.empty())
            name = address;
        if (address.find('@') == std::string::npos && !writeText.empty())
            address = addressFromName(name, writeText);
        rewriteName(sw, name, address);
        // A name that itself holds an "@" serves as the address when there is none.
        if (address.empty() && name.find('@') != std::string::npos)
            address = name;
        // Reduces a form such as Jane <x> to x. This has to follow rewriteName, which under d1
        // takes over the bracketed form as the display name. An address with "<" but no ">" is
        // left as it is.
        const std::size_t open = address.find('<');
        if (open != std::string::npos) {
            const std::size_t close = address.find('>', open);
            if (close != std::string::npos)
                address = address.substr(open + 1, close - open - 1);
        }
        if (sw.orwen)
            name = inCodePage(name, codePage);
        const std::string type = addressTypeOf(sw, address);
        // A fresh list for each recipient; it lives until the end of the loop body and so outlasts
        // the ModifyRecipients call that reads it.
        PropList props;
        if (sw.noUnicode)
            props.addText(mapi::PR_DISPLAY_NAME_A, name);
        else
            props.addWide(mapi::PR_DISPLAY_NAME_W, wideText(name, kMaxRecipientNameUnits));
        const int recipientType = recipient->Type;
        // A type other than RecipTo and RecipCc is written as a blind copy, so an unexpected value
        // does not show up among the visible recipients.
        props.addLong(mapi::PR_RECIPIENT_TYPE, recipientType == RecipTo   ? kRecipientTo
                                               : recipientType == RecipCc ? kRecipientCc
                                                                          : kRecipientBcc);
        props.addText(mapi::PR_ADDRTYPE_A, type);
        props.addText(mapi::PR_EMAIL_ADDRESS_A, address);
        props.addLong(mapi::PR_DISPLAY_TYPE, 0);
        props.addLong(mapi::PR_OBJECT_TYPE, kMailUserObject);
        if (!sw.d125)
            props.addBinary(mapi::PR_ENTRYID, oneOffId(sw, name, type, address));
        // One row per call, added to those already in the message. A recipient the store refuses
        // does not keep the others out, as the loop goes on whatever the call returns.
        mapi::ADRLIST list{};
        list.cRows = 1;
        list.aRow[0].cValues = props.count();
        list.aRow[0].lpProps = props.data();
        (void)message->ModifyRecipients(mapi::MODRECIP_ADD, &list);
    }
}

// The .msg import: the item's first .msg attachment becomes the message.
// nullopt when there is none (or it is no message file): the item is then
// written from the record.
std::optional<MailWriteResult> importMessageFile(ExhState &state, MessageRecord &record, const std::string &workDir,
                                                 mapi::IMessage *message) {
    const int count = record::get(record.Fields.PartCount);
    int index = -1;
    // The loop ends at the first match, so further .msg attachments play no part in the import.
    for (int i = 0; i < count && index < 0; ++i) {
        const PartRecord *part = record.Parts[i];
        if (!part || part->Kind != PartAttachment)
            continue;
        char extension[QP_PATH_BUFFER] = "";
        const std::string name(record::text(part->Name));
        (void)com_ExtractFileExt(name.c_str(), extension);
        // The extension is accepted with or without its dot.
        if (equalsNoCase(extension, "MSG") || equalsNoCase(extension, ".MSG"))
            index = i;
    }
    if (index < 0)
        return std::nullopt;
    const std::string path = record::partFileName(workDir, record::get(record.Fields.MessageNumber), index);
    MapiBinding &mapi = state.mapi;
    ComPtr<com::IStorage> storage;
    const std::u16string name = com::Utf8ToWide(path);
    // The part file is opened in place under the work directory, for exclusive use. If it is no
    // compound file, the function returns nullopt and the caller writes the item from the record.
    HRESULT result = com::StgOpenStorage(name.c_str(), nullptr,
                                         com::STGM_TRANSACTED | com::STGM_READWRITE | com::STGM_SHARE_EXCLUSIVE,
                                         nullptr, 0, reinterpret_cast<com::IStorage **>(storage.receive()));
    if (com::FAILED(result) || !storage) {
        com_Log("QP Warning: Invalid MSG file");
        return std::nullopt;
    }
    mapi::IMalloc *malloc = mapi.MAPIGetDefaultMalloc();
    mapi::MessageSession *session = nullptr;
    result = mapi.OpenIMsgSession(malloc, 0, &session);
    if (com::FAILED(result) || !session) {
        com_Log("QP Warning: OpenIMsgSession: %lu", bitsOf(result));
        return std::nullopt;
    }
    // Stays empty if the storage does not open as a message. Nothing has been copied into
    // `message` by then, so the caller can still write it from the record.
    std::optional<MailWriteResult> outcome;
    {
        // The source message is released at the end of this block, before CloseIMsgSession ends
        // the session it was opened in.
        ComPtr<mapi::IMessage> source;
        result = mapi.OpenIMsgOnIStg(
            session,
            reinterpret_cast<mapi::MAPIAllocateBufferFunctionPointer>(mapi.function(MapiBinding::FnMAPIAllocateBuffer)),
            reinterpret_cast<mapi::MAPIAllocateMoreFunctionPointer>(mapi.function(MapiBinding::FnMAPIAllocateMore)),
            reinterpret_cast<mapi::MAPIFreeBufferFunctionPointer>(mapi.function(MapiBinding::FnMAPIFreeBuffer)), malloc,
            nullptr, storage.get(), nullptr, 0, state.switches.d90 ? mapi::MAPI_UNICODE : 0,
            reinterpret_cast<mapi::IMessage **>(source.receive()));
        if (com::FAILED(result) || !source) {
            com_Log("QP Warning: Invalid MSG file");
        } else {
            mapi::SPropProblemArray *problems = nullptr;
            // No interface or property is excluded, so the whole source is asked for, with its
            // recipients and attachments. The list of single problems is freed unread; the result
            // alone decides.
            result = source->CopyTo(0, nullptr, nullptr, 0, nullptr, &mapi::IID_IMessage, message, 0, &problems);
            mapi.MAPIFreeBuffer(problems);
            if (com::SUCCEEDED(result))
                result = message->SaveChanges(mapi::KEEP_OPEN_READWRITE);
            // From here on the outcome is set even on failure. The target may hold part of the
            // copy, and an empty outcome would make the caller write the record on top of it.
            if (com::FAILED(result)) {
                com_Log("QP Warning: the message file %s could not be copied into the store: %lu", path.c_str(),
                        bitsOf(result));
                // A full store is reported apart from other failures, so the caller can tell the
                // two cases apart.
                outcome = result == mapi::MAPI_E_STORE_FULL ? MailWriteResult::StoreFull : MailWriteResult::NotSaved;
            } else {
                outcome = MailWriteResult::Saved;
            }
        }
    }
    mapi.CloseIMsgSession(session);
    return outcome;
}

// Every HTML part after the first becomes an attachment; the charset of
// the body (the first HTML part's, else the last text part's).
std::string prepareBodyParts(MessageRecord &record) {
    std::string textCharset, htmlCharset;
    bool html = false;
    // The record itself is changed, so this must run before BuildMessageText and Parse_AttachList
    // read the part kinds. With the parts text, HTML, HTML the third becomes an attachment and the
    // second gives the charset. An HTML part without a charset gives an empty result, even if a
    // text part names one.
    for (int i = 0; i < record::get(record.Fields.PartCount); ++i) {
        PartRecord *part = record.Parts[i];
        if (!part)
            continue;
        if (part->Kind == PartText) {
            textCharset = record::text(part->Charset);
        } else if (part->Kind == PartHtml) {
            if (!html) {
                html = true;
                htmlCharset = record::text(part->Charset);
            } else {
                part->Kind = PartAttachment;
                (void)record::setText(part->Name, kHtmlAttachmentName);
            }
        }
    }
    return html ? htmlCharset : textCharset;
}

// A part file the item needs that cannot be read fails the item before
// anything is written.
std::optional<std::string> unreadablePart(const MessageRecord &record, const std::string &workDir) {
    for (int i = 0; i < record::get(record.Fields.PartCount); ++i) {
        const PartRecord *part = record.Parts[i];
        // Null slots and parts of size 0 need no file and are passed over.
        if (!part || part->Size == 0)
            continue;
        if (part->Kind != PartAttachment && part->Kind != PartText && part->Kind != PartHtml &&
            part->Kind != PartHeaders)
            continue;
        const std::string path = record::partFileName(workDir, record::get(record.Fields.MessageNumber), i);
        // The file is opened just as a test, and the handle is a temporary that closes again at
        // once.
        if (!openFile(path, "rb"))
            return path;
    }
    return std::nullopt;
}

// PR_TRANSPORT_MESSAGE_HEADERS from the first headers part, written whole
// through a stream; the part file is removed.
void writeHeaders(ExhState &state, MessageRecord &record, const std::string &workDir, mapi::IMessage *message) {
    // Ends at the first headers part whether or not it could be written; later headers parts are
    // not looked at. A failure is logged and does not stop the item.
    for (int i = 0; i < record::get(record.Fields.PartCount); ++i) {
        const PartRecord *part = record.Parts[i];
        if (!part || part->Kind != PartHeaders)
            continue;
        const std::string path = record::partFileName(workDir, record::get(record.Fields.MessageNumber), i);
        FileHandle file = openFile(path, "rb");
        if (!file)
            return;
        ComPtr<mapi::IStream> stream;
        HRESULT result = message->OpenProperty(mapi::PR_TRANSPORT_MESSAGE_HEADERS_A, &com::IID_IStream, 0,
                                               mapi::MAPI_CREATE | mapi::MAPI_MODIFY,
                                               reinterpret_cast<mapi::IUnknown **>(stream.receive()));
        if (com::SUCCEEDED(result) && stream) {
            std::vector<char> chunk(kHeaderChunk);
            std::size_t read = 0;
            // Copies in chunks of kHeaderChunk bytes, so the headers need not fit in memory at
            // once. The loop ends when nothing more is read or a write fails, and Commit is left
            // out after a failed write.
            while (com::SUCCEEDED(result) && (read = std::fread(chunk.data(), 1, chunk.size(), file.get())) > 0)
                result = stream->Write(chunk.data(), static_cast<ULONG>(read), nullptr);
            if (com::SUCCEEDED(result))
                result = stream->Commit(0);
        }
        if (com::FAILED(result))
            com_Log("QP Warning: unable to set the Internet headers, error=%lu", bitsOf(result));
        // The file is closed before it is removed, because Windows does not normally delete a file
        // that is still open.
        file.reset();
        if (!state.switches.noDeleteTemp)
            std::remove(path.c_str());
        return;
    }
}

// One named property by number, in its own SetProps.
void setNamed(ExhState &state, mapi::IMessage *message, const com::GUID &set, LONG id, ULONG type,
              const std::function<void(mapi::SPropValue &)> &fill) {
    mapi::MAPINAMEID name{};
    name.lpguid = const_cast<com::GUID *>(&set);
    name.ulKind = mapi::MNID_ID;
    name.Kind.lID = id;
    // Finds or creates the tag for the name on this message. A tag of 0 means there is none, and
    // the property is then skipped with a warning while the item goes on.
    const ULONG tag = createdNamedTag(state, message, name, type);
    if (tag == 0) {
        com_Log("QP Warning: Cannot resolve GetIDsFromNames for propID %lu", static_cast<unsigned long>(id));
        return;
    }
    mapi::SPropValue prop{};
    prop.ulPropTag = tag;
    // `fill` sets the value just before SetProps reads it. Text it points to must belong to the
    // caller and last until setNamed returns.
    fill(prop);
    const HRESULT result = message->SetProps(1, &prop, nullptr);
    if (com::FAILED(result))
        com_Log("QP Warning: SetProps (1) failed for propID %lu, error=%lu", static_cast<unsigned long>(id),
                bitsOf(result));
}

void setNamedProperties(ExhState &state, MessageRecord &record, mapi::IMessage *message, bool hidden) {
    const ExhSwitches &sw = state.switches;
    const ItemFields &f = record.Fields;
    const std::string followUpText(record::text(f.FollowUpText));
    if (!followUpText.empty()) {
        // Held in a local variable because the property points into it during the call. The cut in
        // wideText keeps it within kMaxFollowUpTextUnits.
        std::u16string text = wideText(followUpText, kMaxFollowUpTextUnits);
        setNamed(state, message, mapi::PSETID_Common, 0x8530, mapi::PT_UNICODE,
                 [&](mapi::SPropValue &p) { p.Value.lpszW = text.data(); });
        setNamed(state, message, mapi::PSETID_Task, 0x8101, mapi::PT_LONG, [](mapi::SPropValue &p) { p.Value.l = 0; });
    }
    if (state.session.writer.notesFolder) {
        setNamed(state, message, mapi::PSETID_Note, 0x8B00, mapi::PT_LONG, [](mapi::SPropValue &p) { p.Value.l = 3; });
        for (LONG id : {0x8B02, 0x8B03})
            setNamed(state, message, mapi::PSETID_Note, id, mapi::PT_LONG,
                     [](mapi::SPropValue &p) { p.Value.l = 250; });
    }
    if (hidden)
        setNamed(state, message, mapi::PSETID_Common, 0x8514, mapi::PT_BOOLEAN,
                 [](mapi::SPropValue &p) { p.Value.b = 1; });
    const FILETIME due = f.FollowUpDate;
    // A zero time stands for no follow-up date, and neither date property is then written.
    // Otherwise both get the same value.
    if (record::ticks(due) != 0) {
        for (LONG id : {0x8105, 0x8104})
            setNamed(state, message, mapi::PSETID_Task, id, mapi::PT_SYSTIME,
                     [&](mapi::SPropValue &p) { p.Value.ft = due; });
    }
    // This header property is named by a string and not by a number, so it cannot go through
    // setNamed, and the warning for a missing tag prints 0. It is the last step here, so the
    // return skips nothing else.
    if (!sw.smime.empty()) {
        std::u16string header = u"content-type";
        mapi::MAPINAMEID name{};
        name.lpguid = const_cast<com::GUID *>(&mapi::PS_INTERNET_HEADERS);
        name.ulKind = mapi::MNID_STRING;
        name.Kind.lpwstrName = header.data();
        const ULONG tag = createdNamedTag(state, message, name, mapi::PT_STRING8);
        if (tag == 0) {
            com_Log("QP Warning: Cannot resolve GetIDsFromNames for propID %lu", 0UL);
            return;
        }
        std::string value = kSmimeContentType;
        mapi::SPropValue prop{};
        prop.ulPropTag = tag;
        prop.Value.lpszA = value.data();
        const HRESULT result = message->SetProps(1, &prop, nullptr);
        if (com::FAILED(result))
            com_Log("QP Warning: SetProps (2) failed for propID %lu, error=%lu",
                    static_cast<unsigned long>(mapi::PROP_ID(tag)), bitsOf(result));
    }
}

// The archive properties: up to five ";"-separated values.
void setArchiveProperties(ExhState &state, const MessageRecord &record, mapi::IMessage *message) {
    const std::string_view text = record::text(record.Fields.ArchiveInfo);
    if (text.empty())
        return;
    std::string values[5];
    std::size_t from = 0;
    // Empty values keep their place: "a;;c" gives "a", "" and "c", with `from` going 0, 2, 3, 5.
    // As 5 is past the size of 4, the loop stops and the last two stay empty. Text after the fifth
    // value is ignored.
    for (std::string &value : values) {
        if (from > text.size())
            break;
        std::size_t end = text.find(';', from);
        if (end == std::string_view::npos)
            end = text.size();
        value = std::string(text.substr(from, end - from));
        from = end + 1;
    }
    for (int i = 0; i < 5; ++i) {
        // The fourth value is a yes-or-no mark, written when it is exactly "1". The others are
        // written as they are when not empty.
        if (i == 3) {
            if (values[3] == "1")
                (void)SetNamedStringProp(state, message, kArchivePropertyNames[3], "1");
        } else if (!values[i].empty()) {
            (void)SetNamedStringProp(state, message, kArchivePropertyNames[i], values[i]);
        }
    }
}

} // namespace

// The caller owns `message` and must have it open for writing. The record must be writable too:
// extra HTML parts change their kind, and under d120 the UID is replaced after the save. A result
// of NotSaved may leave `message` partly filled.
MailWriteResult WriteExchMsg(ExhState &state, MessageRecord &record, const std::string &workDir,
                             const std::string &writeText, mapi::IMessage *message, MailWriteTarget target) {
    const bool folderItem = target == MailWriteTarget::FolderItem;
    const ExhSwitches &sw = state.switches;
    ExhWriter &w = state.session.writer;
    ItemFields &f = record.Fields;
    const std::string subject(record::text(f.Subject));
    if (sw.debug)
        com_Log("debug: at Walk_MSG: %s", subject.c_str());
    // A result from the import, good or bad, ends the work here, so none of the record's
    // properties, dates or flags are put on an imported message. The d214 switch turns the import
    // off.
    if (!sw.d214)
        if (std::optional<MailWriteResult> imported = importMessageFile(state, record, workDir, message))
            return *imported;
    // Checked ahead of the first change to `message`, so an item with an unreadable part is given
    // up while the message is still untouched. With smime set the body is a fixed text and the
    // check is left out.
    if (sw.smime.empty())
        if (std::optional<std::string> path = unreadablePart(record, workDir)) {
            com_Log("QP Warning: cannot read the part file %s, item not written", path->c_str());
            return MailWriteResult::NotSaved;
        }

    // Must come before the body and the attachments are built, as it settles which HTML part is
    // the body.
    std::string charset = prepareBodyParts(record);
    // The code page for eight-bit text. It stays 1252 unless orwen takes it from the record, where
    // 50220 is replaced by 932, so Japanese text is converted to Shift-JIS.
    int codePage = 1252;
    if (sw.orwen) {
        codePage = record::get(f.CodePage);
        if (codePage == kIsoJapaneseCodePage)
            codePage = kShiftJisCodePage;
    }

    // Recipients and the received-representing name.
    writeRecipients(state, record, message, writeText, codePage);
    setArchiveProperties(state, record, message);

    std::string body;
    bool html = false;
    if (!sw.smime.empty()) {
        body = kEncryptedBodyText;
    } else {
        Result<MessageText> text = BuildMessageText(state, record, workDir);
        if (!text.ok()) {
            com_Log("QP Warning: %s, item not written", text.message().c_str());
            return MailWriteResult::NotSaved;
        }
        body = std::move(text->text);
        html = text->html;
        // The charset of the parts comes first; the one found while building the text fills in
        // when they name none.
        if (charset.empty())
            charset = text->charset;
    }
    // The UID goes out as the record holds it now, before the d120 step below can replace it with
    // the new entry ID.
    if (folderItem && sw.unid && w.unidFile)
        std::fprintf(w.unidFile.get(), "%s\n", std::string(record::text(f.UID)).c_str());

    // Two sources for one name: the first recipient under d29, then the item file name under d218.
    // The second replaces the first even when it is empty.
    std::string receivedName;
    if (sw.d29 && record::get(f.RecipientCount) > 0 && record.Recipients[0])
        receivedName = record::text(record.Recipients[0]->Name);
    if (sw.d218)
        receivedName = record::text(f.ItemFileName);

    // The sender.
    std::string senderName(record::text(f.SenderName)), senderAddress(record::text(f.SenderAddress));
    // The address is completed before senderIds and senderType are worked out, since both depend
    // on whether it has an "@".
    if (senderAddress.find('@') == std::string::npos && !writeText.empty())
        senderAddress = addressFromName(senderName, writeText);
    // False when d130 is set and the address has no "@". The item then gets neither sender entry
    // IDs nor a flag icon.
    const bool senderIds = !(senderAddress.find('@') == std::string::npos && sw.d130);
    rewriteName(sw, senderName, senderAddress);
    const std::string senderType = addressTypeOf(sw, senderAddress);
    if (sw.debug)
        com_Log("debug: at setProps, sender=%s, senderemail=%s, subject len=%d", senderName.c_str(),
                senderAddress.c_str(), static_cast<int>(subject.size()));
    const std::string topic = conversationTopic(subject);

    // Gathers the main properties for a single SetProps. Text goes in as eight-bit or wide
    // properties by noUnicode, except that an HTML body is eight-bit in both modes.
    PropList props;
    if (sw.noUnicode) {
        props.addText(mapi::PR_SUBJECT_A, sw.orwen ? inCodePage(subject, codePage) : subject);
        if (html)
            props.addText(mapi::PR_BODY_HTML_A, sw.orwen ? inCodePage(body, codePage) : body);
        else
            props.addText(mapi::PR_BODY_A, sw.orwen ? inCodePage(body, codePage) : body);
    } else {
        props.addWide(mapi::PR_SUBJECT_W, wideText(subject, kMaxSubjectUnits));
        if (html)
            props.addText(mapi::PR_BODY_HTML_A, sw.orwen ? inCodePage(body, codePage) : body);
        else
            props.addWide(mapi::PR_BODY_W, com::Utf8ToWide(body));
    }
    // The message starts as read; SetReadFlag clears this further down for an unread item.
    props.addLong(mapi::PR_MESSAGE_FLAGS, mapi::MSGFLAG_READ);
    props.addText(mapi::PR_COMMENT_A, MigratedMarkerComment);
    // Used by the two eight-bit name properties. The wide ones take senderName directly, as
    // wideText expects UTF-8.
    const std::string shownSender = sw.noUnicode && sw.orwen ? inCodePage(senderName, codePage) : senderName;
    if (sw.noUnicode)
        props.addText(mapi::PR_SENDER_NAME_A, shownSender);
    else
        props.addWide(mapi::PR_SENDER_NAME_W, wideText(senderName, kMaxSubjectUnits));
    // smime comes before the notes folder when both apply.
    props.addText(mapi::PR_MESSAGE_CLASS_A, !sw.smime.empty() ? "IPM.Note.SMIME"
                                            : w.notesFolder   ? "IPM.StickyNote"
                                                              : "IPM.Note");
    props.addText(mapi::PR_SENDER_EMAIL_ADDRESS_A, senderAddress);
    props.addText(mapi::PR_SENDER_ADDRTYPE_A, senderType);
    if (sw.noUnicode)
        props.addText(mapi::PR_SENT_REPRESENTING_NAME_A, shownSender);
    else
        props.addWide(mapi::PR_SENT_REPRESENTING_NAME_W, wideText(senderName, kMaxSubjectUnits));
    props.addText(mapi::PR_SENT_REPRESENTING_EMAIL_ADDRESS_A, senderAddress);
    props.addText(mapi::PR_SENT_REPRESENTING_ADDRTYPE_A, senderType);
    const int importance = record::get(f.Importance);
    // Only 0 and 2 pass through; a value such as 1, 5 or -1 becomes 1, normal importance.
    props.addLong(mapi::PR_IMPORTANCE, importance == 0 || importance == 2 ? importance : 1);

    // The flag rule.
    LONG flagStatus = record::get(f.FlagStatus) ? kFlaggedStatus : 0;
    LONG flagIcon = flagStatus ? kFlagIcon : 0;
    const int followUp = record::get(f.FollowUpStatus);
    // A follow-up status other than 0 can override the plain flag set above. Between like systems,
    // or under d139, the status is the upper 16 bits: 0x00020001 gives 2, with no icon. The cast
    // to unsigned keeps a negative value from filling the upper bits with ones. Otherwise 1 to 3
    // mean flagged, and other values leave the plain flag in force.
    if (followUp) {
        if (w.convertFrom == w.convertTo || w.sameSystem || sw.d139) {
            flagStatus = static_cast<LONG>(static_cast<unsigned>(followUp) >> 16);
            flagIcon = 0;
        } else if (followUp >= 1 && followUp <= 3) {
            flagStatus = kFlaggedStatus;
            flagIcon = kFlagIcon;
        }
    }
    props.addLong(mapi::PR_FLAG_STATUS, flagStatus);
    // A plain body under orwen is labelled with the code page chosen above. Other bodies go by the
    // charset name, where an empty or unknown name gives 1252.
    props.addLong(mapi::PR_INTERNET_CPID, sw.orwen && !html ? codePage : internetCodePage(charset));
    if (flagIcon && senderIds)
        props.addLong(mapi::PR_FLAG_ICON, flagIcon);
    if (senderIds) {
        // One ID serves both properties, because the sender and the represented sender are written
        // with the same name, type and address.
        const std::string id = oneOffId(sw, senderName, senderType, senderAddress);
        props.addBinary(mapi::PR_SENDER_ENTRYID, id);
        props.addBinary(mapi::PR_SENT_REPRESENTING_ENTRYID, id);
    }
    // Under /DEDUP the digest takes the received-representing name.
    if (sw.dedup)
        props.addText(
            mapi::PR_RCVD_REPRESENTING_NAME_A,
            hexText(std::string_view(reinterpret_cast<const char *>(f.ItemDigest), sizeof f.ItemDigest), false));
    else if (!receivedName.empty())
        props.addText(mapi::PR_RCVD_REPRESENTING_NAME_A, receivedName);
    props.addText(mapi::PR_INTERNET_MESSAGE_ID_A, std::string(record::text(f.MessageId)));
    if (sw.srcTag) {
        const std::string_view group = record::text(f.GroupFolder);
        // Keeps the first word: "Sales North" gives "Sales". Without a blank, find returns npos
        // and the whole text is taken.
        props.addText(mapi::PR_RECEIVED_BY_NAME_A, std::string(group.substr(0, group.find(' '))));
    }
    // The item has one icon, so a mail both replied to and forwarded shows as replied.
    if (record::get(f.Replied))
        props.addLong(mapi::PR_ICON_INDEX, kRepliedIcon);
    else if (record::get(f.Forwarded))
        props.addLong(mapi::PR_ICON_INDEX, kForwardedIcon);
    props.addWide(mapi::PR_CONVERSATION_TOPIC_W, wideText(topic, kMaxSubjectUnits));
    // `props` owns the texts its values point to and so has to live up to this call. A failure
    // here gives up the item.
    HRESULT result = message->SetProps(props.count(), props.data(), nullptr);
    if (com::FAILED(result)) {
        com_Log("QP Warning: error %d in WriteExchMsg, value %lu", 4, bitsOf(result));
        return MailWriteResult::NotSaved;
    }
    writeHeaders(state, record, workDir, message);

    // Attachments and the RTF body.
    Result<AttachList> attachments = Parse_AttachList(state, record, message, workDir, body, writeText, codePage);
    if (!attachments.ok()) {
        com_Log("QP Warning: %s, item not written", attachments.message().c_str());
        return MailWriteResult::NotSaved;
    }
    if (sw.debug)
        com_Log("debug: finished Parse_AttachList, hide=%d", attachments->hidden);
    // An empty path means there is no RTF body. A failed write is logged and the item goes on; the
    // RTF file is removed either way unless noDeleteTemp is set.
    if (!attachments->rtfPath.empty()) {
        if (writeRtfBody(state, message, attachments->rtfPath) != 1)
            com_Log("QP Warning: Set RTF failed");
        if (!sw.noDeleteTemp)
            std::remove(attachments->rtfPath.c_str());
    }

    // The properties above marked the item as read, so only an unread one needs a call. The tavelo
    // switch leaves it read.
    if (record::get(f.MsgUnRead) && !sw.tavelo) {
        result = message->SetReadFlag(mapi::CLEAR_READ_FLAG);
        if (com::FAILED(result))
            com_Log("QP Warning: return from SetReadFlag: %lu", bitsOf(result));
    }
    (void)SetCategories(state, message, record::text(f.Categories));

    // The dates go in a list of their own: if the store refuses the call, a warning is logged and
    // the item is still saved. All four tags get the record's one date.
    PropList dates;
    const FILETIME date = f.MessageDate;
    for (ULONG tag : {mapi::PR_MESSAGE_DELIVERY_TIME, mapi::PR_CLIENT_SUBMIT_TIME, mapi::PR_CREATION_TIME,
                      mapi::PR_DEFERRED_DELIVERY_TIME})
        dates.addTime(tag, date);
    result = message->SetProps(dates.count(), dates.data(), nullptr);
    if (com::FAILED(result))
        com_Log("QP Warning: unable to SetProps, error=%lu", bitsOf(result));
    setNamedProperties(state, record, message, attachments->hidden != 0);

    // KEEP_OPEN_READWRITE leaves the message usable after the save, which the entry ID and .msg
    // steps below need.
    result = message->SaveChanges(mapi::FORCE_SAVE | mapi::KEEP_OPEN_READWRITE);
    if (com::FAILED(result)) {
        com_Log("QP Warning: unable to SaveChanges, error=%lu", bitsOf(result));
        if (bitsOf(result) == kAccessDenied)
            com_Log("Possible interference from PST policy restrictions, see documentation under Technical Support, "
                    "Exchange/Outlook Logon");
        // A full store gets its own result here as well, as in the import.
        return result == mapi::MAPI_E_STORE_FULL ? MailWriteResult::StoreFull : MailWriteResult::NotSaved;
    }
    // Read after the save, because a store may not give a new message its entry ID before then. If
    // it cannot be read, the record keeps its old UID.
    if (folderItem && sw.d120) {
        if (std::optional<std::string> id = oneBinary(state.mapi, message, mapi::PR_ENTRYID))
            (void)record::setText(f.UID, hexText(*id, true));
    }
    if (folderItem && (state.session.msgFileWriter || sw.msgFileMode)) {
        char path[QP_PATH_BUFFER] = "", name[QP_PATH_BUFFER] = "";
        // The d54 text must be present and a return of 0 means a name was made. The item is
        // already saved at this point, so a failed .msg file does not change the result.
        if (sw.d54.empty() || com_Make_Unique_Fname(sw.d54.c_str(), path, name, ".msg") != 0)
            com_Log("QP Warning: no name for the .msg file of %s", subject.c_str());
        else
            (void)writeMessageFile(state, message, path, record);
    }
    if (sw.debug)
        com_Log("debug: End of Walk_MSG");
    return MailWriteResult::Saved;
}

} // namespace qp::exh
