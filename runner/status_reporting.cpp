// The runner's status record, its writes and the StatusCallback.
#include "runner/status_reporting.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string_view>
#include <thread>

#include "base/database_text.h"
#include "platform/clock.h"
#include "platform/filetime.h"
#include "platform/folders.h"
#include "platform/work_area.h"
#include "qp/com_attach.h"
#include "qp/com_job.h"
#include "runner/runner_log.h"
#include "runner/runner_text.h"
#include "runner/status_records.h"

namespace qp::runner {

namespace {

// The shortest time between two samples of the processor load.
constexpr std::uint64_t kLoadSampleMilliseconds = 1000;
// The shortest time between two checks that the work folder takes a file.
constexpr std::uint64_t kWorkFolderCheckMilliseconds = 1000;

std::int32_t clampToInt32(double value) {
    if (!(value > 0))
        return 0;
    if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(value);
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// What a writer says when it goes on in another file.
constexpr std::string_view kOutputContinues = "output continues in ";

// The PartAttachment parts of the record (its own, not those of nested
// messages).
int attachmentParts(const MessageRecord &record) {
    int count = std::clamp(record::get(record.Fields.PartCount), 0, static_cast<int>(RecordPartSlots));
    int attachments = 0;
    for (int i = 0; i < count; ++i)
        if (record.Parts[i] && record.Parts[i]->Kind == PartAttachment)
            ++attachments;
    return attachments;
}

// "ftp update:<n>:<m>": the mailbox count, and with the second number the
// message count and a write.
void transferUpdate(RunnerState &state, std::string_view text) {
    std::size_t first = text.find(':');
    if (first == std::string_view::npos)
        return;
    JobStatusRecord &r = state.status.record;
    r.MailboxMessageCount = decimalValue(text.substr(first + 1));
    std::size_t second = text.find(':', first + 1);
    if (second == std::string_view::npos)
        return;
    r.MessageCount = decimalValue(text.substr(second + 1));
    (void)WriteSlot(state);
}

void itemReport(RunnerState &state, const MessageRecord *record, int reason) {
    JobStatusRecord &r = state.status.record;
    r.ElapsedSeconds = std::max<std::int32_t>(elapsedSeconds(state), 1);

    int size = 0;
    com_MsgStat(nullptr, &size);
    state.status.totalKilobytes += static_cast<float>(static_cast<std::uint32_t>(size)) / 1024.0f;
    r.TotalKB = clampToInt32(state.status.totalKilobytes);
    r.DataRate = 3600.0f / static_cast<float>(r.ElapsedSeconds) * state.status.totalKilobytes / 1024.0f;

    ++state.itemsReportedInFolder;
    switch (reason) {
    case StatusWritten:
        ++r.MessageCount;
        ++state.totals.items;
        break;
    case StatusDuplicate: ++r.DuplicateCount; break;
    case StatusOutOfDateRange: ++r.OutOfRangeCount; break;
    default:
        ++r.SkippedCount;
        if (reason == StatusNotWritten)
            ++state.totals.failedItems;
        break;
    }
    if (state.switches.noInventory)
        r.MailboxMessageCount = r.MessageCount;
    r.CompletionCode = StatusRunning;
    if (reason == StatusWritten && record)
        r.AttachmentCount += attachmentParts(*record);
    countStatusEvent(state);
}

// After an item that was not written: whether the work folder can still
// take a file. When it cannot, the reason is kept and logged once. The
// check writes a block to the disk and waits for it, so after a check that
// passed the next one waits a second: a source that reports a run of items
// as not written (a calendar's series, held for a later pass, are) then
// costs a check a second, not a disk write each. The first item not
// written is always checked.
void checkWorkFolder(RunnerState &state) {
    const std::uint64_t now = platform::clock().monotonicMilliseconds();
    if (state.workFolderChecked && now - state.workFolderCheckedAt < kWorkFolderCheckMilliseconds)
        return;
    state.workFolderChecked = true;
    state.workFolderCheckedAt = now;
    Status takes = platform::checkFolderTakesFile(state.workFolder);
    if (takes)
        return;
    state.workFolderFailure =
        "the work folder " + state.settings.tempFolder + " cannot take a file: " + takes.message();
    RunnerLog(state, "QP Error: %s", state.workFolderFailure.c_str());
}

} // namespace

std::string monitorWindowTitle(int instanceNumber) {
    std::string title = "Migration Monitor";
    if (instanceNumber != 0)
        title += " " + std::to_string(instanceNumber);
    return title;
}

bool FindMonitorWindow(RunnerState &state) {
    std::string title = monitorWindowTitle(state.settings.instanceNumber);
    RunnerLog(state, "Searching for %s", title.c_str());
    auto monitor =
        platform::UnixDatagramSender::connect(platform::withTrailingSlash(platform::folders().dataFolder()) + title);
    if (!monitor.ok()) {
        RunnerLog(state, "Unable to locate parent window");
        return false;
    }
    state.status.monitor = std::move(monitor.value());
    return true;
}

void resetStatus(RunnerState &state) {
    resetStatusRecord(state.status.record);
    state.status.record.ProcessId = static_cast<std::int32_t>(state.processId);
}

int WriteSlot(RunnerState &state) {
    JobStatusRecord &r = state.status.record;
    r.JobNumber = state.settings.jobNumber;
    setStatusText(r.HostText, state.settings.hostText);
    // The kernel counts processor time in ticks of several milliseconds:
    // records written microseconds apart (a drive run writes one per file)
    // would each read a load of 0 and read /proc/stat every time, so the
    // load is sampled at most once a second and shared in between.
    StatusReporting &s = state.status;
    std::uint64_t now = platform::clock().monotonicMilliseconds();
    if (!s.loadSampled || now - s.loadSampledAt >= kLoadSampleMilliseconds) {
        s.cpuPercent = static_cast<std::int32_t>(state.processorLoad.loadSinceLastSample());
        s.loadSampledAt = now;
        s.loadSampled = true;
    }
    r.CpuPercent = s.cpuPercent;

    if (state.settings.monitorMode) {
        if (state.status.monitor) {
            MonitorStatusBytes bytes = encodeMonitorStatusRecord(monitorRecordFrom(r));
            (void)state.status.monitor->send(bytes.data(), bytes.size()); // a closed monitor hears nothing
        }
        return 1;
    }

    r.WriteTime = platform::clock().now();
    JobStatusBytes bytes = encodeJobStatusRecord(r);
    return state.status.file.append(state.statusPath, bytes.data(), bytes.size()) ? 1 : 0;
}

std::int32_t elapsedSeconds(const RunnerState &state) {
    std::int64_t now = platform::unixSecondsFromTicks(platform::clock().nowTicks());
    return clampToInt32(static_cast<double>(now - state.startTime));
}

void countStatusEvent(RunnerState &state) {
    if (state.status.writeCounter++ == 3) {
        (void)WriteSlot(state);
        state.status.writeCounter = 0;
    }
}

int SetStatusSourceText(RunnerState &state, const std::string &database, const std::string &user) {
    // The status record leaves the job: a secret of the Database is not in it.
    const std::string shown = shownDatabaseText(database);
    std::string text;
    if (!shown.empty() && !user.empty())
        text = shown + "/" + user;
    else
        text = shown.empty() ? user : shown;
    if (!text.empty() && text.back() == '/')
        text.pop_back();
    setStatusText(state.status.record.SourceText, text);
    return text.empty() ? 0 : 1;
}

bool targetStoppedTakingItems() {
    constexpr int kWriterStoppedSlot = 22;
    return com_GetGlobal(kWriterStoppedSlot, nullptr) != 0;
}

int reportStatus(RunnerState &state, MessageRecord *record, const char *text, int reason, int *out1, int *out2,
                 int *stop) {
    std::this_thread::yield();
    for (int *out : {out1, out2, stop})
        if (out)
            *out = 0;
    std::string_view said = text ? text : "";
    JobStatusRecord &r = state.status.record;
    StatusReporting &s = state.status;
    bool targetStopped = false;

    if (said == "keepalive") {
        r.CompletionCode = StatusRunning;
        (void)WriteSlot(state);
    } else if (said == "MailboxMessageCount" || said == "Beginning message download") {
        // Connectors announce these; they change nothing here.
    } else if (startsWith(said, "ftp start")) {
        s.savedMailboxMessageCount = r.MailboxMessageCount;
        s.savedMessageCount = r.MessageCount;
        s.savedActionCode = r.ActionCode;
        r.ActionCode = StatusActionFileTransfer;
    } else if (startsWith(said, "ftp finish")) {
        r.MailboxMessageCount = s.savedMailboxMessageCount;
        r.MessageCount = s.savedMessageCount;
        r.ActionCode = s.savedActionCode;
        r.CompletionCode = StatusRunning;
        (void)WriteSlot(state);
    } else if (startsWith(said, "ftp ")) {
        transferUpdate(state, said);
    } else if (said == "written item refused") {
        // A writer that answered an item written (it waited in a batch)
        // learnt later that the target refused it: it moves from the
        // written count to the failed one.
        if (r.MessageCount > 0)
            --r.MessageCount;
        if (state.totals.items > 0)
            --state.totals.items;
        ++r.SkippedCount;
        ++state.totals.failedItems;
        (void)WriteSlot(state);
    } else if (startsWith(said, kOutputContinues)) {
        std::string file(said.substr(kOutputContinues.size()));
        if (std::find(state.continuationFiles.begin(), state.continuationFiles.end(), file) ==
            state.continuationFiles.end())
            state.continuationFiles.push_back(file);
    } else {
        itemReport(state, record, reason);
        if (reason == StatusNotWritten && state.workFolderFailure.empty())
            checkWorkFolder(state);
        targetStopped = reason == StatusNotWritten && targetStoppedTakingItems();
    }
    // A work folder that cannot take a file, or a target that takes no
    // more items, fails every item after it: the reader is asked to end the
    // folder (a reader that goes on after the writer's 1235 ends it too),
    // and the driver ends the job.
    if (stop && (!state.workFolderFailure.empty() || targetStopped))
        *stop = 1;
    return 0;
}

int StatusCallback(MessageRecord *record, char *text, int reason, int *out1, int *out2, int *stop) {
    return reportStatus(runnerState(), record, text, reason, out1, out2, stop);
}

} // namespace qp::runner
