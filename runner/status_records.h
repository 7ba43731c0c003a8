// The runner's progress records as bytes: the 660-byte JobStatusRecord that
// the status file holds and the 564-byte MonitorStatusRecord sent to the
// console's monitor socket (layouts in qp/status_records.h). Every field is
// written little-endian at its offset, and every text field ends in NUL
// with zero bytes after it, whatever the in-memory record holds there.
#pragma once

#include <array>
#include <cstring>
#include <string_view>

#include "base/text_buffer.h"
#include "qp/status_records.h"

namespace qp::runner {

using JobStatusBytes = std::array<unsigned char, QP_JOB_STATUS_RECORD_SIZE>;
using MonitorStatusBytes = std::array<unsigned char, QP_MONITOR_STATUS_RECORD_SIZE>;

// Resets the record at the start of a job or a data type: every field
// becomes 0 except the reserved word at byte 312, which keeps its value.
void resetStatusRecord(JobStatusRecord &record);

// Sets a text field of a record: at most its size less one byte (never cut
// inside a UTF-8 character), then NUL and zero bytes.
template <std::size_t N>
void setStatusText(char (&field)[N], std::string_view text) {
    std::memset(field, 0, N);
    (void)copyToBuffer(field, text); // a cut text still says where the job is
}

// The record as it is appended to the status file.
JobStatusBytes encodeJobStatusRecord(const JobStatusRecord &record);

// The monitor record filled from the status record.
MonitorStatusRecord monitorRecordFrom(const JobStatusRecord &record);
// The monitor record as it is sent.
MonitorStatusBytes encodeMonitorStatusRecord(const MonitorStatusRecord &record);

} // namespace qp::runner
