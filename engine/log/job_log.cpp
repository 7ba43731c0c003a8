// The job log, the summary log and the report data file.
#include "engine/log/job_log.h"
#include "engine/job/engine_job.h"

#include <cstdio>
#include <vector>

#include "base/ascii.h"
#include "base/html_text.h"
#include "base/text_buffer.h"
#include "engine/job/local_time.h"
#include "platform/identity.h"

namespace qp::engine {

namespace {

// Turns messages into log output: a message is formatted within a byte limit, then writeLogLine
// applies the UUID and "debug:" rules, has it tallied, stamps and colours it and appends it to the
// job log. Settings, counters, the current item UUID and the report stream live in LogState, which
// callers pass along. The report stream stays open from line to line until closeReport, unlike the
// two logs. startHtmlLog truncates the job log, so it has to run before the first line that should
// survive.
constexpr std::string_view kUuidStart = "[UUID:START]";
constexpr std::string_view kUuidEnd = "[UUID:END]";

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

void appendToFile(const std::string &path, std::string_view bytes) {
    std::FILE *file = std::fopen(path.c_str(), "ab");
    if (!file)
        return; // a log line that cannot be written is lost; there is nowhere to report it
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

} // namespace

std::string formatText(std::size_t limit, const char *format, va_list args) {
    if (!format)
        return {};
    va_list copy;
    // vsnprintf uses up the list it is given, so it works on a copy and the caller's list stays
    // usable.
    va_copy(copy, args);
    // One byte beyond the limit is kept, so the cut can see whether it falls
    // inside a UTF-8 sequence.
    std::vector<char> buffer(limit + 2);
    int n = std::vsnprintf(buffer.data(), buffer.size(), format, copy);
    va_end(copy);
    if (n < 0)
        return {};
    // n is the length the whole text would have, not what was stored, hence the min. With a limit
    // of 4 and the text "abcé" (5 bytes), 5 bytes go to cutUtf8, and the fifth, 0xA9, shows that a
    // cut at 4 would split the "é".
    return cutUtf8(std::string_view(buffer.data(), std::min<std::size_t>(static_cast<std::size_t>(n), limit + 1)),
                   limit);
}

std::string logTimeStamp() {
    SYSTEMTIME t = localNow();
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%d/%d/%d %02d:%02d:%02d:%03d", t.wMonth, t.wDay, t.wYear, t.wHour, t.wMinute,
                  t.wSecond, t.wMilliseconds);
    return stamp;
}

std::string escapeLogHtml(std::string_view text) { return htmlEscaped(text); }

std::string jobLogPath(const LogState &state) { return state.settings.folder + state.settings.name; }
std::string summaryLogPath(const LogState &state) { return state.settings.folder + "summarylog.txt"; }

bool startHtmlLog(const LogState &state) {
    std::FILE *file = std::fopen(jobLogPath(state).c_str(), "wb");
    if (!file)
        return false;
    static const char header[] =
        "<META http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\">\r\n<HTML>\r\n";
    bool written = std::fwrite(header, 1, sizeof header - 1, file) == sizeof header - 1;
    // The close stands first in the test so that the file is closed even after a short write; it
    // also reports bytes that failed to leave the buffer.
    return std::fclose(file) == 0 && written;
}

bool jobLogWritable(const LogState &state) {
    std::FILE *file = std::fopen(jobLogPath(state).c_str(), "ab");
    if (!file)
        return false;
    std::fclose(file);
    return true;
}

int tallyLogLine(LogState &state, std::string_view text) {
    if (startsWith(text, "QP Error:")) {
        ++state.errorCount;
        state.fatalFlags |= 1;
        return 1;
    }
    if (startsWith(text, "QP Warning:")) {
        state.fatalFlags |= 2;
        ++state.warningCount;
        // "[UUID:START]" sets the flag, so two warnings in one item block add 2 to warningCount
        // but 1 to warnedItemCount.
        if (state.itemHasNoWarningYet) {
            ++state.warnedItemCount;
            state.itemHasNoWarningYet = false;
        }
        return 2;
    }
    return 0;
}

void writeLogLine(LogState &state, std::string_view format, std::string_view text) {
    bool writeMark = false;
    if (state.byteOrderMarkPending && !state.settings.html) {
        state.byteOrderMarkPending = false;
        writeMark = true;
    }

    std::string body;
    if (startsWithNoCase(format, kUuidStart)) {
        state.itemUuid = platform::identity().newUuid();
        state.itemHasNoWarningYet = true;
        body = "Begin message export";
    } else if (startsWithNoCase(format, kUuidEnd)) {
        state.itemUuid.clear();
        return;
    } else {
        body = text;
    }

    // Tallied before the filters below, so errors count even with the log turned off, and before
    // the time stamp goes in front, since the prefixes are matched at the start of the text.
    const int colour = tallyLogLine(state, body); // 1 red, 2 goldenrod

    if (!state.settings.enabled || (state.settings.noDebug && startsWith(format, "debug:")))
        return;

    std::string line = logTimeStamp() + ": ";
    if (!state.itemUuid.empty())
        line += "[UUID:" + state.itemUuid + "] ";
    line += body;
    // Cut before escaping, so the cut never splits an entity or a FONT tag; a line in an HTML file
    // can therefore be longer than kMaxLogLine.
    line.resize(utf8CutLength(line, kMaxLogLine));

    std::string out;
    if (writeMark)
        out = "\xEF\xBB\xBF";
    if (state.settings.html) {
        std::string escaped = escapeLogHtml(line);
        if (colour == 1)
            out += "<FONT COLOR=\"RED\">" + escaped + "</FONT>";
        else if (colour == 2)
            out += "<FONT COLOR=\"GOLDENROD\">" + escaped + "</FONT>";
        else
            out += escaped;
        out += "<BR>\r\n";
    } else {
        out += line;
        out += "\r\n";
    }
    appendToFile(jobLogPath(state), out);
}

void logFormatV(LogState &state, const char *format, va_list args) {
    std::string text = formatText(kMaxLogLine, format, args);
    writeLogLine(state, format ? format : "", text);
}

void logFormat(const char *format, ...) {
    va_list args;
    va_start(args, format);
    logFormatV(currentJob().log, format, args);
    va_end(args);
}

void logLine(std::string_view text) { logLine(currentJob().log, text); }

void logLine(LogState &state, std::string_view text) {
    std::string cut = cutUtf8(text, kMaxLogLine);
    writeLogLine(state, cut, cut);
}

void writeSummaryLine(LogState &state, std::string_view format, std::string_view text) {
    if (!state.settings.summary || (state.settings.noDebug && startsWith(format, "debug:")))
        return;
    std::string line = cutUtf8(text, kMaxSummaryLine);
    line += "\r\n";
    appendToFile(summaryLogPath(state), line);
}

void writeReportLine(LogState &state, std::string_view text) {
    if (!state.reportOn || !state.report)
        return;
    std::string line = cutUtf8(text, kMaxReportLine);
    line += "\r\n";
    std::fwrite(line.data(), 1, line.size(), state.report);
    // The stream stays open between lines, so the flush is what lets another reader see this line
    // now.
    std::fflush(state.report);
}

void closeReport(LogState &state) {
    if (state.report)
        std::fclose(state.report);
    // writeReportLine tests this pointer, so clearing it keeps later lines away from the closed
    // stream and lets closeReport be called twice.
    state.report = nullptr;
    state.reportOn = false;
}

} // namespace qp::engine
