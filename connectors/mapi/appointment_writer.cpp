// The appointment writer.
#include "connectors/mapi/appointment_writer.h"

#include <array>
#include <cstdio>
#include <deque>
#include <vector>

#include "base/ascii.h"
#include "base/file_handle.h"
#include "base/global_object_id.h"
#include "connectors/mapi/attendee_writer.h"
#include "connectors/mapi/calendar_folder.h"
#include "connectors/mapi/calendar_named_property.h"
#include "connectors/mapi/calendar_time.h"
#include "connectors/mapi/categories_writer.h"
#include "connectors/mapi/file_attachments.h"
#include "connectors/mapi/mapi_values.h"
#include "connectors/mapi/meeting_db.h"
#include "connectors/mapi/recurrence_writer.h"
#include "connectors/mapi/rtf_body_writer.h"
#include "connectors/mapi/time_zone_definition.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/com/text_conversion.h"
#include "platform/mapi/property_tags.h"
#include "platform/random_bytes.h"
#include "qp/com_attach.h"
#include "qp/com_log.h"
#include "qp/com_time.h"
#include "qp/migrated_marker.h"

namespace qp::exh {

namespace {

constexpr int kOutlookExpressSystem = 16;
// The limit for title, location and organizer name, in bytes of UTF-8.
constexpr std::size_t kCopiedTextBytes = 500;
// Used for reading the body file and for writing the stream. It is even, so no UTF-16 unit is
// split between two writes.
constexpr std::size_t kBodyChunkBytes = 65536;
constexpr std::int64_t kSecondsPerDay = 86'400;
constexpr std::uint64_t kTicksPerSecond = 10'000'000;
// The year 1601 had 365 days. A submit date below this, zero included, counts as not given.
constexpr std::uint64_t kTicksOf1602 = 365ULL * 86'400 * kTicksPerSecond; // the first tick after 1601
constexpr LONG kIconSingle = 0x400, kIconRecurring = 0x401;
constexpr LONG kPrivateSensitivity = 2;
// Bits of the appointment's state: 1 for a meeting, and 3 adds the bit 2 for one received from
// somebody else.
constexpr LONG kMeeting = 1, kMeetingReceived = 3;
constexpr int kOrganizerRecipient = 31;

unsigned long bitsOf(HRESULT result) { return static_cast<ULONG>(result); }

// Two lower-case digits for each byte. The cast to unsigned keeps bytes from 0x80 up from becoming
// negative indexes into the digits.
std::string hexOf(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        hex += digits[static_cast<unsigned char>(c) >> 4];
        hex += digits[static_cast<unsigned char>(c) & 15];
    }
    return hex;
}

// The first `bytes` bytes of a UTF-8 text, never half a character.
std::string cutUtf8(std::string_view text, std::size_t bytes) {
    if (text.size() <= bytes)
        return std::string(text);
    // text[n] is the first byte to be dropped, and it exists because the text is longer than the
    // limit. While it is a continuation byte the cut lies inside a character and moves back: for
    // the bytes 5A 6F C3 AB and a limit of 3, text[3] is AB, so n becomes 2.
    std::size_t n = bytes;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    return std::string(text.substr(0, n));
}

// UTF-8 as UTF-16 of at most `units` units, never half a surrogate pair;
// "N/A" for a text that is not UTF-8.
std::u16string wideCut(std::string_view utf8, std::size_t units) {
    std::u16string wide = com::Utf8ToWide(utf8);
    if (wide.size() > units) {
        // A high surrogate as the last unit kept would lose its partner, so it goes as well and
        // the result is one unit shorter. `units` must be at least 1, since the unit before the
        // cut is read.
        std::size_t cut = units;
        if (wide[cut - 1] >= 0xD800 && wide[cut - 1] <= 0xDBFF)
            --cut;
        wide.resize(cut);
    }
    return wide;
}

// The UTF-8 text whose UTF-16 form is at most `units` units.
std::string utf8WithinUnits(std::string_view utf8, std::size_t units) {
    // The limit counts UTF-16 units, which cannot be read off the UTF-8 length, so the text goes
    // to UTF-16, is cut there and comes back.
    const std::u16string wide = wideCut(utf8, units);
    return platform::utf16ToUtf8(wide);
}

// The property array and the texts and bytes it points into.
class PropList {
public:
    explicit PropList(bool eightBit) : eightBit_(eightBit) {}
    // A text of the record: UTF-16 (at most 255 units) or 8-bit.
    void text(ULONG id, const std::string &utf8) {
        if (eightBit_) {
            text8(id, eightBitText(utf8));
            return;
        }
        // The property holds a pointer into the string just stored, so the string must not move
        // when more are added. A deque leaves its elements in place at push_back, which a vector
        // would not.
        wides_.push_back(wideCut(utf8, kAppointmentTextUnits));
        add(mapi::PROP_TAG(mapi::PT_UNICODE, id)).Value.lpszW = wides_.back().data();
    }
    void text8(ULONG id, std::string value) {
        texts_.push_back(std::move(value));
        add(mapi::PROP_TAG(mapi::PT_STRING8, id)).Value.lpszA = texts_.back().data();
    }
    void number(ULONG tag, LONG value) { add(tag).Value.l = value; }
    void time(ULONG tag, FILETIME value) { add(tag).Value.ft = value; }
    ULONG count() const { return static_cast<ULONG>(values_.size()); }
    mapi::SPropValue *data() { return values_.data(); }

private:
    // The reference is good only until the next add, because the vector may then move its values.
    // The callers fill in the value at once.
    mapi::SPropValue &add(ULONG tag) {
        values_.push_back(mapi::SPropValue{});
        values_.back().ulPropTag = tag;
        return values_.back();
    }
    bool eightBit_;
    std::vector<mapi::SPropValue> values_;
    std::deque<std::string> texts_;
    std::deque<std::u16string> wides_;
};

// The named-property calls of the writer, on one message.
struct Named {
    // Each call drops the result, so a named property that cannot be set does not stop the entry
    // from being written.
    ExhState &state;
    // Borrowed: the caller must keep the message for as long as this is used.
    mapi::IMessage *message;
    void longValue(CalendarSet set, LONG id, LONG value) {
        (void)SetCalendarNamedProp(state, set, message, id, "", value, FILETIME{}, CalendarValue::Long);
    }
    void boolean(CalendarSet set, LONG id, bool value) {
        (void)SetCalendarNamedProp(state, set, message, id, "", value ? 1 : 0, FILETIME{}, CalendarValue::Boolean);
    }
    void time(CalendarSet set, LONG id, FILETIME value) {
        (void)SetCalendarNamedProp(state, set, message, id, "", 0, value, CalendarValue::Time);
    }
    // The kind says how the value is to be taken; for Binary it is handed over as hex digits, as
    // the identity and the time zone definition are.
    void text(CalendarSet set, LONG id, std::string_view value, CalendarValue kind) {
        (void)SetCalendarNamedProp(state, set, message, id, value, 0, FILETIME{}, kind);
    }
};

// /D219: the calendar folder of the entry's address book, opened when the
// AddressBookName changes.
void followAddressBook(ExhState &state, const MessageRecord &record) {
    ExhWriter &w = state.session.writer;
    const std::string book(record::text(record.Fields.AddressBookName));
    // The count is needed beside the name: a first entry without a book name would match an empty
    // last name, and no folder would be opened for it.
    if (book == w.lastAddressBook && w.addressBookFolders > 0)
        return;
    if (!book.empty())
        state.session.calendarName = book;
    // The folder of the previous book is released before the next one is opened.
    if (w.addressBookFolders != 0)
        w.target.reset();
    (void)OpenCalendarFolder(state);
    ++w.addressBookFolders;
    w.lastAddressBook = book;
}

// How the choice ended: write with the identity found, skip an entry the calendar already has, or
// give up because no identity could be made.
enum class Identity { Write, AlreadyInCalendar, NoIdentity };

// Steps of the meeting identity: fresh, from the UID (/D230), through the
// meeting database (/D226), and the test against the target calendar.
Identity chooseIdentity(ExhState &state, const MessageRecord &record, std::string &identity) {
    const ExhSwitches &sw = state.switches;
    // Made before the switches are looked at, so without random bytes no entry is written, not
    // even one whose UID would have given the identity.
    std::optional<std::string> fresh = freshGlobalObjectIdHex();
    if (!fresh) {
        com_Log("QP Warning: no random bytes for the meeting identity of \"%s\"",
                std::string(record::text(record.Fields.Title)).c_str());
        return Identity::NoIdentity;
    }
    identity = *fresh;
    const std::string uid(record::text(record.Fields.UID));
    if (sw.d230 && !uid.empty()) {
        // A UID that already has the form of an identity is kept, in lower case, and goes past the
        // meeting database. For the system numbered 16 it is treated as plain text and wrapped
        // like other UIDs.
        if (isGlobalObjectIdHex(uid) && record::get(record.Fields.ConvertFrom) != kOutlookExpressSystem) {
            identity = lowerAscii(uid);
            return Identity::Write;
        }
        identity = uidGlobalObjectIdHex(uid);
    }
    // An entry without recipients is no meeting, so it needs neither the shared identity nor the
    // test against the calendar.
    if (!sw.meetingDb || record::get(record.Fields.RecipientCount) <= 0)
        return Identity::Write;
    if (isGlobalObjectIdHex(uid)) {
        identity = lowerAscii(uid);
        return Identity::Write;
    }
    // Copies of one meeting give the same hash, so the first one records its identity and later
    // ones take it over instead of their own.
    const std::string hashId = MeetingHashId(record);
    if (std::optional<std::string> stored = FindMeeting(state, hashId))
        identity = *stored;
    else
        (void)AddMeetingRecord(state, hashId, identity);
    // Only identities that went through the database get here; the returns above skip this test.
    // Case is ignored, since the known ids may be written either way.
    for (const std::string &known : state.meetingDb.calendarIds)
        if (equalsNoCase(known, identity)) {
            com_Log("Not importing this meeting because it is already in the user's calendar");
            return Identity::AlreadyInCalendar;
        }
    return Identity::Write;
}

com::ComPtr<mapi::IMessage> createMessage(ExhState &state) {
    com::ComPtr<mapi::IMessage> message;
    mapi::IMAPIFolder *folder = state.session.writer.target.get();
    // Starts as a failure so that a missing folder runs into the same warning as a failed
    // CreateMessage.
    HRESULT result = mapi::MAPI_E_NOT_FOUND;
    if (folder)
        result = folder->CreateMessage(nullptr, 0, reinterpret_cast<mapi::IMessage **>(message.receive()));
    if (com::FAILED(result) || !message) {
        // Success without a message is a failure too and is logged as E_FAIL.
        com_Log("QP Warning: unable to create the calendar entry, error=%lu",
                bitsOf(com::FAILED(result) ? result : com::E_FAIL));
        // Cleared so that the caller needs only the test for null.
        message.reset();
    }
    return message;
}

// The body: the first text part's file, whole; "" when there is none or it
// is a single line end.
std::string bodyText(const MessageRecord &record, const std::string &workDir) {
    // The index counts parts of every kind and is part of the file name, so the parts that are
    // skipped must still be counted.
    for (int i = 0; i < record::get(record.Fields.PartCount); ++i) {
        const PartRecord *part = record.Parts[i];
        if (!part || part->Kind != PartText)
            continue;
        // The first text part decides: if its file cannot be opened the body is empty, and later
        // text parts are not tried.
        FileHandle file = openFile(record::partFileName(workDir, record::get(record.Fields.MessageNumber), i), "rb");
        std::string body;
        if (file) {
            std::vector<char> chunk(kBodyChunkBytes);
            std::size_t read = 0;
            while ((read = std::fread(chunk.data(), 1, chunk.size(), file.get())) > 0)
                body.append(chunk.data(), read);
        }
        if (body == "\n" || body == "\r")
            body.clear();
        return body;
    }
    return {};
}

// PR_BODY written whole through a stream: UTF-16, or 8-bit in 8-bit mode.
void writeBody(mapi::IMessage *message, const std::string &body, bool eightBit) {
    std::string bytes;
    if (eightBit) {
        bytes = eightBitText(body);
    } else {
        const std::u16string wide = com::Utf8ToWide(body);
        bytes.reserve(wide.size() * 2);
        for (const char16_t unit : wide) {
            // The low byte goes first, as MAPI expects UTF-16: the unit 0x00EB becomes EB then 00.
            bytes += static_cast<char>(unit & 0xFF);
            bytes += static_cast<char>(unit >> 8);
        }
    }
    com::ComPtr<mapi::IStream> stream;
    HRESULT result = message->OpenProperty(eightBit ? mapi::PR_BODY_A : mapi::PR_BODY_W, &com::IID_IStream, 0,
                                           mapi::MAPI_CREATE | mapi::MAPI_MODIFY,
                                           reinterpret_cast<mapi::IUnknown **>(stream.receive()));
    // Writes in pieces and stops at the first failure: 150,000 bytes go out as 65,536, 65,536 and
    // 18,928. After a failed write there is no Commit either.
    for (std::size_t at = 0; com::SUCCEEDED(result) && stream && at < bytes.size(); at += kBodyChunkBytes) {
        const std::size_t n = std::min(kBodyChunkBytes, bytes.size() - at);
        result = stream->Write(bytes.data() + at, static_cast<ULONG>(n), nullptr);
    }
    if (com::SUCCEEDED(result) && stream)
        result = stream->Commit(0);
    // A body that could not be set is only logged; the entry is still written without it.
    if (com::FAILED(result) || !stream)
        com_Log("QP Warning: unable to set the body of the calendar entry, error=%lu",
                bitsOf(com::FAILED(result) ? result : com::E_FAIL));
}

// Attachments, then the RTF body, else the text body.
void attachmentsAndBody(ExhState &state, MessageRecord &record, mapi::IMessage *message, const std::string &workDir,
                        bool eightBit) {
    // Stays empty unless AddAttachments finds an RTF body, and from then on decides which body is
    // written.
    std::string rtfPath;
    (void)AddAttachments(state, record, message, rtfPath, workDir);
    if (!rtfPath.empty()) {
        // 1 is the success value here, not 0. The temporary file is removed only after success,
        // and only when temporary files are not to be kept.
        if (writeRtfBody(state, message, rtfPath) == 1) {
            if (!state.switches.noDeleteTemp)
                std::remove(rtfPath.c_str());
        } else {
            com_Log("QP Warning: Set RTF failed");
            // Emptying the path is what sends a failed RTF body on to the plain text below.
            rtfPath.clear();
        }
    }
    if (rtfPath.empty()) {
        const std::string body = bodyText(record, workDir);
        // A body of a single byte is not worth a stream and is left out.
        if (body.size() > 1)
            writeBody(message, body, eightBit);
    }
    (void)com_DeleteAttachments(workDir.c_str());
}

// Not a pure question: under the all-day switch it sets ApptType to 2 in the record. reminderProps
// reads that field later, so an entry that had type 4 then gets a reminder only if it has a period
// of its own.
bool isAllDay(const ExhSwitches &sw, MessageRecord &record) {
    if (sw.allDay)
        record.Fields.ApptType = 2;
    const int type = record::get(record.Fields.ApptType);
    return type == 2 || type == 1 || record::get(record.Fields.AllDay) != 0;
}

// The organizer address: between "<" and ">" of the organizer text,
// replaced by OrganizerAddress when that is given.
std::string organizerAddress(const MessageRecord &record, const std::string &organizerText) {
    std::string address(record::text(record.Fields.OrganizerAddress));
    if (!address.empty())
        return address;
    // Used only when the record gives no address. Without "<" the result is empty, and without a
    // closing ">" it is the rest of the text.
    const std::size_t open = organizerText.find('<');
    if (open == std::string::npos)
        return {};
    const std::size_t close = organizerText.find('>', open);
    return organizerText.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
}

// Fills the list only; nothing reaches the message before SetProps at the end of WriteAppointment.
void messageProps(PropList &props, const ExhState &state, const MessageRecord &record, const std::string &title,
                  const std::string &organizerName, const std::string &organizerText, bool recurring) {
    props.text(0x0037, title);
    props.text8(0x001A, "IPM.Appointment");
    props.number(mapi::PR_ICON_INDEX, recurring ? kIconRecurring : kIconSingle);
    props.number(mapi::PR_IMPORTANCE, record::get(record.Fields.Importance));
    props.text8(0x3004, MigratedMarkerComment);
    if (record::get(record.Fields.Private) != 0)
        props.number(mapi::PR_SENSITIVITY, kPrivateSensitivity);
    // The address is looked for only when there is a name, so an entry without an organizer name
    // gets no sender properties at all.
    if (!organizerName.empty()) {
        for (ULONG id : {0x0C1Au, 0x0042u, 0x3FF8u, 0x3FFAu})
            props.text(id, organizerName);
        const std::string address = organizerAddress(record, organizerText);
        if (!address.empty()) {
            // An "@" marks an Internet address; anything else is taken for an Exchange directory
            // address.
            const std::string type = address.find('@') != std::string::npos ? "SMTP" : "EX";
            props.text8(0x0C1F, address);
            props.text8(0x0C1E, type);
            props.text8(0x0065, address);
            props.text8(0x0064, type);
        }
    }
    // /UNID marks the entry with its UID in place of the organizer's
    // sent-representing name; an entry without a UID keeps the name.
    if (state.switches.unid && !record::text(record.Fields.UID).empty())
        props.text8(0x0042, std::string(record::text(record.Fields.UID)));
    // Both times are left out together when the record has no usable submit date.
    const FILETIME submitted = record::get(record.Fields.SubmitDate);
    if (record::ticks(submitted) >= kTicksOf1602) {
        props.time(mapi::PROP_TAG(mapi::PT_SYSTIME, 0x0039), submitted);
        props.time(mapi::PROP_TAG(mapi::PT_SYSTIME, 0x3007), submitted);
    }
}

// All-day entries: whole local days from the start's local midnight.
void allDayProps(Named &named, MessageRecord &record) {
    FILETIME start = record::get(record.Fields.StartDate), end = record::get(record.Fields.EndDate);
    const std::int64_t seconds =
        (static_cast<std::int64_t>(record::ticks(end)) - static_cast<std::int64_t>(record::ticks(start))) /
        static_cast<std::int64_t>(kTicksPerSecond);
    // The length is taken from the times as they came, before the start is moved to midnight. An
    // entry of 25 hours gives 90,000 seconds and so 2 days.
    const std::int64_t days = allDayDays(seconds);
    TruncateToLocalDay(start);
    TruncateToLocalDay(end);
    // The end follows from the moved start and the number of days, so the entry covers whole days:
    // 2 days put it 2,880 minutes after the start.
    end = movedByMinutes(start, days * kMinutesPerDay);
    // The new times go back into the record because the reminder, the recurrence and the start and
    // end properties read them from there. This must therefore run before those steps.
    record.Fields.StartDate = start;
    record.Fields.EndDate = end;
    std::int64_t duration = minutesOf(end) - minutesOf(start);
    if (duration == 0)
        duration = kMinutesPerDay;
    named.longValue(CalendarSet::Appointment, 0x8213, static_cast<LONG>(duration));
    named.boolean(CalendarSet::Appointment, 0x8215, true);
}

void reminderProps(ExhState &state, Named &named, MessageRecord &record, bool recurring) {
    const int apptType = record::get(record.Fields.ApptType);
    const FILETIME start = record::get(record.Fields.StartDate);
    // Type 4 asks for a reminder even without a period; other types need a period that is not
    // zero.
    const bool wanted = apptType == 4 || record::get(record.Fields.ReminderPeriod) != 0;
    // A single entry that has already begun gets no reminder, which would fire at once. A series
    // is let through whatever its first start, since later instances may still come.
    const bool ahead = recurring || platform::clock().nowTicks() < record::ticks(start);
    if (!wanted || !ahead)
        return;
    // The default period of /D47 is stored in the record, where it is read back just below. It is
    // reached only for type 4.
    if (record::get(record.Fields.ReminderPeriod) == 0)
        record.Fields.ReminderPeriod = state.switches.d47;
    const int period = record::get(record.Fields.ReminderPeriod);
    named.boolean(CalendarSet::Common, 0x8503, true);
    named.longValue(CalendarSet::Common, 0x8501, period);
    // The time at which the reminder fires: a start at 10:00 with a period of 15 gives 09:45.
    named.time(CalendarSet::Common, 0x8560, movedByMinutes(start, -static_cast<std::int64_t>(period)));
}

// The name of the entry's organizer (the last recipient of Type 31) as
// its display name shows it, without the address /D121 adds: "" when the
// entry names none.
std::string organizerRecipientName(const MessageRecord &record) {
    std::string name;
    // The loop runs to the end, so with several organizers the last one counts. Quotation marks
    // are taken out afterwards, because the owner's name to compare with has none around it.
    for (int i = 0; i < record::get(record.Fields.RecipientCount); ++i) {
        const RecipientRecord *recipient = record.Recipients[i];
        if (recipient && recipient->Type == kOrganizerRecipient)
            name = record::text(recipient->Name);
    }
    std::erase(name, '"');
    return name;
}

// Under /NHS an entry is a meeting only in its organizer's own mailbox.
// The organizer is compared by name: under /D121 the organizer's display
// text also carries the address, which the owner's name never does.
LONG meetingState(const ExhState &state, const MessageRecord &record, int attendees) {
    // Without attendees the entry is a plain appointment, whoever organized it.
    if (attendees == 0)
        return 0;
    LONG flags = record::get(record.Fields.IsOrganizer) != 0 ? kMeeting : kMeetingReceived;
    const std::string &owner = state.session.mailboxOwner;
    // With no known owner the test is skipped. An entry that names no organizer compares as an
    // empty name, differs from the owner and so becomes a plain appointment.
    if (state.switches.nhs && !owner.empty() && !equalsNoCase(organizerRecipientName(record), owner))
        flags = 0;
    return flags;
}

void remainingNamedProps(ExhState &state, Named &named, const MessageRecord &record, const std::string &location,
                         const std::string &organizerName, const std::string &identity, LONG stateFlags) {
    const bool eightBit = state.switches.noUnicode || state.switches.oldPst;
    // Read only now, after an all-day entry has had its start moved to midnight.
    const FILETIME start = record::get(record.Fields.StartDate);
    // The bytes and the kind must change together: 8-bit text with Text8, UTF-8 with Unicode.
    named.text(CalendarSet::Appointment, 0x8208, eightBit ? eightBitText(location) : location,
               eightBit ? CalendarValue::Text8 : CalendarValue::Unicode);
    named.time(CalendarSet::Appointment, 0x820D, start);
    named.time(CalendarSet::Common, 0x8502, start);
    named.time(CalendarSet::Common, 0x8516, start);
    named.time(CalendarSet::Appointment, 0x8235, start);
    named.longValue(CalendarSet::Appointment, 0x8205, record::get(record.Fields.BusyStatus));
    named.boolean(CalendarSet::Common, 0x8506, record::get(record.Fields.Private) != 0);
    named.longValue(CalendarSet::Common, 0x8552, kAppointmentCurrentVersion);
    named.text(CalendarSet::Common, 0x8554, kAppointmentCurrentVersionName, CalendarValue::Text8);
    if (!organizerName.empty())
        named.text(CalendarSet::Appointment, 0x822E, eightBitText(organizerName), CalendarValue::Text8);
    named.longValue(CalendarSet::Common, 0x8518, 0);
    named.longValue(CalendarSet::Appointment, 0x8241, 0);
    named.longValue(CalendarSet::Appointment, 0x8224, -1);
    // The same identity goes into both properties, as hex digits that are stored as bytes.
    named.text(CalendarSet::Meeting, 0x0003, identity, CalendarValue::Binary);
    named.text(CalendarSet::Meeting, 0x0023, identity, CalendarValue::Binary);
    named.longValue(CalendarSet::Appointment, 0x8217, stateFlags);
    // Fixed values, the same for every entry, as in the loops below.
    for (LONG id : {0x8218, 0x8245, 0x8201, 0x8214, 0x8256, 0x8207, 0x8259})
        named.longValue(CalendarSet::Appointment, id, 0);
    for (LONG id : {0x0004, 0x0005, 0x000A, 0x0009, 0x000B})
        named.boolean(CalendarSet::Meeting, id, false);
    named.boolean(CalendarSet::Common, 0x850E, false);
    for (LONG id : {0x8244, 0x8246, 0x8200, 0x8257, 0x825A})
        named.boolean(CalendarSet::Appointment, id, false);
}

} // namespace

