// The numbered global settings and the job's run-time changes.
#include "engine/job/global_slots.h"

#include <cstdio>

#include "engine/attachments/detach_folder.h"
#include "engine/job/engine_job.h"
#include "engine/job/job_parameters.h"
#include "engine/job/switches.h"
#include "engine/job/write_outcomes.h"
#include "engine/log/job_log.h"

namespace qp::engine {

namespace {

// Refuses a text longer than a text slot holds; the message names the slot
// or kind, never the text.
bool textFits(std::string_view what, std::string_view text) {
    // The limit counts bytes: 1023 passes and 1024 is refused, which leaves room for the
    // terminator in the reader's buffer.
    if (text.size() <= kMaxGlobalText)
        return true;
    // The precision form is needed because a string_view need not end in a null byte.
    logFormat("QP Error: %.*s: a text of %zu characters is longer than the %zu allowed; it is ignored",
              static_cast<int>(what.size()), what.data(), text.size(), kMaxGlobalText);
    return false;
}

std::string slotName(int slot) { return "global setting " + std::to_string(slot); }

} // namespace

// "/logs/run.txt" gives "/logs/". The slash is kept so that folder and file name can be joined
// again without a separator.
std::string folderOfPath(std::string_view path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

// "/logs/run.txt" gives "run.txt", a path without a slash comes back whole, and one that ends in a
// slash gives an empty name.
std::string fileNameOfPath(std::string_view path) {
    std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

GlobalValue getGlobal(const EngineJob &job, int slot) {
    const EngineGlobals &g = job.globals;
    const LogState &log = job.log;
    GlobalValue out;
    switch (slot) {
    case 1: out.text = g.exeDir; break;
    case 2: out.text = log.settings.folder; break;
    // Both biases share one text, daylight first: -60 and 480 read as "-60 480".
    case 3: {
        char text[48];
        std::snprintf(text, sizeof text, "%ld %ld", static_cast<long>(g.daylightBias),
                      static_cast<long>(g.timeZoneBias));
        out.text = text;
        break;
    }
    case 4: out.number = g.convertFrom; break;
    case 5: out.number = g.convertTo; break;
    case 6: out.text = g.workDir; break;
    case 7: out.text = g.proxy; break;
    case 8: out.text = g.timeZoneCity; break;
    case 9: out.number = job.writeOutcomes.folderRefused; break;
    case 10: out.text = g.systemDir; break;
    // Worked out from the log settings at each call, so it follows changes made through slot 20 or
    // reconfigure.
    case 11: out.text = jobLogPath(log); break;
    case 12: out.number = log.errorCount; break;
    case 13: out.number = log.warningCount; break;
    case 14: out.text = g.detachDir; break;
    case 15: out.number = static_cast<int>(g.maxMessageSize); break;
    case 16: out.text = g.targetDir; break;
    case 17: out.number = g.vaultMode; break;
    case 22: out.number = job.writeOutcomes.folderStopped ? 1 : 0; break;
    default: break;
    }
    return out;
}

// The set slots do not mirror the read ones: 1 to 11 and 22 have no case here and can only be
// read, while 18 to 21 and 25 to 31 have none in getGlobal.
void setGlobal(EngineJob &job, int slot, int value, std::string_view text) {
    EngineGlobals &g = job.globals;
    switch (slot) {
    case 12: job.switches.rtfConverter = value != 0; break;
    case 13: g.failedCount = value; break;
    // Works as a command: neither the value nor the text is used.
    case 14: switchToAlternativeDetachFolder(job.switches, g); break;
    case 15: g.maxMessageSize = value; break;
    case 16:
        if (textFits(slotName(slot), text))
            g.targetDir = text;
        break;
    case 17: g.vaultMode = value; break;
    case 18:
        if (textFits(slotName(slot), text))
            g.sourceAddress = text;
        break;
    case 19:
        if (textFits(slotName(slot), text))
            g.targetAddress = text;
        break;
    case 20:
        if (textFits(slotName(slot), text)) {
            // One path sets both parts, so a text without a slash leaves the log folder empty.
            // Unlike reconfigure kind 4, this does not switch logging on.
            LogSettings &log = job.log.settings;
            log.folder = folderOfPath(text);
            log.name = fileNameOfPath(text);
            log.html = false;
        }
        break;
    case 21: g.translationDebug = value; break;
    case 25: g.objectCounts[5] = value; break;
    // A value of -1 marks the total as unknown, and dataRate then reports -1 as well.
    case 26: g.totalKB = static_cast<float>(value); break;
    case 27:
        if (textFits(slotName(slot), text))
            g.sourceDescription = text;
        break;
    case 28:
        if (textFits(slotName(slot), text))
            g.targetDescription = text;
        break;
    case 29:
        if (textFits(slotName(slot), text))
            g.userName = text;
        break;
    // The step through unsigned stops sign extension where long is wider than int: with a 32-bit
    // int, -1 is stored as 4294967295.
    case 30: g.fileKBTransferred = static_cast<unsigned long>(static_cast<unsigned>(value)); break;
    case 31:
        // This slot adds where the other numeric ones replace. Ignoring zero and negative values
        // keeps the total from shrinking, which convertFolder's before-and-after difference relies
        // on.
        if (value > 0)
            g.messagesOutOfRange += value;
        break;
    default: break;
    }
}

void reconfigure(EngineJob &job, int kind, int value, std::string_view text) {
    EngineGlobals &g = job.globals;
    std::string what = "reconfiguration " + std::to_string(kind);
    switch (kind) {
    case 1:
        if (textFits(what, text))
            g.detachDir = text;
        break;
    case 2:
        if (textFits(what, text))
            job.log.settings.name = text;
        break;
    case 3: g.messageTextConversion = value; break;
    case 4:
        // Logging is switched on only together with an accepted folder; a refused text changes
        // neither setting.
        if (textFits(what, text)) {
            job.log.settings.enabled = true;
            job.log.settings.folder = text;
        }
        break;
    case 7: {
        ProblemList problems;
        (void)AddJobParameter(job.parameters, text, false, problems);
        // Logged at once, whereas job start holds its problems back until the log is open.
        for (const auto &line : problems)
            logLine(line);
        break;
    }
    // Replaces the total, including what convertFolder has added so far.
    case 8: g.skippedCount = value; break;
    default: break;
    }
}

bool addSystemDir(const EngineGlobals &globals, std::string &path) {
    // The empty test guards the look at the first character. An empty path then becomes the system
    // folder itself.
    if (!path.empty() && path[0] == '/')
        return false;
    // Plain joining relies on systemDir ending in "/": "/data/" and "skipsubs.txt" give
    // "/data/skipsubs.txt".
    path = globals.systemDir + path;
    return true;
}

} // namespace qp::engine
