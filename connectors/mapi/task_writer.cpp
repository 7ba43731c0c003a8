// The task writer.
#include "connectors/mapi/task_writer.h"

#include <cstdio>
#include <deque>
#include <optional>
#include <vector>

#include "base/file_handle.h"
#include "connectors/mapi/calendar_named_property.h"
#include "connectors/mapi/categories_writer.h"
#include "connectors/mapi/file_attachments.h"
#include "connectors/mapi/recurrence_writer.h"
#include "connectors/mapi/rtf_body_writer.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/com/text_conversion.h"
#include "platform/mapi/property_tags.h"
#include "qp/com_log.h"
#include "qp/com_time.h"
#include "qp/migrated_marker.h"

namespace qp::exh {

namespace {

// The size of one read of the body's part file.
constexpr std::size_t kBodyChunk = 16384;
constexpr LONG kPrivateSensitivity = 2;

// Named property ids of the three sets.
constexpr LONG kAppointmentStart = 0x8516, kAppointmentEndA = 0x8560, kAppointmentEndB = 0x8502,
               kAppointmentEndC = 0x8517;
// Ids of the task set. An id means something only together with its set, so each must be passed
// with the matching CalendarSet.
constexpr LONG kTaskStartDate = 0x8104, kTaskDueDate = 0x8105, kTaskOrdinalId = 0x8123, kTaskVersionId = 0x8112,
               kTaskOwnership = 0x8129, kTaskState = 0x8113, kTaskFixOffline = 0x811E, kTaskDateCompleted = 0x810F,
               kTaskStatus = 0x8101, kTaskComplete = 0x811C, kPercentComplete = 0x8102;
// Some of these numbers also stand in the appointment list above; the CalendarSet argument tells
// them apart.
constexpr LONG kReminderTime = 0x8502, kReminderSet = 0x8503, kCommonStart = 0x8516, kCommonEnd = 0x8517,
               kPrivate = 0x8506;
constexpr LONG kOwnedByOrganizer = 0, kOwnedByOther = 2;

unsigned long bitsOf(HRESULT result) { return static_cast<ULONG>(result); }

// UTF-8 as UTF-16, at most `units` units, never half a surrogate pair;
// "N/A" for a text that is not UTF-8.
std::u16string wideText(std::string_view utf8, std::size_t units) {
    std::u16string wide = com::Utf8ToWide(utf8);
    if (wide.size() > units) {
        std::size_t cut = units;
        // A high surrogate in the last place kept would lose its partner, so it goes too. With
        // units 255 and a high surrogate in wide[254], the text is cut to 254 units.
        if (cut > 0 && wide[cut - 1] >= 0xD800 && wide[cut - 1] <= 0xDBFF)
            --cut;
        wide.resize(cut);
    }
    return wide;
}

// The property array and the texts it points into.
class TaskProps {
public:
    void number(ULONG tag, LONG value) { add(tag).Value.l = value; }
    void time(ULONG tag, FILETIME value) { add(tag).Value.ft = value; }
    void text8(ULONG tag, std::string value) {
        // The text is stored first and the property then points at the stored copy, not at the
        // parameter, which is gone when the method returns.
        texts_.push_back(std::move(value));
        add(tag).Value.lpszA = texts_.back().data();
    }
    void wide(ULONG tag, std::u16string value) {
        wides_.push_back(std::move(value));
        add(tag).Value.lpszW = wides_.back().data();
    }
    ULONG count() const { return static_cast<ULONG>(values_.size()); }
    // Fetch this after the last property is added, since a growing vector moves its elements.
    mapi::SPropValue *data() { return values_.data(); }

private:
    // The reference holds only until the next add, so the callers fill in the value at once.
    mapi::SPropValue &add(ULONG tag) {
        values_.push_back(mapi::SPropValue{});
        values_.back().ulPropTag = tag;
        return values_.back();
    }
    std::vector<mapi::SPropValue> values_;
    // Deques, because push_back on them leaves the existing elements where they are. In a vector,
    // growth would move the strings, and the pointers to short texts held inside the string
    // objects would dangle.
    std::deque<std::string> texts_;
    std::deque<std::u16string> wides_;
};

// The body's part file: the first text part. `file` stays empty for a
// task without a body.
struct TaskBody {
    FileHandle file;
    std::string path;
};

// Opens the body; nullopt (with the path in `failedPath`) when the task has
// a body whose file cannot be read.
std::optional<TaskBody> openBody(const MessageRecord &record, const std::string &workDir, std::string &failedPath) {
    TaskBody body;
    // The index i is also the part number in the file name, so parts that are skipped still count.
    for (int i = 0; i < record::get(record.Fields.PartCount); ++i) {
        const PartRecord *part = record.Parts[i];
        if (!part || part->Kind != PartText)
            continue;
        body.path = record::partFileName(workDir, record::get(record.Fields.MessageNumber), i);
        body.file = openFile(body.path, "rb");
        // A file that cannot be opened is an error only if the part claims to have content; with
        // Size 0 the task simply has no body.
        if (!body.file && part->Size > 0) {
            failedPath = body.path;
            return std::nullopt;
        }
        // An empty body, or one that is a single CR or LF, is no body.
        char first[2] = {0, 0};
        // Two bytes are asked for so that a lone line break can be told from longer text: "\n"
        // gives 1 and counts as no body, while "\r\n" gives 2 and is kept.
        const std::size_t peeked = body.file ? std::fread(first, 1, sizeof first, body.file.get()) : 0;
        if (peeked == 0 || (peeked == 1 && (first[0] == '\r' || first[0] == '\n')))
            body.file.reset();
        else if (std::fseek(body.file.get(), 0, SEEK_SET) != 0) {
            // Reached when the rewind fails. Without going back to the start, streamBody would
            // miss the bytes just peeked at.
            failedPath = body.path;
            return std::nullopt;
        }
        // Only the first text part is the body; later ones are not looked at.
        break;
    }
    return body;
}

// The length of `bytes` without an incomplete UTF-8 character at its end.
std::size_t wholeCharacters(std::string_view bytes) {
    const std::size_t size = bytes.size();
    // Three steps back are enough, since a UTF-8 character has at most four bytes and one with all
    // four is complete.
    for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
        const auto c = static_cast<unsigned char>(bytes[size - back]);
        if ((c & 0xC0) == 0x80)
            continue; // a continuation byte: look further back
        const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        // If the lead byte announces more bytes than follow it, the text ends before it. For 61 E2
        // 82 the lead E2 is found at back 2 and wants 3 bytes, so the answer is 1; with AC added,
        // back is 3 and the whole size 4 is returned.
        return length > back ? size - back : size;
    }
    // Empty input, or an end without a lead byte in reach. Taking it whole keeps malformed text
    // from piling up in the caller's carry.
    return size;
}

// Fixes the byte order whatever the machine uses: the unit 0x20AC becomes AC 20.
std::string littleEndian(std::u16string_view units) {
    std::string bytes;
    bytes.reserve(units.size() * 2);
    for (const char16_t unit : units) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

// Writes the body file whole into PR_BODY through a stream: UTF-16, or the
// bytes as they are in 8-bit mode.
HRESULT streamBody(mapi::IMessage *message, std::FILE *file, bool eightBit) {
    com::ComPtr<mapi::IStream> stream;
    HRESULT result = message->OpenProperty(eightBit ? mapi::PR_BODY_A : mapi::PR_BODY_W, &com::IID_IStream, 0,
                                           mapi::MAPI_CREATE | mapi::MAPI_MODIFY,
                                           reinterpret_cast<mapi::IUnknown **>(stream.receive()));
    // Success without a stream is turned into E_FAIL, so the caller never takes it for a written
    // body.
    if (com::FAILED(result) || !stream)
        return com::FAILED(result) ? result : com::E_FAIL;
    std::vector<char> chunk(kBodyChunk);
    std::string carry; // an incomplete character at the end of the last chunk
    std::size_t read = 0;
    // The result is tested before the read, so a failed write ends the loop without fetching
    // another chunk.
    while (com::SUCCEEDED(result) && (read = std::fread(chunk.data(), 1, chunk.size(), file)) > 0) {
        if (eightBit) {
            // The bytes go out unconverted, so a character split between two chunks is joined
            // again in the stream and needs no carry.
            result = stream->Write(chunk.data(), static_cast<ULONG>(read), nullptr);
            continue;
        }
        // A chunk can end inside a character. If a three-byte one starts at the last of the 16384
        // bytes, that one byte stays in carry and is converted with the two that open the next
        // chunk.
        carry.append(chunk.data(), read);
        const std::size_t whole = wholeCharacters(carry);
        const std::string bytes = littleEndian(platform::utf8ToUtf16(std::string_view(carry).substr(0, whole)));
        carry.erase(0, whole);
        if (!bytes.empty())
            result = stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr);
    }
    // fread returns 0 at the end of the file and on an error alike. Without this test a read error
    // would save a shortened body as if it were complete.
    if (com::SUCCEEDED(result) && std::ferror(file))
        result = com::E_FAIL;
    // Bytes are left over when the file itself ends inside a character; they are still passed
    // through the conversion instead of being dropped.
    if (com::SUCCEEDED(result) && !carry.empty()) {
        const std::string bytes = littleEndian(platform::utf8ToUtf16(carry));
        result = stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr);
    }
    // Reached only when every read and write went well. The body still becomes permanent only with
    // SaveChanges on the message.
    if (com::SUCCEEDED(result))
        result = stream->Commit(0);
    return result;
}

