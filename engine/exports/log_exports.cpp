// Engine exports of the logging service: thin shims over engine/log/job_log,
// log_dump and log_viewer.
#include <cstdarg>
#include <cstdint>

#include "engine/exports/export_guard.h"
#include "engine/job/engine_job.h"
#include "engine/job/local_time.h"
#include "engine/log/job_log.h"
#include "engine/log/log_dump.h"
#include "engine/log/log_viewer.h"
#include "platform/clock.h"
#include "qp/com_log.h"

using namespace qp::engine;

// The variadic exports take their arguments outside the guard, so that
// va_end runs whatever the body does.
QP_EXTERN_C int com_Log(const char *format, ...) {
    va_list args;
    va_start(args, format);
    // The body uses args by reference while the list is still open, between va_start and va_end.
    // It can be walked only once: a second use of it in here would need its own va_copy.
    int result = runGuarded("com_Log", 0, [&] {
        logFormatV(currentJob().log, format, args);
        return 0;
    });
    va_end(args);
    return result;
}

QP_EXTERN_C int com_SLog(const char *format, ...) {
    va_list args;
    va_start(args, format);
    int result = runGuarded("com_SLog", 0, [&] {
        LogState &state = currentJob().log;
        // Leaving before the text is formatted spares the work when no summary is wanted. The
        // plain return goes back to the code below, so va_end still runs.
        if (!state.settings.summary)
            return 0;
        std::string text = formatText(kMaxSummaryLine, format, args);
        // The writer receives the unexpanded format along with the finished text. A null format is
        // passed as an empty string.
        writeSummaryLine(state, format ? format : "", text);
        return 0;
    });
    va_end(args);
    return result;
}

QP_EXTERN_C int com_Logit(const char *text) {
    return runGuarded("com_Logit", 0, [&] {
        LogState &state = currentJob().log;
        std::string_view view = text ? text : "";
        // The fixed "%s" stands where com_SLog passes its format, so the caller's text is never
        // taken as a format and a percent sign in it is plain text. The log line is cut to
        // kMaxLogLine characters here, while the summary call below receives the whole text.
        writeLogLine(state, "%s", view.substr(0, kMaxLogLine));
        writeSummaryLine(state, "%s", view);
        return 0;
    });
}

QP_EXTERN_C int com_XMLRpt(const char *format, ...) {
    va_list args;
    va_start(args, format);
    int result = runGuarded("com_XMLRpt", 0, [&] {
        LogState &state = currentJob().log;
        // Both are required: the report must be switched on and there must be one to write to.
        // Otherwise the arguments are not even formatted.
        if (!state.reportOn || !state.report)
            return 0;
        std::string text = formatText(kMaxReportLine, format, args);
        writeReportLine(state, text);
        return 0;
    });
    va_end(args);
    return result;
}

QP_EXTERN_C int com_LogBin(const char *label, const void *data) {
    return runGuarded("com_LogBin", 0, [&] {
        logFormat("Data item: %s\n", label ? label : "");
        // The caller gives no length, so the dump is asked for a fixed 128 bytes and data must
        // point to at least that many readable ones. With null data only the label is logged.
        if (data)
            logDump(static_cast<const unsigned char *>(data), 128, false);
        return 0;
    });
}

QP_EXTERN_C int com_HexDump(const char *label, const void *data, int length) {
    return runGuarded("com_HexDump", 0, [&] {
        logFormat("%s:\n", label ? label : "");
        // The test for a positive length must stay ahead of the cast, since a negative int would
        // turn into a huge size. With nothing to dump, the heading and the closing line are still
        // logged.
        if (data && length > 0)
            logDump(static_cast<const unsigned char *>(data), static_cast<std::size_t>(length), true);
        logFormat("%s", "\n");
        return 0;
    });
}

QP_EXTERN_C int com_TimeStamp(const char *label) {
    return runGuarded("com_TimeStamp", 0, [&] {
        // All fields come from one reading of the clock, so a stamp taken at midnight cannot mix
        // the old date with the new time.
        SYSTEMTIME now = localNow();
        // The date is written month first and without padding, while the time parts take two
        // digits: 9 hours, 7 minutes and 3 seconds come out as 09:07:03.
        logFormat("%s: %d/%d/%d %02d:%02d:%02d", label ? label : "", now.wMonth, now.wDay, now.wYear, now.wHour,
                  now.wMinute, now.wSecond);
        return 0;
    });
}

QP_EXTERN_C int com_DisplayLog(const char *path) {
    // A null path is passed on as an empty one. The result is 1 only when displayLog succeeds; a
    // refusal and a throw both give 0.
    return runGuarded("com_DisplayLog", 0, [&] { return displayLog(currentJob().log, path ? path : "") ? 1 : 0; });
}

// There is no help viewer on this system: the request is logged only.
QP_EXTERN_C int com_HtmlHelp(const char *file, int topic) {
    return runGuarded("com_HtmlHelp", 0, [&] {
        logFormat("Help topic: %d, file %s", topic, file ? file : "");
        return 0;
    });
}

// Nothing to do here; connectors call these all the same.
QP_EXTERN_C int com_Pause(void) {
    return runGuarded("com_Pause", 0, [] { return 0; });
}
QP_EXTERN_C int MyCharConvert(void) {
    return runGuarded("MyCharConvert", 0, [] { return 0; });
}
QP_EXTERN_C int com_AddrCharConvert(void) {
    return runGuarded("com_AddrCharConvert", 0, [] { return 0; });
}
QP_EXTERN_C void com_OemToChar(void) {
    // This picks the overload of runGuarded without a failure value, as the export returns
    // nothing.
    runGuarded("com_OemToChar", [] {});
}

// Sleeps: nothing here needs a message queue looked after while waiting.
QP_EXTERN_C int com_Real_Pause(int milliseconds) {
    return runGuarded("com_Real_Pause", 0, [&] {
        // The test also protects the cast: -1 would become 4294967295 milliseconds, a sleep of
        // more than 49 days. Zero and negative values return at once.
        if (milliseconds > 0)
            qp::platform::clock().sleepMilliseconds(static_cast<std::uint32_t>(milliseconds));
        return 0;
    });
}
