// Engine exports of job start, the parameter list, the global settings, the
// extended error and the scrambled text form: thin shims over the C++ in
// job_initialize, job_parameters, global_slots, extended_error and scramble.
#include <cstring>

#include "base/text_buffer.h"
#include "engine/exports/export_guard.h"
#include "engine/job/engine_job.h"
#include "engine/job/extended_error.h"
#include "engine/job/global_slots.h"
#include "engine/job/globals.h"
#include "engine/job/job_initialize.h"
#include "engine/job/job_parameters.h"
#include "engine/job/switch_reader.h"
#include "engine/job/switches.h"
#include "engine/log/job_log.h"
#include "engine/utilities/scramble.h"
#include "qp/com_job.h"

using namespace qp::engine;

namespace {
// Translates between C arguments and the engine's job state: optional text that is null is read as
// empty, and results are copied into buffers supplied by the caller. Callers pass no buffer
// lengths, so their buffers must have at least the sizes fixed here. All exports but encrypt2 work
// on currentJob(), which is how a value set by one call reaches a later one. com_UpdateParams does
// the most work, as it rebuilds the parameter list and then rereads the switches from it.
constexpr std::size_t kParameterBufferSize = 1024;
constexpr std::size_t kGlobalBufferSize = 1024;
constexpr std::size_t kSystemDirPathSize = 512;
constexpr std::size_t kExtendedErrorBufferSize = 1024;
} // namespace

QP_EXTERN_C int com_Initialize(char *systemDir, char *workDir, char *parameters, const char *exeDir) {
    return runGuarded("com_Initialize", 0, [&] {
        initializeJob(currentJob(), systemDir, workDir, parameters, exeDir);
        return 0;
    });
}

QP_EXTERN_C int com_GetParm(int n, char *buffer) {
    return runGuarded("com_GetParm", 0, [&] {
        // Emptied before the lookup, so a parameter that does not exist leaves an empty text
        // instead of the buffer's earlier content.
        qp::copyToBuffer(buffer, kParameterBufferSize, "");
        auto token = getJobParameter(currentJob().parameters, n);
        // This tests whether there is a token, not whether it has text: an empty parameter still
        // returns 1.
        if (!token)
            return 0;
        qp::copyToBuffer(buffer, kParameterBufferSize, *token);
        return 1;
    });
}

QP_EXTERN_C int com_UpdateParams(const char *parameters) {
    return runGuarded("com_UpdateParams", 0, [&] {
        std::string_view text = parameters ? parameters : "";
        // The length is checked before anything is cleared, because a refused string must leave
        // the present list and switches untouched. A string of exactly kMaxUpdateStringLength
        // characters is accepted.
        if (text.size() > kMaxUpdateStringLength) {
            logFormat("QP Error: a parameter string of %zu characters is longer than the %zu allowed; "
                      "the parameters stay as they were",
                      text.size(), kMaxUpdateStringLength);
            return 0;
        }
        EngineJob &job = currentJob();
        JobParameterList &list = job.parameters;
        ProblemList problems;
        // The new string replaces the old tokens rather than adding to them, so a null or empty
        // string is built into the list from a clean start.
        list.tokens.clear();
        buildJobParameterList(list, text, kMaxUpdateTokenLength, problems);
        // The targets carry the list, so the rereading has to come after the rebuild; done
        // earlier, it would work from the old parameters.
        SwitchTargets targets{job.switches, job.log.settings, job.globals, list, problems};
        rereadUpdatedSwitches(targets);
        // Problems are logged once both steps are done. They do not change the result, which is 0
        // in any case.
        for (const auto &line : problems)
            logLine(line);
        return 0;
    });
}

QP_EXTERN_C int com_SetGlobal(int slot, int value, const char *text) {
    return runGuarded("com_SetGlobal", 0, [&] {
        setGlobal(currentJob(), slot, value, text ? text : "");
        return 0;
    });
}

QP_EXTERN_C int com_GetGlobal(int slot, char *buffer) {
    return runGuarded("com_GetGlobal", 0, [&] {
        // Emptying the text first covers a slot without text and a throw in the lookup alike. It
        // is also why an empty value needs no copy further down.
        if (buffer)
            qp::copyToBuffer(buffer, kGlobalBufferSize, "");
        GlobalValue value = getGlobal(currentJob(), slot);
        if (buffer && !value.text.empty())
            qp::copyToBuffer(buffer, kGlobalBufferSize, value.text);
        // The number is returned whether or not the caller passed a buffer for the text.
        return value.number;
    });
}

QP_EXTERN_C int com_Reconfigure(int kind, int value, const char *text) {
    return runGuarded("com_Reconfigure", 0, [&] {
        reconfigure(currentJob(), kind, value, text ? text : "");
        return 0;
    });
}

QP_EXTERN_C int com_IsForensic(void) {
    return runGuarded("com_IsForensic", 0, [] { return currentJob().globals.forensic; });
}

QP_EXTERN_C int com_SetExtendedError(int code, int detail, const char *text) {
    return runGuarded("com_SetExtendedError", 0, [&] {
        setExtendedError(currentJob().extendedError, code, detail, text ? text : "");
        return 0;
    });
}

QP_EXTERN_C int com_GetExtendedError(int *detail, char *text) {
    return runGuarded("com_GetExtendedError", 0, [&] {
        // The error is fetched before the pointers are looked at, so a caller who wants only the
        // code can pass null for both.
        ExtendedError error = takeExtendedError(currentJob().extendedError);
        if (detail)
            *detail = error.detail;
        if (text)
            qp::copyToBuffer(text, kExtendedErrorBufferSize, error.text);
        return error.code;
    });
}

QP_EXTERN_C int com_AddSystemDir(char *path) {
    return runGuarded("com_AddSystemDir", 0, [&] {
        if (!path)
            return 0;
        // The bounded length keeps the read within the caller's buffer even when no terminator is
        // found in it. The work is then done on a copy, so the path stays unchanged on each way
        // out that returns 0 before the final copy.
        std::string text(path, qp::boundedLength(path, kSystemDirPathSize));
        if (!addSystemDir(currentJob().globals, text))
            return 0;
        // One byte is kept for the terminator: a result of 511 characters fits, one of 512 is
        // refused.
        if (text.size() >= kSystemDirPathSize) {
            logFormat("QP Error: the path %s is longer than %zu characters with the system folder; "
                      "it stays as it was",
                      text.c_str(), kSystemDirPathSize - 1);
            return 0;
        }
        qp::copyToBuffer(path, kSystemDirPathSize, text);
        return 1;
    });
}

QP_EXTERN_C int encrypt2(int mode, char *text) {
    return runGuarded("encrypt2", 0, [&] {
        if (!text)
            return 0;
        // The view looks straight into the caller's buffer, so both its text and its length must
        // be used before that buffer is overwritten.
        std::string_view input(text, std::strlen(text));
        // Mode 1 scrambles, and any other value unscrambles. The result is built in a string of
        // its own because input and output share the caller's buffer.
        std::string output = mode == 1 ? scrambleText(input) : unscrambleText(input);
        // The caller's buffer holds 2n+2 bytes for a text of n bytes, more
        // than either direction writes.
        std::size_t capacity = 2 * input.size() + 2;
        // The size was taken from the input before this copy changes it: a text of 5 bytes gives a
        // limit of 12.
        qp::copyToBuffer(text, capacity, output);
        return 0;
    });
}