// com_DateIsNull answers 0 for a date that is set.
bool dated(const FILETIME &time) { return com_DateIsNull(&time) == 0; }

// The result is dropped on purpose here and in setNumber, so one property that cannot be set does
// not keep the others from being tried.
void setTime(ExhState &state, CalendarSet set, mapi::IMessage *message, LONG id, FILETIME time) {
    (void)SetCalendarNamedProp(state, set, message, id, "", 0, time, CalendarValue::Time);
}

// Also carries booleans, as 0 or 1, and the percentage, as a whole number such as 45; kind names
// the type of the property.
void setNumber(ExhState &state, CalendarSet set, mapi::IMessage *message, LONG id, LONG value, CalendarValue kind) {
    (void)SetCalendarNamedProp(state, set, message, id, "", value, FILETIME{}, kind);
}

// The named properties in their order, the status computed just before
// PidLidTaskStatus.
void setNamedProperties(ExhState &state, MessageRecord &record, mapi::IMessage *message) {
    ItemFields &f = record.Fields;
    const FILETIME start = f.StartDate, end = f.EndDate, reminder = f.ReminderTime, completed = f.CompletedDate;
    if (dated(start)) {
        setTime(state, CalendarSet::Appointment, message, kAppointmentStart, start);
        setTime(state, CalendarSet::Task, message, kTaskStartDate, start);
    }
    if (dated(end)) {
        // The one end date goes under three ids of the appointment set, and under the task's own
        // due date below.
        for (LONG id : {kAppointmentEndA, kAppointmentEndB, kAppointmentEndC})
            setTime(state, CalendarSet::Appointment, message, id, end);
        setTime(state, CalendarSet::Task, message, kTaskDueDate, end);
    }
    if (dated(reminder)) {
        setTime(state, CalendarSet::Common, message, kReminderTime, reminder);
        setNumber(state, CalendarSet::Common, message, kReminderSet, 1, CalendarValue::Boolean);
    }
    setTime(state, CalendarSet::Common, message, kCommonStart, start);
    setTime(state, CalendarSet::Common, message, kCommonEnd, end);
    setNumber(state, CalendarSet::Task, message, kTaskOrdinalId, kTaskOrdinal, CalendarValue::Long);
    setNumber(state, CalendarSet::Task, message, kTaskVersionId, kTaskVersion, CalendarValue::Long);
    (void)SetCategories(state, message, record::text(f.Categories));
    setNumber(state, CalendarSet::Task, message, kTaskOwnership,
              record::get(f.IsOrganizer) != 0 ? kOwnedByOrganizer : kOwnedByOther, CalendarValue::Long);
    // PidLidTaskState is an integer in the published task protocol and in
    // the tasks Outlook writes (1: not assigned).
    setNumber(state, CalendarSet::Task, message, kTaskState, kTaskStateNotAssigned, CalendarValue::Long);
    setNumber(state, CalendarSet::Task, message, kTaskFixOffline, 0, CalendarValue::Boolean);
    if (completed.dwHighDateTime != 0)
        setTime(state, CalendarSet::Task, message, kTaskDateCompleted, completed);
    // Computed once and used for both properties below, so that status and completion flag agree:
    // a TaskStatus of 3 gives status 2 and the flag 1, a TaskStatus of 2 gives 1 and 0. The call
    // also updates EntryType in the record.
    const long status = computeTaskStatus(record);
    setNumber(state, CalendarSet::Task, message, kTaskStatus, static_cast<LONG>(status), CalendarValue::Long);
    setNumber(state, CalendarSet::Task, message, kTaskComplete, status == 2 ? 1 : 0, CalendarValue::Boolean);
    setNumber(state, CalendarSet::Task, message, kPercentComplete, record::get(f.PercentComplete),
              CalendarValue::Double);
    // PidLidPrivate beside PR_SENSITIVITY, as on a calendar entry: readers
    // of tasks take the privacy from it.
    if (record::get(f.Private) != 0)
        setNumber(state, CalendarSet::Common, message, kPrivate, 1, CalendarValue::Boolean);
}

} // namespace

