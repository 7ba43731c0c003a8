// Encoding the runner's progress records.
#include "runner/status_records.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/text_buffer.h"

namespace qp::runner {

namespace {

// Turns the in-memory progress records into byte arrays of fixed size. ByteWriter zeroes the array
// and puts each value at its field's offsetof, so the struct decides the positions, while byte
// order and text tails do not depend on what memory holds. WriteSlot either encodes the status
// record for the file, or copies it into the monitor record and encodes that for the socket.
// ByteWriter checks no offset: each field must fit inside Size.
template <std::size_t Size>
class ByteWriter {
public:
    // The encoders hand in an uninitialised array, so this fill is what makes gaps, text tails and
    // unwritten fields 0. The writer keeps a reference, so the array must outlive it.
    explicit ByteWriter(std::array<unsigned char, Size> &bytes) : bytes_(bytes) { bytes_.fill(0); }
    void int32(std::size_t offset, std::int32_t value) { uint32(offset, static_cast<std::uint32_t>(value)); }
    void uint32(std::size_t offset, std::uint32_t value) {
        // Shifting puts the lowest byte first on any host: 564 (0x234) becomes 34 02 00 00.
        for (int i = 0; i < 4; ++i)
            bytes_[offset + i] = static_cast<unsigned char>(value >> (8 * i));
    }
    void float32(std::size_t offset, float value) { uint32(offset, std::bit_cast<std::uint32_t>(value)); }
    void fileTime(std::size_t offset, FILETIME value) {
        // With the low half first, the eight bytes read as one little-endian 64-bit number.
        uint32(offset, value.dwLowDateTime);
        uint32(offset + 4, value.dwHighDateTime);
    }
    // The text up to its NUL (never past the field); the rest stays zero.
    template <std::size_t N>
    void text(std::size_t offset, const char (&field)[N]) {
        // N - 1 keeps the field's last byte zero even when no NUL is found: a full char[8] goes
        // out as 7 characters and a NUL.
        std::size_t length = boundedLength(field, N - 1);
        std::memcpy(bytes_.data() + offset, field, length);
    }
    template <std::size_t N>
    void raw(std::size_t offset, const unsigned char (&field)[N]) {
        // This field is no text, so a zero byte does not end it and all N bytes are copied.
        std::memcpy(bytes_.data() + offset, field, N);
    }

private:
    std::array<unsigned char, Size> &bytes_;
};

} // namespace

void resetStatusRecord(JobStatusRecord &record) {
    // Put aside before the assignment wipes it. The process id is wiped too, which is why
    // resetStatus fills it in again afterwards.
    std::int32_t reserved = record.Reserved312;
    record = JobStatusRecord{};
    record.Reserved312 = reserved;
}

// A field added to the struct goes out as zeros until it gets a line here.
JobStatusBytes encodeJobStatusRecord(const JobStatusRecord &r) {
    JobStatusBytes bytes;
    ByteWriter<QP_JOB_STATUS_RECORD_SIZE> w(bytes);
    w.text(offsetof(JobStatusRecord, FolderText), r.FolderText);
    w.int32(offsetof(JobStatusRecord, TotalFolders), r.TotalFolders);
    w.int32(offsetof(JobStatusRecord, FolderCount), r.FolderCount);
    w.int32(offsetof(JobStatusRecord, MailboxMessageCount), r.MailboxMessageCount);
    w.int32(offsetof(JobStatusRecord, MessageCount), r.MessageCount);
    w.int32(offsetof(JobStatusRecord, AttachmentCount), r.AttachmentCount);
    w.int32(offsetof(JobStatusRecord, ProcessId), r.ProcessId);
    w.int32(offsetof(JobStatusRecord, SkippedCount), r.SkippedCount);
    w.int32(offsetof(JobStatusRecord, DuplicateCount), r.DuplicateCount);
    w.int32(offsetof(JobStatusRecord, OutOfRangeCount), r.OutOfRangeCount);
    w.float32(offsetof(JobStatusRecord, DataRate), r.DataRate);
    w.int32(offsetof(JobStatusRecord, ActionCode), r.ActionCode);
    w.int32(offsetof(JobStatusRecord, ElapsedSeconds), r.ElapsedSeconds);
    w.int32(offsetof(JobStatusRecord, CompletionCode), r.CompletionCode);
    w.int32(offsetof(JobStatusRecord, FatalFlags), r.FatalFlags);
    w.int32(offsetof(JobStatusRecord, Reserved312), r.Reserved312);
    w.int32(offsetof(JobStatusRecord, TotalKB), r.TotalKB);
    w.int32(offsetof(JobStatusRecord, JobNumber), r.JobNumber);
    w.int32(offsetof(JobStatusRecord, CpuPercent), r.CpuPercent);
    w.text(offsetof(JobStatusRecord, HostText), r.HostText);
    w.fileTime(offsetof(JobStatusRecord, WriteTime), r.WriteTime);
    w.raw(offsetof(JobStatusRecord, Reserved400), r.Reserved400);
    w.text(offsetof(JobStatusRecord, SourceText), r.SourceText);
    return bytes;
}

MonitorStatusRecord monitorRecordFrom(const JobStatusRecord &r) {
    MonitorStatusRecord m{};
    m.CompletionCode = r.CompletionCode;
    // The length is that of the target, so the source field must be at least as long. Should the
    // copy lose its NUL, the encoder's text() still ends the field.
    std::memcpy(m.SourceText, r.SourceText, sizeof m.SourceText);
    std::memcpy(m.FolderText, r.FolderText, sizeof m.FolderText);
    m.ActionCode = r.ActionCode;
    m.TotalFolders = r.TotalFolders;
    m.FolderCount = r.FolderCount;
    m.MailboxMessageCount = r.MailboxMessageCount;
    m.MessageCount = r.MessageCount;
    m.AttachmentCount = r.AttachmentCount;
    m.SkippedCount = r.SkippedCount;
    // Both fields carry the same number: 5 skipped items give 5 and 5. Duplicates and out-of-range
    // items are counted apart and do not reach the monitor record.
    m.SkippedCount2 = r.SkippedCount;
    m.DataRate = r.DataRate;
    m.ElapsedSeconds = r.ElapsedSeconds;
    m.ProcessId = r.ProcessId;
    m.FatalFlags = r.FatalFlags;
    return m;
}

MonitorStatusBytes encodeMonitorStatusRecord(const MonitorStatusRecord &m) {
    MonitorStatusBytes bytes;
    ByteWriter<QP_MONITOR_STATUS_RECORD_SIZE> w(bytes);
    w.int32(offsetof(MonitorStatusRecord, CompletionCode), m.CompletionCode);
    w.text(offsetof(MonitorStatusRecord, SourceText), m.SourceText);
    w.text(offsetof(MonitorStatusRecord, FolderText), m.FolderText);
    w.int32(offsetof(MonitorStatusRecord, ActionCode), m.ActionCode);
    w.int32(offsetof(MonitorStatusRecord, TotalFolders), m.TotalFolders);
    w.int32(offsetof(MonitorStatusRecord, FolderCount), m.FolderCount);
    w.int32(offsetof(MonitorStatusRecord, MailboxMessageCount), m.MailboxMessageCount);
    w.int32(offsetof(MonitorStatusRecord, MessageCount), m.MessageCount);
    w.int32(offsetof(MonitorStatusRecord, AttachmentCount), m.AttachmentCount);
    w.int32(offsetof(MonitorStatusRecord, SkippedCount), m.SkippedCount);
    w.int32(offsetof(MonitorStatusRecord, SkippedCount2), m.SkippedCount2);
    w.float32(offsetof(MonitorStatusRecord, DataRate), m.DataRate);
    w.int32(offsetof(MonitorStatusRecord, ElapsedSeconds), m.ElapsedSeconds);
    w.int32(offsetof(MonitorStatusRecord, ProcessId), m.ProcessId);
    w.int32(offsetof(MonitorStatusRecord, FatalFlags), m.FatalFlags);
    return bytes;
}

} // namespace qp::runner
