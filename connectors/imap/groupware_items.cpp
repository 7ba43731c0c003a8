// Contacts, calendar entries and tasks kept as messages in IMAP folders.
#include "connectors/imap/groupware_items.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "base/ascii.h"
#include "base/file_handle.h"
#include "base/text_buffer.h"
#include "base/text_lines.h"
#include "qp/com_body.h"
#include "qp/com_encoding.h"
#include "qp/com_log.h"
#include "qp/com_record.h"
#include "qp/com_time.h"
#include "toolkit/ical_datetime.h"
#include "toolkit/ical_reader.h"
#include "toolkit/vcard_parser.h"

namespace qp::imap {
namespace {

constexpr std::size_t kDecodeBufferSize = 4800; // what com_Decode_iso may write
// FILETIME counts in steps of 100 ns, so a minute has 60 times 10,000,000 of them.
constexpr std::uint64_t kTicksPerMinute = 600'000'000ULL;
constexpr std::uint64_t kTicksPerDay = 1440 * kTicksPerMinute;
// At most the first 1 MiB of a part is looked at to tell whether it is UTF-8.
constexpr std::size_t kUtf8SniffLimit = 1 << 20;

// The member is a template argument, so each field gets a plain function of its own that the
// header table can point to.
template <auto Member>
void setField(ItemFields &fields, std::string_view value) {
    (void)record::setText(fields.*Member, value);
}

// The field's name and its setter come from the same token, so a row cannot name one field and
// fill another.
#define QP_SCALIX_ROW(header, member)                                                                                  \
    { header, #member, &setField<&ItemFields::member> }
// ReadScalixContactHeaders looks each header line up here without regard to case. A new contact
// field needs only a new row.
constexpr ScalixHeaderField kScalixContactHeaders[] = {
    QP_SCALIX_ROW("X-Scalix-Company", Company),
    QP_SCALIX_ROW("X-Scalix-Email", EmailAddress),
    QP_SCALIX_ROW("X-Scalix-Email2", EmailAddress2),
    QP_SCALIX_ROW("X-Scalix-Email3", EmailAddress3),
    QP_SCALIX_ROW("X-Scalix-HomeAddressCity", HomeCity),
    QP_SCALIX_ROW("X-Scalix-HomeAddressCountry", HomeCountry),
    QP_SCALIX_ROW("X-Scalix-HomeAddressState", HomeState),
    QP_SCALIX_ROW("X-Scalix-HomeAddressStreet", HomeStreet),
    QP_SCALIX_ROW("X-Scalix-HomeAddressZip", HomePostalCode),
    QP_SCALIX_ROW("X-Scalix-WorkAddressCity", BusinessCity),
    QP_SCALIX_ROW("X-Scalix-WorkAddressCountry", BusinessCountry),
    QP_SCALIX_ROW("X-Scalix-WorkAddressState", BusinessState),
    QP_SCALIX_ROW("X-Scalix-WorkAddressStreet", BusinessStreet),
    QP_SCALIX_ROW("X-Scalix-WorkAddressZip", BusinessPostalCode),
    QP_SCALIX_ROW("X-Scalix-FirstName", FirstName),
    QP_SCALIX_ROW("X-Scalix-LastName", LastName),
    QP_SCALIX_ROW("X-Scalix-JobTitle", Title),
    QP_SCALIX_ROW("X-Scalix-MobilePhone", MobilePhone),
    QP_SCALIX_ROW("X-Scalix-Phone", BusinessPhone),
    QP_SCALIX_ROW("X-Scalix-HomePhone", HomePhone),
    QP_SCALIX_ROW("X-Scalix-Assistant", AssistantName),
    QP_SCALIX_ROW("X-Scalix-Department", Department),
    QP_SCALIX_ROW("X-Scalix-FaxNumber", BusinessFax),
    QP_SCALIX_ROW("X-Scalix-Manager", ManagerName),
    QP_SCALIX_ROW("X-Scalix-Spouse", Spouse),
    QP_SCALIX_ROW("X-Scalix-WebPageAddress", WebPage),
};
#undef QP_SCALIX_ROW

// A header value with its encoded words decoded (Latin-1 where no charset
// is named).
std::string decodedValue(std::string_view value) {
    // The copy is limited to half of the buffer, 2400 bytes, because com_Decode_iso works in place
    // and needs room for a result longer than its source. A longer value is cut.
    std::vector<char> buffer(kDecodeBufferSize, '\0');
    (void)copyToBuffer(buffer.data(), buffer.size() / 2, value);
    (void)com_Decode_iso(buffer.data(), 1);
    return std::string(buffer.data(), boundedLength(buffer.data(), buffer.size()));
}

// Kind and name must both fit, so a part that was renamed to "Comments" or marked PartRemoved is
// no longer found.
bool isMessageText(const PartRecord &part) {
    return part.Kind == PartText && equalsNoCase(record::text(part.Name), "Message Text");
}

int partCount(const MessageRecord &record) {
    // The clamp keeps a count outside the slots from indexing past Parts. A slot within the count
    // may still be null, which the loops test for.
    return std::clamp<int>(record::get(record.Fields.PartCount), 0, RecordPartSlots);
}

std::string partPath(const GroupwareContext &context, const MessageRecord &record, int index) {
    // The path depends on the record's MessageNumber, so it has to be worked out before the record
    // is reset.
    return record::partFileName(context.workDir, record.Fields.MessageNumber, index);
}

// The first "Message Text" part of kind PartText, or -1.
int firstMessageText(const MessageRecord &record) {
    for (int i = 0; i < partCount(record); ++i)
        if (record.Parts[i] && isMessageText(*record.Parts[i]))
            return i;
    return -1;
}

// Whether a part's text is UTF-8: its charset says so (the parser leaves
// text parts in UTF-8), or its bytes are well-formed UTF-8 (a calendar
// attachment, which is kept as it came). The card and calendar readers
// otherwise take their lines for Latin-1.
bool partIsUtf8(const PartRecord &part, const std::string &path) {
    const std::string_view charset = record::text(part.Charset);
    if (equalsNoCase(charset, "utf-8") || equalsNoCase(charset, "utf8"))
        return true;
    // A part that names another charset is not sniffed. Only a part without a charset is judged by
    // its bytes, and one in plain ASCII then counts as UTF-8.
    if (!charset.empty())
        return false;
    FileHandle file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return false;
    std::string text(kUtf8SniffLimit, '\0');
    text.resize(std::fread(text.data(), 1, text.size(), file.get()));
    // A read that ends inside a character is not held against the text.
    return isWellFormedUtf8(text.substr(0, utf8CutLength(text, text.size())));
}

// Reads with the toolkit's UTF-8 setting for the part, and the host's
// setting back afterwards.
class Utf8ForPart {
public:
    Utf8ForPart(toolkit::ToolkitState &toolkit, const PartRecord &part, const std::string &path)
        : settings_(toolkit.settings), kept_(toolkit.settings.SourceIsUtf8) {
        // The setting is only ever switched on: if the host already reads UTF-8, a part that is
        // not UTF-8 does not change that.
        if (partIsUtf8(part, path))
            settings_.SourceIsUtf8 = true;
    }
    // The destructor restores the setting on every way out of the reader, early returns included.
    ~Utf8ForPart() { settings_.SourceIsUtf8 = kept_; }
    // A copy would restore the setting a second time, at the end of its own life.
    Utf8ForPart(const Utf8ForPart &) = delete;
    Utf8ForPart &operator=(const Utf8ForPart &) = delete;

private:
    toolkit::ToolkitSettings &settings_;
    bool kept_;
};

void contactDataNotFound() { com_Log("QP Warning: skipping, contact data not found"); }

// Scalix: the header lines, then the message text as the contact's notes.
bool readScalixContact(const GroupwareContext &context, MessageRecord &record) {
    int headers = -1;
    for (int i = 0; i < partCount(record) && headers < 0; ++i)
        if (record.Parts[i] && equalsNoCase(record::text(record.Parts[i]->Name), "Internet Headers.txt"))
            headers = i;
    // A missing header part gives an empty handle, so it ends in the same warning as a file that
    // does not open.
    FileHandle file(headers < 0 ? nullptr : std::fopen(partPath(context, record, headers).c_str(), "rb"));
    if (!file) {
        contactDataNotFound();
        return false;
    }
    bool distributionList = false;
    ReadScalixContactHeaders(record, file.get(), distributionList);
    // EntryType 1 marks a distribution list; the vCard reader below sets the same value for a
    // group.
    if (distributionList)
        record.Fields.EntryType = 1;
    // The new name makes the message text the contact's notes.
    if (const int text = firstMessageText(record); text >= 0)
        (void)record::setText(record.Parts[text]->Name, "Comments");
    record.Fields.ObjectType = ObjectContact;
    return true;
}

// CommuniGate: the vCard in the message text. The card is read into a
// cleared record (the vCard reader clears it at "BEGIN:"), so the message's
// parts are freed first; the open handle keeps the card's file readable.
bool readCommuniGateContact(GroupwareContext &context, MessageRecord &record) {
    const int text = firstMessageText(record);
    const std::string path = text < 0 ? std::string() : partPath(context, record, text);
    FileHandle file(text < 0 ? nullptr : std::fopen(path.c_str(), "rb"));
    if (!file) {
        contactDataNotFound();
        return false;
    }
    // The part's charset is needed here, so this must come before the record and its parts are
    // freed.
    const Utf8ForPart utf8(context.toolkit, *record.Parts[text], path);
    // The reset clears the message's size, so it is kept here and put back after the card was
    // read.
    const int32_t size = record.Fields.SourceItemNumber;
    (void)com_Deallocate_All(&record, context.workDir.c_str());
    (void)com_Deallocate(&record, context.workDir.c_str());
    (void)com_ResetObject(&record);
    // The vCard reader writes the card's note through this pointer. It is lent the context's
    // buffer and gets the host's pointer back before any return, so that no pointer into the
    // context stays behind in the settings.
    char *keptNotes = context.toolkit.settings.ContactNoteText;
    context.notes.assign(kNotesBufferSize, '\0');
    context.toolkit.settings.ContactNoteText = context.notes.data();
    int group = 0;
    const int read = toolkit::parseVCard(context.toolkit, record, file.get(), group);
    context.toolkit.settings.ContactNoteText = keptNotes;
    record.Fields.SourceItemNumber = size;
    // By now the message's own parts are gone, so after this false the record no longer holds the
    // original message.
    if (read != 0) {
        com_Log("QP Warning: the vCard of message %d holds no complete card", record.Fields.MessageNumber);
        contactDataNotFound();
        return false;
    }
    if (group)
        record.Fields.EntryType = 1;
    record.Fields.ObjectType = ObjectContact;
    // The card's NOTE is the contact's notes.
    if (context.notes[0] != '\0')
        (void)com_WriteNotes(&record, context.notes.data(), context.workDir.c_str());
    return true;
}

// Step 2 of the calendar reader: the first "X-GWAUTODATE-KEY:" line of the
// text ends the scan. False for a key met before in this logon.
bool passesAutoDateTest(GroupwareContext &context, std::FILE *file) {
    std::string line;
    while (readLinePiece(file, kScalixHeaderLineLimit, line)) {
        if (!startsWithNoCase(line, "X-GWAUTODATE-KEY:"))
            continue;
        // 17 is the length of "X-GWAUTODATE-KEY:", and strtol skips blanks behind it. A key of 0,
        // or one that is not a number, passes and is not remembered.
        const long key = std::strtol(line.c_str() + 17, nullptr, 10);
        return key == 0 || RememberAutoDateKey(context.state.reader, key);
    }
    return true;
}

// Midnight of the entry's day on the machine's clock, as UTC: the day is
// taken on the local clock, so that a date (read as noon UTC) and a local
// midnight written with its zone both keep their date.
FILETIME localMidnight(const ImapSettings &settings, const FILETIME &date) {
    // An unset date stays unset.
    if (date.dwHighDateTime == 0 && date.dwLowDateTime == 0)
        return date;
    const std::int64_t utc = static_cast<std::int64_t>(record::ticks(date));
    // The biases are minutes to add to local time to get UTC. With a bias of 300, noon UTC is
    // 07:00 local, whose midnight is 05:00 UTC; with -60 it is 13:00 local, and its midnight is
    // 23:00 UTC of the day before.
    std::int64_t offset = static_cast<std::int64_t>(settings.gTzBias) * static_cast<std::int64_t>(kTicksPerMinute);
    if (com_DateIsDST(&date, nullptr) == 1)
        offset += static_cast<std::int64_t>(settings.gTzDaylightBias) * static_cast<std::int64_t>(kTicksPerMinute);
    const std::int64_t local = utc - offset;
    // Division rounds towards zero, so a negative value would land on the wrong day. Such a date
    // is returned unchanged.
    if (local < 0)
        return date;
    const std::int64_t day = local / static_cast<std::int64_t>(kTicksPerDay) * static_cast<std::int64_t>(kTicksPerDay);
    // Daylight time is tested again for the midnight itself, because on the day the clock changes
    // it can differ from the time of the entry.
    std::int64_t moved = day + static_cast<std::int64_t>(settings.gTzBias) * static_cast<std::int64_t>(kTicksPerMinute);
    const FILETIME standard = record::fileTime(static_cast<std::uint64_t>(std::max<std::int64_t>(moved, 0)));
    if (com_DateIsDST(&standard, nullptr) == 1)
        moved += static_cast<std::int64_t>(settings.gTzDaylightBias) * static_cast<std::int64_t>(kTicksPerMinute);
    // A negative value would become a huge date when made unsigned, hence the floor of 0.
    return record::fileTime(static_cast<std::uint64_t>(std::max<std::int64_t>(moved, 0)));
}

// True when the occurrence of that date is already there as a changed one. addExceptionDates then
// leaves it alone instead of adding a deletion for the same date.
bool hasChangedBreakout(const MessageRecord &record, const FILETIME &original) {
    const int count = std::clamp<int>(record::get(record.Fields.BreakoutCount), 0, RecordBreakoutSlots);
    for (int i = 0; i < count; ++i) {
        const BreakoutRecord *breakout = record.Breakouts[i];
        if (breakout && breakout->Deleted == 0 && record::ticks(breakout->OriginalDate) == record::ticks(original))
            return true;
    }
    return false;
}

// Step 6: the exception dates as deleted breakouts.
void addExceptionDates(toolkit::ToolkitState &toolkit, MessageRecord &record) {
    const std::string list = toolkit.ExdateList;
    int added = 0;
    std::size_t from = 0;
    while (from < list.size() && added < kMaxExdateBreakouts) {
        // Dates are separated by ";" or ",", and empty pieces are skipped:
        // "20210105T090000,,20210112T090000" gives two dates.
        std::size_t stop = list.find_first_of(";,", from);
        if (stop == std::string::npos)
            stop = list.size();
        const std::string token = list.substr(from, stop - from);
        from = stop + 1;
        if (token.empty())
            continue;
        // The date parser takes the form of a property, whose value follows a colon.
        std::string property = ":" + token;
        FILETIME date{};
        (void)toolkit::ParseSeriesDateTime(property, date, record.Fields.AllDay != 0, toolkit.EntryZone,
                                           toolkit.settings);
        // The date starts as zero, so a token that could not be read leaves the high word at 0 and
        // is skipped.
        if (date.dwHighDateTime == 0 || hasChangedBreakout(record, date))
            continue;
        if (com_AllocBreakout(&record) != 1)
            break;
        // The new breakout sits at the index of the old count. The count goes up only after the
        // breakout is filled in, so a slot that turns out null is not counted.
        const int slot = record.Fields.BreakoutCount;
        BreakoutRecord *breakout = record.Breakouts[slot];
        if (!breakout)
            break;
        breakout->Deleted = 1;
        breakout->OriginalDate = date;
        record.Fields.BreakoutCount = slot + 1;
        ++added;
    }
}

// Reads the entry of an open calendar text into the record (steps 3 of the
// calendar and task readers). False when the text ended inside its entry.
bool readEntry(GroupwareContext &context, MessageRecord &record, std::FILE *file,
               toolkit::CalendarEntryOutputs &outputs) {
    // The search for the auto-date key has already read from this handle, so reading starts again
    // at the top.
    std::rewind(file);
    context.notes.assign(kNotesBufferSize, '\0');
    // Both lists live in the shared toolkit state; without clearing them, the dates of the
    // previous entry could end up in this one.
    context.toolkit.ExdateList.clear();
    context.toolkit.PeriodList.clear();
    const int result = toolkit::readCalendarEntry(context.toolkit, file, record, context.workDir, outputs);
    const std::string &description = context.toolkit.DescriptionText;
    // The description is cut at a character boundary and leaves at least one byte of the zeroed
    // buffer, which ends the text.
    std::memcpy(context.notes.data(), description.data(), utf8CutLength(description, kNotesBufferSize - 1));
    return result == 0;
}

} // namespace

std::span<const ScalixHeaderField> scalixContactHeaderMap() { return kScalixContactHeaders; }

// False for a key met before. Once kMaxAutoDateKeys are held, a new key still gives true but is
// not stored, so its repeats pass as well.
bool RememberAutoDateKey(ReaderState &reader, long key) {
    if (reader.autoDateKeys.count(key) != 0)
        return false;
    if (reader.autoDateKeys.size() < kMaxAutoDateKeys)
        reader.autoDateKeys.insert(key);
    return true;
}

void ReadScalixContactHeaders(MessageRecord &record, std::FILE *file, bool &distributionList) {
    distributionList = false;
    std::string subject, line;
    while (readLinePiece(file, kScalixHeaderLineLimit, line)) {
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        const std::string_view name = std::string_view(line).substr(0, colon);
        // Skips the colon and the one blank behind it: in "Subject: Team" the colon is at 7 and
        // the value starts at 9. When the line ends at the colon, substr would throw, so the value
        // is empty instead.
        const std::string_view value =
            colon + 2 <= line.size() ? std::string_view(line).substr(colon + 2) : std::string_view();
        if (equalsNoCase(name, "Subject")) {
            // The subject is only held back here; it becomes the Title if a later line shows the
            // item to be a distribution list.
            subject = decodedValue(value);
            continue;
        }
        if (equalsNoCase(name, "X-Scalix-Class") && equalsNoCase(value, "IPM.DistList")) {
            // A distribution list needs no further headers, so reading stops. Fields set by
            // earlier lines stay as they are.
            distributionList = true;
            (void)record::setText(record.Fields.Title, subject);
            return;
        }
        for (const ScalixHeaderField &row : kScalixContactHeaders) {
            if (equalsNoCase(name, row.header)) {
                // A header that appears again calls the setter again with its later value.
                row.set(record.Fields, decodedValue(value));
                break;
            }
        }
    }
}

// Scalix is tested first, and any other server's item is read as a vCard, so callers should come
// here only for contact folders.
bool ReadContactItem(GroupwareContext &context, MessageRecord &record) {
    if (context.state.settings.gScalix)
        return readScalixContact(context, record);
    return readCommuniGateContact(context, record);
}

// Gives 1 when the entry was read, 0 when there is no usable calendar part and -1 when its
// auto-date key was met before in this logon. Parts are already marked as removed by then, also
// when the result is 0 or -1.
int ReadIcsCalendarItem(GroupwareContext &context, MessageRecord &record, bool &modification) {
    modification = false;
    int entryPart = -1;
    for (int i = 0; i < partCount(record); ++i) {
        PartRecord *part = record.Parts[i];
        if (!part)
            continue;
        const std::string_view name = record::text(part->Name);
        if (part->Kind == PartHeaders || equalsNoCase(name, "RAWRFC.DAT"))
            part->Kind = PartRemoved;
        // Every .ics part is taken out of the item and the last one is read. The mark changes only
        // the Kind, so the file can still be opened below.
        if (findNoCase(name, ".ics") != std::string_view::npos) {
            part->Kind = PartRemoved;
            entryPart = i;
        }
    }
    if (entryPart < 0)
        return 0;
    const std::string path = partPath(context, record, entryPart);
    FileHandle file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        com_Log("QP Warning: cannot open the calendar part %s, error=%d", path.c_str(), errno);
        return 0;
    }
    // Tested before the entry is read, so a repeated entry leaves the record's fields untouched.
    if (!passesAutoDateTest(context, file.get()))
        return -1;
    const Utf8ForPart utf8(context.toolkit, *record.Parts[entryPart], path);
    toolkit::CalendarEntryOutputs outputs;
    if (!readEntry(context, record, file.get(), outputs)) {
        com_Log("QP Warning: the calendar part %s ends inside its entry", path.c_str());
        return 0;
    }
    ItemFields &f = record.Fields;
    const ImapSettings &s = context.state.settings;
    if (f.RecurType != 0 && s.gTargetSystem == 6)
        (void)record::setText(f.TimeZoneName, "");
    // Works on the dates readEntry has just filled in. Both ends move to midnight of their own
    // local day.
    if (f.AllDay != 0 || f.ApptType == 2) {
        f.StartDate = localMidnight(s, f.StartDate);
        f.EndDate = localMidnight(s, f.EndDate);
    }
    // Has to follow readEntry, which fills ExdateList and the AllDay field used to read the dates.
    addExceptionDates(context.toolkit, record);
    for (int i = 0; i < partCount(record); ++i) {
        PartRecord *part = record.Parts[i];
        if (part && part->Kind == PartEmbedded && part->SubMessage)
            toolkit::ApplyIcsBreakouts(context.toolkit, record, *part->SubMessage, context.workDir);
    }
    f.ObjectType = ObjectCalendar;
    file.reset();
    // An entry with a RECURRENCE-ID describes one changed occurrence of a series rather than an
    // appointment of its own, which the caller learns from this flag.
    if (outputs.recurrenceIdRead && com_DateIsNull(&outputs.recurrenceId) == 0)
        modification = true;
    if (context.notes[0] != '\0')
        (void)com_WriteNotes(&record, context.notes.data(), context.workDir.c_str());
    return 1;
}

// Gives 1 when the task was read, otherwise 0. Unlike the calendar reader it has no test for
// repeated keys and leaves the dates as readEntry set them.
int ReadIcsTaskItem(GroupwareContext &context, MessageRecord &record) {
    int entryPart = -1;
    for (int i = 0; i < partCount(record); ++i) {
        PartRecord *part = record.Parts[i];
        if (!part)
            continue;
        if (part->Kind == PartHeaders)
            part->Kind = PartRemoved;
        // The first .ics part is the task; further ones stay with the item as ordinary parts.
        if (entryPart < 0 && findNoCase(record::text(part->Name), ".ics") != std::string_view::npos) {
            part->Kind = PartRemoved;
            entryPart = i;
        }
    }
    if (entryPart < 0)
        return 0;
    const std::string path = partPath(context, record, entryPart);
    FileHandle file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        com_Log("QP Warning: cannot open the task part %s, error=%d", path.c_str(), errno);
        return 0;
    }
    const Utf8ForPart utf8(context.toolkit, *record.Parts[entryPart], path);
    toolkit::CalendarEntryOutputs outputs;
    if (!readEntry(context, record, file.get(), outputs)) {
        com_Log("QP Warning: the task part %s ends inside its entry", path.c_str());
        return 0;
    }
    // Renamed only after the entry was read, so a task that fails keeps its message text under the
    // old name.
    if (const int text = firstMessageText(record); text >= 0)
        (void)record::setText(record.Parts[text]->Name, "Comments");
    record.Fields.ObjectType = ObjectTask;
    return 1;
}

} // namespace qp::imap
