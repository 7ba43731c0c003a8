// The record's fields by name.
#include "tests/connectors/common/record_fields.h"

#include <strings.h>

#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "qp/codes.h"

namespace qp::testconnector {

namespace {

// Gives access to the members of ItemFields by name, through a constant table of name, type,
// offset and size. Callers get a FieldInfo from recordFields or findField and pass it with a
// record to fieldText, fieldIsEmpty or setFieldText, which find the bytes by offset and treat them
// according to the type. Dates pass through dateText and parseDate, which rest on the two civil
// calendar helpers. The table is the only shared data and is never changed.
#define QP_TEXT(f)                                                                                                     \
    FieldInfo { #f, FieldType::Text, offsetof(ItemFields, f), sizeof(ItemFields::f) }
#define QP_INT(f)                                                                                                      \
    FieldInfo { #f, FieldType::Number, offsetof(ItemFields, f), sizeof(ItemFields::f) }
#define QP_DATE(f)                                                                                                     \
    FieldInfo { #f, FieldType::Date, offsetof(ItemFields, f), sizeof(ItemFields::f) }

// The macros take name, offset and size from the member itself, but the type is chosen by hand. It
// must suit the member: a Date is read and written as 8 bytes whatever its size, and a Text is
// treated as characters ending at a zero byte. The order here is the order in which a walk over
// recordFields meets the fields.
constexpr FieldInfo kFields[] = {
    QP_INT(ObjectType),
    QP_INT(ConvertTo),
    QP_INT(ConvertFrom),
    QP_TEXT(GroupFolder),
    QP_TEXT(SenderName),
    QP_TEXT(SenderAddress),
    QP_TEXT(SenderPrincipal),
    QP_TEXT(Subject),
    QP_DATE(SubmitDate),
    QP_DATE(MessageDate),
    QP_INT(Priority),
    QP_INT(MsgUnRead),
    QP_TEXT(MessageId),
    QP_INT(FlagStatus),
    QP_TEXT(ItemFileName),
    QP_INT(Forwarded),
    QP_INT(Replied),
    QP_INT(CodePage),
    QP_TEXT(UID),
    QP_TEXT(FollowUpText),
    QP_DATE(FollowUpDate),
    QP_INT(FollowUpStatus),
    QP_INT(SourceItemNumber),
    QP_TEXT(Charset),
    QP_INT(DateDefaulted),
    QP_TEXT(FirstName),
    QP_TEXT(LastName),
    QP_TEXT(MiddleName),
    QP_TEXT(NickName),
    QP_TEXT(Title),
    QP_TEXT(Location),
    QP_TEXT(Department),
    QP_TEXT(ManagerName),
    QP_TEXT(AssistantName),
    QP_TEXT(BusinessPhone),
    QP_TEXT(HomePhone),
    QP_TEXT(OtherPhone),
    QP_TEXT(BusinessPhone2),
    QP_TEXT(AssistantPhone),
    QP_TEXT(DirectPhone),
    QP_TEXT(BusinessFax),
    QP_TEXT(HomeFax),
    QP_TEXT(DirectFax),
    QP_TEXT(MobilePhone),
    QP_TEXT(Spouse),
    QP_TEXT(Children),
    QP_TEXT(Company),
    QP_TEXT(BusinessStreet),
    QP_TEXT(BusinessStreet2),
    QP_TEXT(BusinessCity),
    QP_TEXT(BusinessState),
    QP_TEXT(BusinessPostalCode),
    QP_TEXT(BusinessCountry),
    QP_TEXT(EmailAddress),
    QP_TEXT(EmailDisplayName),
    QP_TEXT(EmailAddress2),
    QP_TEXT(EmailAddress3),
    QP_INT(EntryType),
    QP_TEXT(Pager),
    QP_TEXT(WebPage),
    QP_TEXT(Birthday),
    QP_TEXT(HomeStreet),
    QP_TEXT(HomeStreet2),
    QP_TEXT(HomeCity),
    QP_TEXT(HomeState),
    QP_TEXT(HomePostalCode),
    QP_TEXT(HomeCountry),
    QP_TEXT(NamePrefix),
    QP_TEXT(Suffix),
    QP_TEXT(Categories),
    QP_TEXT(AddressBookName),
    QP_TEXT(Anniversary),
    QP_TEXT(DisplayName),
    QP_INT(ApptType),
    QP_DATE(StartDate),
    QP_DATE(EndDate),
    QP_DATE(CompletedDate),
    QP_INT(Private),
    QP_INT(BusyStatus),
    QP_INT(RecurType),
    QP_INT(Interval),
    QP_INT(Index),
    QP_INT(DaysOfWeek),
    QP_INT(Month),
    QP_INT(Day),
    QP_INT(EndType),
    QP_INT(Occurrences),
    QP_DATE(UntilDate),
    QP_INT(PercentComplete),
    QP_TEXT(OrganizerName),
    QP_INT(ReminderSet),
    QP_INT(ReminderPeriod),
    QP_INT(IsOrganizer),
    QP_TEXT(DeliveredTo),
    QP_INT(TextsConverted),
    QP_TEXT(SeriesKey),
    QP_TEXT(HomePhone2),
    QP_TEXT(ArchiveInfo),
    QP_DATE(ReminderTime),
    QP_TEXT(OrganizerAddress),
    QP_INT(AllDay),
    QP_TEXT(RecurrenceRule),
    QP_INT(TaskStatus),
    QP_TEXT(HomePage),
    QP_TEXT(BlogSite),
    QP_INT(Importance),
    QP_TEXT(TimeZoneName),
    QP_INT(TzBias),
    QP_INT(TzStandardBias),
    QP_INT(TzDaylightBias),
    QP_DATE(TzStandardDate),
    QP_DATE(TzDaylightDate),
    QP_DATE(RecurrenceStartDate),
    QP_INT(MyResponse),
    QP_TEXT(OtherStreet),
    QP_TEXT(OtherStreet2),
    QP_TEXT(OtherCity),
    QP_TEXT(OtherState),
    QP_TEXT(OtherPostalCode),
    QP_TEXT(OtherCountry),
    QP_INT(ResponseRequested),
    QP_INT(AllowNewTimeProposal),
    QP_INT(FolderItemCount),
    QP_TEXT(ConversationIndex),
    QP_TEXT(IMAddress),
    QP_TEXT(Profession),
    QP_TEXT(ReferredBy),
    QP_TEXT(CarPhone),
    QP_INT(IsOnlineMeeting),
    QP_TEXT(EmailAddress4),
    QP_TEXT(EmailAddress5),
    QP_INT(AlreadyMigrated),
};

#undef QP_TEXT
#undef QP_INT
#undef QP_DATE

// Works on bytes rather than on a typed pointer, since a packed member may lie at an address that
// its type does not allow.
const unsigned char *at(const ItemFields &fields, const FieldInfo &field) {
    return reinterpret_cast<const unsigned char *>(&fields) + field.offset;
}
unsigned char *at(ItemFields &fields, const FieldInfo &field) {
    return reinterpret_cast<unsigned char *>(&fields) + field.offset;
}

// Little-endian integers of 2, 4 or 8 bytes, read and written byte by byte
// (the fields are packed).
std::int64_t readNumber(const unsigned char *p, std::size_t size) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i)
        value |= std::uint64_t(p[i]) << (8 * i);
    // Extends the sign of a short number: the 2 bytes FF FF give 65535, bit 15 is set, the upper
    // 48 bits are filled and the result is -1. The size test comes first because a shift by 64
    // would be undefined.
    if (size < 8 && (value >> (8 * size - 1)) & 1)
        value |= ~std::uint64_t(0) << (8 * size);
    return static_cast<std::int64_t>(value);
}
// Stores the low `size` bytes, lowest first. Negative numbers arrive in two's complement, so -1 in
// 2 bytes becomes FF FF, which readNumber turns back into -1.
void writeNumber(unsigned char *p, std::size_t size, std::uint64_t value) {
    for (std::size_t i = 0; i < size; ++i)
        p[i] = static_cast<unsigned char>(value >> (8 * i));
}

// FILETIME counts steps of 100 nanoseconds from 1601-01-01.
constexpr std::int64_t kTicksPerSecond = 10000000;
// 369 years of 365 days are 134685, plus 89 leap days: 92 years divisible by four, less 1700, 1800
// and 1900.
constexpr std::int64_t kDaysFrom1601To1970 = 134774;

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so that a leap day is the last day of its year; January and
    // February belong to the year before.
    y -= m <= 2;
    // An era is 400 years, or 146097 days. The adjustment makes the division round down for
    // negative years, which keeps yoe within 0 to 399.
    std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day of the year counted from March 1, which is 0. The term with 153 yields the month starts
    // 0, 31, 61 and so on, as five months from March have 153 days.
    unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the number of days from 0000-03-01 to 1970-01-01. For 1970-01-01 itself, era is 4,
    // yoe 369, doy 306 and doe 135080, so 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}
void civilFromDays(std::int64_t z, std::int64_t &y, unsigned &m, unsigned &d) {
    z += 719468;
    std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days before dividing by 365. Day 0 of 1970 has doe 135080, which becomes
    // 134991 and gives year 369 of the era.
    unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Month counted from March as 0; the next two lines invert the day formula of daysFromCivil
    // and return to January as 1.
    unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // Undoes the shift to March: January and February go back to the following calendar year.
    y += m <= 2;
}

} // namespace

std::span<const FieldInfo> recordFields() { return kFields; }

// The pointer leads into the constant table, so it stays valid and must not be freed.
const FieldInfo *findField(std::string_view name) {
    for (const auto &field : kFields)
        if (field.name.size() == name.size() && strncasecmp(field.name.data(), name.data(), name.size()) == 0)
            return &field;
    return nullptr;
}

std::string fieldText(const ItemFields &fields, const FieldInfo &field) {
    const unsigned char *p = at(fields, field);
    switch (field.type) {
    case FieldType::Text: {
        // A text that fills its whole field has no zero byte; the field's size then bounds the
        // read.
        const void *nul = std::memchr(p, 0, field.size);
        std::size_t length = nul ? static_cast<std::size_t>(static_cast<const unsigned char *>(nul) - p) : field.size;
        return std::string(reinterpret_cast<const char *>(p), length);
    }
    case FieldType::Number: return std::to_string(readNumber(p, field.size));
    case FieldType::Date: return dateText(static_cast<std::uint64_t>(readNumber(p, 8)));
    }
    return {};
}

bool fieldIsEmpty(const ItemFields &fields, const FieldInfo &field) {
    const unsigned char *p = at(fields, field);
    // Text counts as empty by its first byte alone, whatever bytes follow the terminator. Numbers
    // and dates must be zero throughout.
    if (field.type == FieldType::Text)
        return p[0] == 0;
    for (std::size_t i = 0; i < field.size; ++i)
        if (p[i])
            return false;
    return true;
}

// Each type checks its value before the first byte is written, so a false result leaves the field
// as it was.
bool setFieldText(ItemFields &fields, const FieldInfo &field, std::string_view value) {
    unsigned char *p = at(fields, field);
    switch (field.type) {
    case FieldType::Text:
        // Keeps one byte for the terminator: a field of 32 bytes takes at most 31 characters.
        if (value.size() >= field.size)
            return false;
        // Clears the whole field, which both terminates the new text and removes the rest of a
        // longer old one.
        std::memset(p, 0, field.size);
        std::memcpy(p, value.data(), value.size());
        return true;
    case FieldType::Number: {
        long long number = 0;
        auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
        if (error != std::errc() || end != value.data() + value.size())
            return false;
        writeNumber(p, field.size, static_cast<std::uint64_t>(number));
        return true;
    }
    case FieldType::Date: {
        // An empty text sets ticks 0, the form in which dateText reports no date, so clearing a
        // date is no failure.
        auto ticks = value.empty() ? std::optional<std::uint64_t>(0) : parseDate(value);
        if (!ticks)
            return false;
        writeNumber(p, 8, *ticks);
        return true;
    }
    }
    return false;
}

std::string itemName(std::string_view subject, int objectType, std::string_view firstName, std::string_view lastName,
                     std::string_view title) {
    // A subject wins for every kind of item. Title is used only for calendar entries and tasks,
    // and the contact's names only below.
    if (subject.empty() && (objectType == ObjectCalendar || objectType == ObjectTask))
        return std::string(title);
    if (!subject.empty() || objectType != ObjectContact)
        return std::string(subject);
    std::string name(firstName);
    // The blank is added only between two names, so a contact with just a last name does not start
    // with one.
    if (!name.empty() && !lastName.empty())
        name += ' ';
    return name + std::string(lastName);
}

std::string dateText(std::uint64_t ticks) {
    if (ticks == 0)
        return {};
    // Fractions of a second are dropped here. Ticks 864000000000 make 86400 seconds, day 1 after
    // 1601-01-01, which is -134773 from 1970 and prints as "1601-01-02 00:00:00".
    std::int64_t seconds = static_cast<std::int64_t>(ticks / kTicksPerSecond);
    std::int64_t days = seconds / 86400 - kDaysFrom1601To1970;
    std::int64_t rest = seconds % 86400;
    std::int64_t year;
    unsigned month, day;
    civilFromDays(days, year, month, day);
    char text[32];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02u %02lld:%02lld:%02lld", static_cast<long long>(year), month, day,
                  static_cast<long long>(rest / 3600), static_cast<long long>(rest / 60 % 60),
                  static_cast<long long>(rest % 60));
    return text;
}

std::optional<std::uint64_t> parseDate(std::string_view text) {
    int year, month, day, hour, minute, second;
    char tail;
    std::string copy(text);
    // The extra %c detects trailing characters: a full match gives exactly 6, anything after the
    // seconds makes it 7, and a shorter text gives less.
    if (std::sscanf(copy.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &year, &month, &day, &hour, &minute, &second, &tail) !=
        6)
        return std::nullopt;
    // Years before 1601 lie before the FILETIME origin and would make the unsigned ticks wrap.
    if (year < 1601 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59 ||
        hour < 0 || minute < 0 || second < 0)
        return std::nullopt;
    std::int64_t days =
        daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) + kDaysFrom1601To1970;
    std::int64_t seconds = days * 86400 + hour * 3600 + minute * 60 + second;
    return static_cast<std::uint64_t>(seconds) * kTicksPerSecond;
}

} // namespace qp::testconnector