std::optional<std::string> freshGlobalObjectIdHex() {
    std::array<std::uint8_t, 16> guid{};
    // Without random bytes there is no identity at all, rather than one that could repeat.
    if (!platform::randomBytes(guid).ok())
        return std::nullopt;
    // A version 4 GUID as Windows stores one (Data3 little-endian).
    guid[7] = static_cast<std::uint8_t>((guid[7] & 0x0F) | 0x40);
    // The top two bits become 10, the variant of a standard GUID: 0xFF turns into 0xBF.
    guid[8] = static_cast<std::uint8_t>((guid[8] & 0x3F) | 0x80);
    return hexOf(freshGlobalObjectId(platform::clock().nowTicks(), guid));
}

// Nothing but the UID goes in, neither clock nor random bytes, so one UID gives the same identity
// in each run. A long UID is first cut at a whole character.
std::string uidGlobalObjectIdHex(const std::string &uid) {
    return hexOf(uidGlobalObjectId(cutUtf8(uid, kGlobalObjectUidLimit)));
}

// Tests the form only: an even number of hex digits in either case, beginning with 04. "0400"
// passes; "040" fails for its odd length.
bool isGlobalObjectIdHex(const std::string &uid) {
    if (uid.size() < 2 || uid.compare(0, 2, "04") != 0 || uid.size() % 2 != 0)
        return false;
    for (const char c : uid)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

// Rounds up to whole days and gives at least one: 86,400 seconds are 1 day, 86,401 are 2, and zero
// or a negative length is 1.
std::int64_t allDayDays(std::int64_t seconds) {
    if (seconds <= 0)
        return 1;
    return (seconds + kSecondsPerDay - 1) / kSecondsPerDay;
}

void TruncateToLocalDay(FILETIME &time) {
    // The day is taken in local time because it can differ from the UTC day: 23:00 UTC is already
    // 01:00 of the next day two hours further east. The call after it shifts the local midnight
    // back.
    FILETIME day = fileTimeOfMinutes(dayOf(zoneLocal(time)));
    (void)com_OffsetFileTime(&day);
    time = day;
}

// Writes one record as one message: identity, message, attendees, attachments and body, then the
// properties and the save. Some steps change the record for later ones, so their order matters.
// The result tells a refused message, refused properties and a failed save apart.
AppointmentResult WriteAppointment(ExhState &state, MessageRecord &record, const std::string &workDir) {
    const ExhSwitches &sw = state.switches;
    const bool eightBit = sw.noUnicode || sw.oldPst;
    // Comes first because createMessage writes into whatever folder is open.
    if (sw.d219)
        followAddressBook(state, record);
    std::string identity;
    // Chosen before the message is created, so a meeting that is already there leaves no message
    // behind. That case counts as handled and not as a failure.
    const Identity chosen = chooseIdentity(state, record, identity);
    if (chosen == Identity::AlreadyInCalendar)
        return AppointmentHandled;
    if (chosen == Identity::NoIdentity)
        return AppointmentNoMessage;
    com::ComPtr<mapi::IMessage> message = createMessage(state);
    if (!message)
        return AppointmentNoMessage;

    std::string organizerText;
    // Also fills organizerText, from which the sender address may be taken later. The number of
    // attendees decides whether the entry becomes a meeting.
    const int attendees = WriteAttendees(state, record, message.get(), organizerText);
    attachmentsAndBody(state, record, message.get(), workDir, eightBit);

    // Readers that fill the mail fields only leave the title in Subject.
    std::string_view titleText = record::text(record.Fields.Title);
    if (titleText.empty())
        titleText = record::text(record.Fields.Subject);
    // A first limit in bytes; in UTF-16 mode PropList cuts the title again to its limit in units.
    const std::string title = cutUtf8(titleText, kCopiedTextBytes);
    // The location becomes a named property and does not pass through PropList, so the limit in
    // units is applied here.
    const std::string location =
        utf8WithinUnits(cutUtf8(record::text(record.Fields.Location), kCopiedTextBytes), kAppointmentTextUnits);
    const std::string organizerName = cutUtf8(record::text(record.Fields.OrganizerName), kCopiedTextBytes);
    const int recurType = record::get(record.Fields.RecurType);
    // Narrower than the test for zero further down: a type of 9 still reaches WriteRecurrence but
    // counts as single for the icon, the reminder and the end properties.
    const bool recurring = recurType >= 1 && recurType <= 7;
    PropList props(eightBit);
    messageProps(props, state, record, title, organizerName, organizerText, recurring);

    Named named{state, message.get()};
    // Before the reminder and the recurrence, which both start from the moved StartDate.
    if (isAllDay(sw, record))
        allDayProps(named, record);
    reminderProps(state, named, record, recurring);
    if (recurType != 0) {
        // A RecurType outside 1 to 7 is refused (and logged) by the
        // recurrence writer; the entry is then written as a single one.
        WriteRecurrence(state, record, message.get(), record::get(record.Fields.StartDate),
                        record::get(record.Fields.EndDate), RecurrenceForm::Appointment);
    }
    // Only single entries have their end written here as the end of the whole entry; for a series
    // that is left to WriteRecurrence.
    if (!recurring) {
        const FILETIME end = record::get(record.Fields.EndDate);
        named.longValue(CalendarSet::Appointment, 0x8231, 0);
        named.boolean(CalendarSet::Appointment, 0x8223, false);
        named.time(CalendarSet::Appointment, 0x820E, end);
        named.time(CalendarSet::Common, 0x8517, end);
        named.time(CalendarSet::Appointment, 0x8236, end);
    }
    // Set for both kinds and after WriteRecurrence, so the start and end in the record are the
    // ones that stay.
    named.time(CalendarSet::Appointment, 0x820D, record::get(record.Fields.StartDate));
    named.time(CalendarSet::Appointment, 0x820E, record::get(record.Fields.EndDate));
    if (sw.d289) {
        // One definition serves both binary properties, and its display name goes beside them.
        const TimeZoneDefinition zone = BuildTimeZoneDefinition(record);
        named.text(CalendarSet::Appointment, 0x825E, zone.hex, CalendarValue::Binary);
        named.text(CalendarSet::Appointment, 0x825F, zone.hex, CalendarValue::Binary);
        named.text(CalendarSet::Appointment, 0x8234, zone.displayName, CalendarValue::Text8);
    }
    remainingNamedProps(state, named, record, location, organizerName, identity,
                        meetingState(state, record, attendees));
    (void)SetCategories(state, message.get(), record::text(record.Fields.Categories));

    // The array points into strings that `props` owns, so `props` must live until this call
    // returns.
    HRESULT result = message->SetProps(props.count(), props.data(), nullptr);
    // Returns without SaveChanges, and MAPI drops a message that was never saved, so no
    // half-filled entry stays in the folder.
    if (com::FAILED(result)) {
        com_Log("QP Warning: error %lu setting the properties of calendar entry \"%s\", not written", bitsOf(result),
                title.c_str());
        return AppointmentPropsNotSet;
    }
    // Until this succeeds the folder does not show the message, with all its attendees,
    // attachments and body.
    result = message->SaveChanges(mapi::KEEP_OPEN_READWRITE);
    if (com::FAILED(result)) {
        com_Log("QP Warning: error %lu on SaveChanges (1)", bitsOf(result));
        return AppointmentNotSaved;
    }
    return AppointmentHandled;
}

} // namespace qp::exh
