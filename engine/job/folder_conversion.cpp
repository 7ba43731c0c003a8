// Converting the folders of a data type.
#include "engine/job/folder_conversion.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "base/text_buffer.h"
#include "engine/attachments/attachment_preparation.h"
#include "engine/checks/duplicate_store.h"
#include "engine/job/engine_job.h"
#include "engine/job/globals.h"
#include "engine/job/switches.h"
#include "engine/job/write_outcomes.h"
#include "engine/log/job_log.h"
#include "engine/record/body_text.h"
#include "engine/record/message_record.h"
#include "qp/com_flow.h"

namespace qp::engine {

namespace {

// Carries folders through the loaded connectors: the entry points check that their connector is
// loaded before they forward to its entry table with the job's shared state. initWrite settles the
// target name before the writer opens the folder. convertFolder then lets the reader run the items
// through writeThroughEngine, and turns the refusals kept in job.writeOutcomes and the growth of
// the job-wide counters into the folder's counts, report line and log lines.
void noReader(const char *step) { logFormat("QP Error: unable to %s: no reader connector is loaded", step); }
void noWriter(const char *step) { logFormat("QP Error: unable to %s: no writer connector is loaded", step); }

// What the reader gets as its WriteMsgProc when no writer is loaded: the
// target cannot take the item, so the folder stops.
int writeWithoutWriter(MessageRecord *, char *, char *, int) {
    noWriter("write the item");
    return WriteMsgStopFolder;
}

// The growth of the out-of-range total that belongs to an item kind.
struct OutOfRangeTotals {
    int messages, calendar, tasks;
};

// A snapshot of running job totals. convertFolder takes one before and one after the reader runs,
// because these counters are not reset between folders.
OutOfRangeTotals outOfRangeTotals(const EngineGlobals &g) {
    return {g.messagesOutOfRange, g.calendarOutOfRange, g.tasksOutOfRange};
}

int outOfRangeOfKind(int objectType, const OutOfRangeTotals &growth) {
    switch (objectType) {
    case ObjectMail: return growth.messages;
    case ObjectCalendar: return growth.calendar;
    case ObjectTask: return growth.tasks;
    default: return 0;
    }
}

// Zero counts stay out of the log, so an uneventful folder adds no lines.
void logFolderCount(const char *what, const char *folder, int count) {
    if (count != 0)
        logFormat("QP Info: %s (folder=%s): %d", what, folder, count);
}

} // namespace

int getFolderNames(EngineJob &job, char *database, FolderNameCallback callback) {
    LoaderState &loader = job.loader;
    if (!loader.reader.loaded()) {
        noReader("list the folders");
        return 0;
    }
    (void)loader.readerEntries.getFolderNames(database, callback);
    // The reader's own result is dropped, so only the log line tells a caller that no reader was
    // there.
    return 0;
}

int initRead(EngineJob &job, char *reserved1, char *reserved2, char *reserved3, int reserved4) {
    LoaderState &loader = job.loader;
    if (!loader.reader.loaded()) {
        noReader("start reading");
        return 1;
    }
    return loader.readerEntries.initRead(&job.records.record, reserved1, reserved2, reserved3, reserved4, ItemLimit);
}

int getTrueFolder(EngineJob &job, int folderNumber, char *path) {
    LoaderState &loader = job.loader;
    if (!loader.reader.loaded()) {
        // Emptied first, so that a caller who ignores the result does not read leftover bytes as a
        // path.
        if (path)
            path[0] = '\0';
        noReader("find the folder");
        return 1;
    }
    return loader.readerEntries.getTrueFolder(folderNumber, path);
}

int initWrite(EngineJob &job, const char *folderName, int storeNumber, int folderType) {
    LoaderState &loader = job.loader;
    FolderFlowState &state = job.folderFlow;
    const EngineSwitches &s = job.switches;
    // Returns before anything is named, so the stored target name and the blank-folder counter
    // stay as they were.
    if (s.api)
        return 0;
    std::string name = folderName ? folderName : "";
    // The number is used up here even when the single target folder replaces the name just below.
    if (name.empty())
        name = "Blank Folder " + std::to_string(state.blankFolderCounter++);
    if (!s.singleTargetFolder.empty())
        name = s.singleTargetFolder;
    // Cut before the name is stored or passed on, so the state, the notes and the writer all get
    // the same name. At most 2119 bytes plus the terminator also fill the 2120-byte buffer below
    // exactly.
    if (name.size() > kMaxTargetFolderName)
        name.resize(kMaxTargetFolderName);
    state.targetFolder = name;
    state.targetFolderSlashed = name;
    for (char &c : state.targetFolderSlashed)
        if (c == FolderPathSeparator)
            c = '/';
    noteTargetFolder(job.bodyText, name, s);
    noteMetadataFolder(job.preparation, name);
    if (!loader.writer.loaded()) {
        noWriter("open the target folder");
        return 1;
    }
    // The writer gets a copy in a buffer of the name's full size; the engine
    // keeps its own.
    char given[kMaxTargetFolderName + 1];
    (void)copyToBuffer(given, sizeof given, name);
    return loader.writerEntries.initWrite(&job.records.record, given, storeNumber, folderType);
}

int convertFolder(EngineJob &job, const ConvertFolderArguments &a) {
    LoaderState &loader = job.loader;
    FolderFlowState &state = job.folderFlow;
    EngineGlobals &g = job.globals;
    LogState &log = job.log;
    const DuplicateStore &duplicates = job.duplicates;
    // These two snapshots must precede the reader's run, since the folder's own figures are
    // differences against them.
    const OutOfRangeTotals before = outOfRangeTotals(g);
    const int duplicatesBefore = duplicates.duplicates;

    state.statusCallback = a.statusCallback;
    MessageRecord &record = job.records.record;
    // The record is shared by all folders. Without this reset, a reader that sets no item count
    // would leave the previous folder's number in the report line.
    record.Fields.FolderItemCount = 0;

    int items = 0, attachments = 0;
    // The caller may pass null for either count. The locals then stand in, so the corrections and
    // the report line below need no null checks.
    int *itemsOut = a.itemsOut ? a.itemsOut : &items;
    int *attachmentsOut = a.attachmentsOut ? a.attachmentsOut : &attachments;
    int result = 0;
    char path[FlowFolderPathSize] = "";
    WriteOutcomes &outcomes = job.writeOutcomes;
    if (loader.reader.loaded()) {
        // The reader writes through the engine, which notes each answer.
        if (loader.writer.loaded())
            beginFolderOutcomes(outcomes, loader.writerEntries.writeMsg, loader.writerEntries.flushWritten);
        else
            beginFolderOutcomes(outcomes, writeWithoutWriter);
        // The counts the reader returns are corrected further down: 10 items with 3 refused become
        // 7, and the floor of 0 holds when refusals exceed the reader's count.
        result = loader.readerEntries.convertFolder(&record, writeThroughEngine, a.folderNumber, a.writeText,
                                                    a.filterText, a.reserved1, a.reserved2, a.maxAttachSize, a.maxDList,
                                                    a.reserved3, a.workDir, itemsOut, attachmentsOut, a.statusCallback);
        (void)loader.readerEntries.getTrueFolder(a.folderNumber, path);
        // Guarantees a terminator within the buffer whatever the reader wrote. A reader that
        // writes nothing leaves the empty text set above.
        path[sizeof path - 1] = '\0';
        // The folder's counts are the writer's: items it refused are not
        // among the items converted, nor are their attachments.
        *itemsOut = std::max(0, *itemsOut - outcomes.folderRefused);
        *attachmentsOut = std::max(0, *attachmentsOut - outcomes.folderRefusedAttachments);
    } else {
        // Begun here too, because folderRefused is still read below and, through global slot 9,
        // after this call.
        beginFolderOutcomes(outcomes, nullptr);
        noReader("convert the folder");
        *itemsOut = 0;
        *attachmentsOut = 0;
    }

    // A mail total of 12 before and 15 after gives 3 for this folder.
    const OutOfRangeTotals after = outOfRangeTotals(g);
    const OutOfRangeTotals growth{after.messages - before.messages, after.calendar - before.calendar,
                                  after.tasks - before.tasks};
    // The report line has a single out-of-range figure, so the last object type picks which growth
    // it shows. The log lines below give all three kinds.
    const int folderOutOfRange = outOfRangeOfKind(duplicates.lastObjectType, growth);
    const int folderDuplicates = duplicates.duplicates - duplicatesBefore;
    const int skipped = a.skippedCount ? *a.skippedCount : 0;

    if (log.reportOn) {
        ++g.convertedFolders;
        if (log.reportLevel > 1) {
            char counts[96];
            // printf does not treat braces as special, so both of each pair are written: 7 items,
            // 3 out of range, no duplicates, a folder count of 12 and 1 skipped give
            // "{{7,3,0,12,1}}".
            std::snprintf(counts, sizeof counts, "{{%d,%d,%d,%d,%d}}", *itemsOut, folderOutOfRange, folderDuplicates,
                          static_cast<int>(record::get(record.Fields.FolderItemCount)), skipped);
            writeReportLine(log, std::string("Folder: ") + path + counts);
        }
    }
    // Added whether or not the report is on. The caller's counter is then zeroed so that the next
    // folder does not add the same items again.
    g.skippedCount += skipped;
    if (a.skippedCount)
        *a.skippedCount = 0;

    logFolderCount("messages out of date range", path, growth.messages);
    logFolderCount("calendar entries out of date range", path, growth.calendar);
    logFolderCount("task entries out of date range", path, growth.tasks);
    logFolderCount("Duplicates skipped", path, folderDuplicates);
    logFolderCount("Items failed", path, outcomes.folderRefused);
    return result;
}

int closeWrite(EngineJob &job, int folderType) {
    LoaderState &loader = job.loader;
    // Mirrors the conditions under which initWrite opens nothing. A missing writer is not logged
    // again here.
    if (job.switches.api || !loader.writer.loaded())
        return 0;
    return loader.writerEntries.closeWrite(folderType);
}

int closeRead(EngineJob &job, int reserved) {
    LoaderState &loader = job.loader;
    // Gives 0 without a log line, whereas initRead answers 1 and logs the missing reader.
    if (!loader.reader.loaded())
        return 0;
    return loader.readerEntries.closeRead(reserved);
}

} // namespace qp::engine
