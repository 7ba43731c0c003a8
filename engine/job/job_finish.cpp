// The end of a job.
#include "engine/job/job_finish.h"

#include <algorithm>
#include <string>

#include "engine/job/engine_job.h"
#include "engine/job/write_outcomes.h"

namespace qp::engine {

namespace {

// A report line "<key>: <value>"; floating-point values as printf's "%f"
// writes them (std::to_string does the same).
template <typename Value>
std::string reportLine(const std::string &key, Value value) {
    return key + ": " + std::to_string(value);
}

} // namespace

float dataRate(float totalKB, unsigned long elapsedSeconds) {
    if (totalKB == -1.0f)
        return -1.0f;
    if (totalKB <= 0.0f || elapsedSeconds == 0)
        return 0.0f;
    return 3600.0f / static_cast<float>(elapsedSeconds) * totalKB / 1024.0f;
}

void finishJob(EngineJob &job, std::int64_t nowSeconds) {
    LogState &log = job.log;
    EngineGlobals &g = job.globals;
    const EngineSwitches &s = job.switches;
    // 1. Too many items with warnings make the job fail.
    const int items = g.preparedItemCount;
    if (log.warnedItemCount > 0 && items > 0 && s.warningPercent > 0) {
        const int percent = static_cast<int>(static_cast<long long>(log.warnedItemCount) * 100 / items);
        if (percent >= s.warningPercent) {
            logFormat("QP Error: too many warnings (%d out of %d items, %d percent)", log.warnedItemCount, items,
                      percent);
            log.fatalFlags = 1;
        }
    }

    // 2. The closing report lines.
    for (int kind = 0; kind < 6; ++kind)
        writeReportLine(log, reportLine("Object " + std::to_string(kind), g.objectCounts[kind]));
    writeReportLine(log, reportLine("Att", g.attachmentCount));
    writeReportLine(log, reportLine("Skipped", g.skippedCount));
    writeReportLine(log, reportLine("Folder", g.convertedFolders));
    // Connectors that keep a failed-items file hand their count over; the
    // engine counts every item any writer refused. Neither hides the other.
    WriteOutcomes &outcomes = job.writeOutcomes;
    writeReportLine(log, reportLine("Failed", std::max(g.failedCount, outcomes.jobRefused)));

    // A clock set back since the job started counts as the shortest job.
    const std::int64_t elapsed = nowSeconds - g.jobStartTime;
    const unsigned long elapsedSeconds = elapsed > 0 ? static_cast<unsigned long>(elapsed) : 1;
    const float rate = dataRate(g.totalKB, elapsedSeconds);
    if (s.logMessageSize)
        logFormat("debug: msgsize calc, Elapsed=%d, gTotalKB=%f, DataRate=%f", static_cast<int>(elapsedSeconds),
                  static_cast<double>(g.totalKB), static_cast<double>(rate));

    writeReportLine(log, logTimeStamp());
    writeReportLine(log, reportLine("Elapsed", elapsedSeconds));
    writeReportLine(log, reportLine("Datarate", static_cast<double>(rate)));
    writeReportLine(log, reportLine("Fatal", log.fatalFlags));
    writeReportLine(log, reportLine("Dataamt", static_cast<double>(g.totalKB)));
    writeReportLine(log, reportLine("ErrorCnt", log.errorCount));
    writeReportLine(log, reportLine("WarningCnt", log.warningCount));
    writeReportLine(log, reportLine("FileKBXfered", g.fileKBTransferred));

    // 3. The counters start again for a next job.
    g.preparedItemCount = 0;
    log.warnedItemCount = 0;
    log.warningCount = 0;
    log.errorCount = 0;
    log.fatalFlags = 0;
    g.convertedFolders = 0;
    g.skippedCount = 0;
    g.attachmentCount = 0;
    for (int &count : g.objectCounts)
        count = 0;
    outcomes.jobRefused = 0;
    g.jobStartTime = nowSeconds;

    // 4. The report data file is done.
    if (log.report)
        closeReport(log);
}

} // namespace qp::engine
