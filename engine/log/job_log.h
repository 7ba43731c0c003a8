// The job's logs: the time-stamped job log (plain text or HTML), the
// summary log without time stamps, and the report data file the console
// reads after the job. The logging service also keeps the job's error and
// warning tallies: a line that begins "QP Error:" or "QP Warning:" is what
// makes a job end with errors or warnings, and this is the one place where
// that is decided.
//
// Every line of a job goes through here, from the engine, the runner and the
// connectors (through com_Log). Each line opens and closes the log file, so
// the log can be read while the job runs.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <string_view>

namespace qp::engine {

// Longest formatted job-log line (time stamp and prefix included), summary
// text and report text; longer texts are cut.
inline constexpr std::size_t kMaxLogLine = 16000;
inline constexpr std::size_t kMaxSummaryLine = 4096;
inline constexpr std::size_t kMaxReportLine = 4100;

struct LogSettings {
    std::string folder;             // log folder, ends in "/" (may be empty: current folder)
    std::string name = "qplog.txt"; // log file name
    bool enabled = true;            // /LNO turns it off, /L1 and /L2 on
    bool html = true;               // /LTEXT plain, /LHTML HTML
    bool noDebug = false;           // /NDBG: drop lines whose format begins "debug:"
    bool summary = false;           // /LL: write the summary log
};

struct LogState {
    LogSettings settings;
    bool byteOrderMarkPending = true; // once per process, for the plain log
    std::string itemUuid;             // set between "[UUID:START]" and "[UUID:END]"
    bool itemHasNoWarningYet = false;
    int errorCount = 0;      // "QP Error:" lines since the last finish
    int warningCount = 0;    // "QP Warning:" lines since the last finish
    int warnedItemCount = 0; // item blocks with at least one warning
    int fatalFlags = 0;      // bit 0 error line, bit 1 warning line

    bool reportOn = true;        // report data file wanted and open
    int reportLevel = 1;         // 1..4
    std::FILE *report = nullptr; // the open report data file
};

// Counts a line that reports a problem: "QP Error:" raises the error count
// and sets bit 0 of the fatal flags, "QP Warning:" raises the warning count
// (and the warned-item count once per item block) and sets bit 1. Every job
// log line goes through this, written or not; so does a problem that cannot
// reach the log at all. Returns 1 for an error line, 2 for a warning line,
// else 0.
int tallyLogLine(LogState &state, std::string_view text);

// Writes one job-log line. `format` is what the caller passed as the format
// (it decides the "[UUID:START]", "[UUID:END]" and "debug:" rules); `text` is
// the formatted text.
void writeLogLine(LogState &state, std::string_view format, std::string_view text);

// com_Log with a printf format.
void logFormat(const char *format, ...) __attribute__((format(printf, 1, 2)));
void logFormatV(LogState &state, const char *format, va_list args);
// Logs a text as it stands: the text is its own format for the "debug:" and
// UUID rules, and no "%" in it is interpreted. The first writes to the
// current job's log.
void logLine(std::string_view text);
void logLine(LogState &state, std::string_view text);

// Summary log ("summarylog.txt" in the log folder): one line when it is on.
void writeSummaryLine(LogState &state, std::string_view format, std::string_view text);
// Report data file: one line when the report is on.
void writeReportLine(LogState &state, std::string_view text);
// Closes the report data file; from then on the report is off.
void closeReport(LogState &state);

// Full path of the job log and of the summary log.
std::string jobLogPath(const LogState &state);
std::string summaryLogPath(const LogState &state);

// The log time stamp "%d/%d/%d %02d:%02d:%02d:%03d" of the current local time.
std::string logTimeStamp();

// Starts a fresh HTML log file with its header lines. False when the file
// cannot be created.
bool startHtmlLog(const LogState &state);

// Whether the job log can be opened for appending (it is created when
// missing).
bool jobLogWritable(const LogState &state);

// HTML-escapes a log line: "&", "<", ">" and '"' become entities.
std::string escapeLogHtml(std::string_view text);

// Formats a printf format into a string of at most `limit` bytes.
std::string formatText(std::size_t limit, const char *format, va_list args);

} // namespace qp::engine