long computeTaskStatus(MessageRecord &record) {
    ItemFields &f = record.Fields;
    const int percent = record::get(f.PercentComplete);
    long status = 0;
    if (percent == 100) {
        status = 2;
        f.EntryType = 2;
    } else {
        // Stands for a percentage of 0 or one outside 0 to 100, and is then taken without a range
        // check.
        status = record::get(f.EntryType);
        if (percent >= 1 && percent <= 99) {
            status = 1;
            f.EntryType = 1;
        }
    }
    // Comes last because it overrides the percentage. With 40 percent and a TaskStatus of 4,
    // status is first 1 and then 3, and EntryType follows. A TaskStatus of 0 leaves the earlier
    // answer standing.
    const int taskStatus = record::get(f.TaskStatus);
    if (taskStatus >= 1 && taskStatus <= 5) {
        status = taskStatus - 1;
        f.EntryType = static_cast<std::int32_t>(status);
    }
    return status;
}

int WriteTask(ExhState &state, MessageRecord &record, const std::string &workDir) {
    const ExhSwitches &sw = state.switches;
    ItemFields &f = record.Fields;
    const bool eightBit = sw.noUnicode || sw.oldPst;
    const std::string subject(record::text(f.Title));

    std::string unreadable;
    // Opened before the message is created, so an unreadable body ends the call with nothing begun
    // in the folder.
    std::optional<TaskBody> body = openBody(record, workDir, unreadable);
    if (!body) {
        com_Log("QP Warning: cannot read the body of task %s (%s), task not written", subject.c_str(),
                unreadable.c_str());
        return TaskPropsNotSet;
    }

    com::ComPtr<mapi::IMessage> message;
    mapi::IMAPIFolder *folder = state.session.writer.target.get();
    // Stands as the error to log when there is no target folder; that case then shares the branch
    // for a failed CreateMessage.
    HRESULT result = mapi::MAPI_E_NOT_FOUND;
    if (folder)
        result = folder->CreateMessage(nullptr, 0, reinterpret_cast<mapi::IMessage **>(message.receive()));
    if (com::FAILED(result) || !message) {
        com_Log("QP Warning: unable to create task %s, error=%lu", subject.c_str(),
                bitsOf(com::FAILED(result) ? result : com::E_FAIL));
        return TaskNoMessage;
    }

    // Handed to AddAttachments to fill in; if it is still empty afterwards, no RTF body is
    // written.
    std::string rtfPath;
    (void)AddAttachments(state, record, message.get(), rtfPath, workDir);

    // Collects the plain properties for the single SetProps call below. The named properties, the
    // recurrence and the RTF body are set on the message directly and do not pass through it.
    TaskProps props;
    if (record::get(f.Private) != 0)
        props.number(mapi::PR_SENSITIVITY, kPrivateSensitivity);
    if (eightBit)
        props.text8(mapi::PR_SUBJECT_A, subject);
    else
        props.wide(mapi::PR_SUBJECT_W, wideText(subject, kTaskSubjectUnits));
    props.text8(mapi::PR_MESSAGE_CLASS_A, "IPM.Task");
    props.text8(mapi::PR_COMMENT_A, MigratedMarkerComment);
    // Without a body file the property is set to an empty text here. Otherwise it is left out of
    // the array, and streamBody writes it after SetProps.
    if (!body->file) {
        if (eightBit)
            props.text8(mapi::PR_BODY_A, "");
        else
            props.wide(mapi::PR_BODY_W, u"");
    }
    const int importance = record::get(f.Importance);
    // The same three-way rule as in the reader: 2 stays 2, other nonzero values become 1, and 0
    // stays 0.
    props.number(mapi::PR_IMPORTANCE, importance == 2 ? 2 : importance != 0 ? 1 : 0);
    // Read once, so that the submit and the delivery time are equal.
    const FILETIME now = platform::clock().now();
    props.time(mapi::PR_CLIENT_SUBMIT_TIME, now);
    props.time(mapi::PR_MESSAGE_DELIVERY_TIME, now);
    props.number(mapi::PR_INTERNET_CPID, kTaskCodePage);

    setNamedProperties(state, record, message.get());
    if (record::get(f.RecurType) != 0)
        WriteRecurrence(state, record, message.get(), f.StartDate, f.EndDate, RecurrenceForm::Task);

    if (!rtfPath.empty()) {
        // The temporary file is removed only after a successful write, and kept if noDeleteTemp is
        // set. A failure costs the RTF form but not the task.
        if (writeRtfBody(state, message.get(), rtfPath) != 1) {
            com_Log("QP Warning: Set RTF failed");
        } else if (!sw.noDeleteTemp) {
            std::remove(rtfPath.c_str());
        }
    }

    result = message->SetProps(props.count(), props.data(), nullptr);
    if (com::FAILED(result)) {
        com_Log("QP Warning: unable to set the properties of task %s, error=%lu, task not written", subject.c_str(),
                bitsOf(result));
        return TaskPropsNotSet;
    }
    if (body->file) {
        result = streamBody(message.get(), body->file.get(), eightBit);
        // Closes the part file before the result is looked at, so it is released on both paths.
        body->file.reset();
        if (com::FAILED(result)) {
            com_Log("QP Warning: unable to write the body of task %s, error=%lu, task not written", subject.c_str(),
                    bitsOf(result));
            return TaskPropsNotSet;
        }
    }

    // The message enters the folder with this call. The returns above it let the ComPtr release an
    // unsaved message, which leaves no task behind.
    result = message->SaveChanges(mapi::FORCE_SAVE | mapi::KEEP_OPEN_READONLY);
    if (com::FAILED(result)) {
        com_Log("QP Warning: error %lu on SaveChanges (2)", bitsOf(result));
        com_Log("QP Warning: task %s not written", subject.c_str());
        return TaskNotSaved;
    }
    return TaskWritten;
}

} // namespace qp::exh
