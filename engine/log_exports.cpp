// Engine exports of the logging service: thin shims over engine/job_log.
#include <cstdarg>

#include "engine/job_log.h"
#include "qp/com_log.h"

using namespace qp::engine;

// Hands the callers' texts to the log writers on logState() and returns 0 whether or not a line
// came out.
QP_EXTERN_C int com_Log(const char *format, ...) {
    va_list args;
    va_start(args, format);
    logFormatV(logState(), format, args);
    va_end(args);
    return 0;
}

QP_EXTERN_C int com_SLog(const char *format, ...) {
    LogState &state = logState();
    // Saves formatting a text that writeSummaryLine would drop anyway.
    if (!state.settings.summary)
        return 0;
    va_list args;
    va_start(args, format);
    std::string text = formatText(kMaxSummaryLine, format, args);
    va_end(args);
    writeSummaryLine(state, format ? format : "", text);
    return 0;
}

QP_EXTERN_C int com_Logit(const char *text) {
    std::string_view view = text ? text : "";
    // With "%s" as format, the UUID and "debug:" rules cannot apply to the text. This cut may
    // split a character, but the time stamp pushes such a line past the limit and writeLogLine
    // cuts it again, further in.
    writeLogLine(logState(), "%s", view.substr(0, kMaxLogLine));
    writeSummaryLine(logState(), "%s", view);
    return 0;
}

QP_EXTERN_C int com_XMLRpt(const char *format, ...) {
    LogState &state = logState();
    if (!state.reportOn || !state.report)
        return 0;
    va_list args;
    va_start(args, format);
    std::string text = formatText(kMaxReportLine, format, args);
    va_end(args);
    writeReportLine(state, text);
    return 0;
}
