// One data type of a job through the engine's exports.
#include "tests/conformance/job_driver.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "qp/com_flow.h"
#include "qp/com_loader.h"
#include "qp/message_record.h"

namespace qp::conformance {

namespace {

// The callbacks are plain functions: they find the run through these.
DataTypeOutcome *currentRun = nullptr;
// Non-null only while convert works on a folder. That is how collectStatus tells item reports from
// texts that arrive during logon or logoff.
FolderOutcome *currentFolder = nullptr;
// The record of the latest item report, not owned here. convert reads it once com_ConvertFolder
// has returned.
MessageRecord *engineRecord = nullptr;

// Appends in the order of the calls, and runDataType later uses the position in this list as the
// folder number. A text without a tag becomes the path as a whole and leaves itemCount and
// folderType at -1.
void collectFolder(char *text) {
    FolderOutcome folder;
    folder.text = text ? text : "";
    if (!parseFolderText(folder.text, folder.path, folder.itemCount, folder.folderType))
        folder.path = folder.text;
    currentRun->folders.push_back(folder);
}

int collectStatus(MessageRecord *record, char *text, int reason, int *, int *, int *) {
    std::string said = text ? text : "";
    // An item report has a record, no text (null counts as empty) and a folder in work. Anything
    // else is kept as a plain text, or dropped when logonOnce is called outside runDataType and
    // currentRun is null.
    if (record && said.empty() && currentFolder) {
        engineRecord = record;
        currentFolder->reports.push_back(
            {reason, record->Fields.ObjectType, std::string(record::text(record->Fields.Subject))});
    } else if (currentRun) {
        currentRun->otherStatusTexts.push_back(said);
    }
    return 0;
}

// A text buffer of the size the runner gives every logon text.
struct LogonBuffers {
    explicit LogonBuffers(const LogonText &text) {
        fill(user, text.user);
        fill(password, text.password);
        fill(database, text.database);
        fill(misc, text.misc);
        fill(tag, text.tag);
    }
    // Cuts a text to 1023 characters and ends it with a null, so longer logon texts arrive
    // shortened.
    static void fill(char (&buffer)[1024], const std::string &text) {
        std::snprintf(buffer, sizeof buffer, "%s", text.c_str());
    }
    char user[1024], password[1024], database[1024], misc[1024], tag[1024];
    char reserved1[256] = "", reserved2[256] = "", reserved3[256] = "", reserved4[256] = "", reserved6[256] = "";
    char logonInfo[1024] = "";
    int reserved5 = 0;
};

// The runner's logon of one side: a probe with empty texts, then, when the
// probe asks for it, the real call.
void logOn(bool reader, const LogonText &text, int &probe, int &real) {
    probe = logonOnce(reader, LogonText{"", "", "", "", text.tag, text.adrType}, 0);
    // Only a positive probe leads to the real call. A probe of 0 already counts as logged on and a
    // negative one as failed, so either is taken over as the result.
    real = probe <= 0 ? probe : logonOnce(reader, text, 1);
}

std::vector<std::string> partFilesIn(const std::string &folder) {
    std::vector<std::string> names;
    std::error_code error;
    // With the error code, a folder that cannot be opened gives an empty list instead of an
    // exception.
    for (const auto &entry : std::filesystem::directory_iterator(folder, error)) {
        std::string name = entry.path().filename().string();
        if (name.rfind("PRT", 0) == 0)
            names.push_back(name);
    }
    return names;
}

// The result of com_InitWrite is recorded but not checked: conversion and com_CloseWrite follow in
// any case.
void convert(const DataTypeRun &run, int number, FolderOutcome &folder) {
    currentFolder = &folder;
    engineRecord = nullptr;
    char path[FlowFolderPathSize] = "";
    (void)com_GetTrueFolder(number, path);
    // The engine gets a writable copy, so folder.path keeps what the reader reported.
    std::string name = folder.path;
    folder.initWrite = com_InitWrite(name.data(), 0, folder.folderType < 0 ? 0 : folder.folderType);
    char writeText[8] = "", filterText[8] = "";
    std::string work = run.workDir;
    // A fresh copy per folder: each one starts from the same count, whatever the engine does to it
    // through the pointer.
    int skipped = run.skippedPerFolder;
    folder.result = com_ConvertFolder(number, writeText, filterText, 0, 0, run.maxAttachSize, run.maxDList, 0,
                                      work.data(), &folder.itemsOut, &folder.attachmentsOut, collectStatus, &skipped);
    // Looks at the last reported record only. Without an item report, recordsFreed keeps its
    // initial true.
    if (engineRecord) {
        const ItemFields &fields = engineRecord->Fields;
        folder.recordsFreed = fields.PartCount == 0 && fields.RecipientCount == 0 && fields.BreakoutCount == 0;
    }
    // Listed before com_CloseWrite, so the list shows what the conversion itself left behind.
    folder.leftInWorkFolder = partFilesIn(run.workDir);
    folder.closeWrite = com_CloseWrite(folder.folderType < 0 ? 0 : folder.folderType);
    currentFolder = nullptr;
}

} // namespace

std::vector<int> reasonsOf(const FolderOutcome &folder) {
    std::vector<int> reasons;
    for (const auto &report : folder.reports)
        reasons.push_back(report.reason);
    return reasons;
}

int logonOnce(bool reader, const LogonText &text, int param) {
    LogonBuffers given(text);
    return com_Logon(reader ? 1 : 0, given.user, given.password, given.database, given.misc, given.reserved1,
                     given.reserved2, given.reserved3, given.reserved4, &given.reserved5, given.reserved6,
                     given.logonInfo, 0, param, text.adrType, given.tag, collectStatus);
}

bool parseFolderText(const std::string &text, std::string &path, int &itemCount, int &folderType) {
    // The last cut counts, so a path may contain the same characters itself.
    std::size_t cut = text.rfind(FolderTagCut);
    if (cut == std::string::npos)
        return false;
    int count = 0, type = 0, used = 0;
    std::string tag = text.substr(cut);
    // sscanf returns 2 even when the closing brace is missing, but then %n is not reached and used
    // stays 0. For the tag " {QP:12:FCLASS:3}" used is 17, its full length; one more character
    // after the brace makes the size 18 and the text is refused.
    if (std::sscanf(tag.c_str(), " {QP:%d:FCLASS:%d}%n", &count, &type, &used) != 2 ||
        static_cast<std::size_t>(used) != tag.size())
        return false;
    // The outputs are set only here, so a refused text leaves the caller's values alone.
    path = text.substr(0, cut);
    itemCount = count;
    folderType = type;
    return true;
}

DataTypeOutcome runDataType(const DataTypeRun &run) {
    DataTypeOutcome outcome;
    // The callbacks write into this local outcome through the global pointer, so only one run can
    // be active at a time.
    currentRun = &outcome;
    outcome.load = com_LoadLibraries(run.source, run.target);
    if (outcome.load == 0) {
        if (run.targetFirst)
            logOn(false, run.targetLogon, outcome.targetProbe, outcome.targetLogon);
        // The second side is tried only after the first answered 0; a side never tried keeps -1
        // and so fails the check below.
        if (!run.targetFirst || outcome.targetLogon == 0)
            logOn(true, run.sourceLogon, outcome.sourceProbe, outcome.sourceLogon);
        if (!run.targetFirst && outcome.sourceLogon == 0)
            logOn(false, run.targetLogon, outcome.targetProbe, outcome.targetLogon);
    }
    if (outcome.sourceLogon == 0 && outcome.targetLogon == 0) {
        LogonBuffers source(run.sourceLogon);
        (void)com_GetFolderNames(source.database, collectFolder);
        char reserved[3][8] = {"", "", ""};
        outcome.initRead = com_InitRead(reserved[0], reserved[1], reserved[2], 0);
        // The index is the engine's folder number, so skipped folders still count: if only the
        // third matches, convert gets 2.
        for (std::size_t i = 0; i < outcome.folders.size(); ++i) {
            if (run.folderType >= 0 && outcome.folders[i].folderType != run.folderType)
                continue;
            convert(run, static_cast<int>(i), outcome.folders[i]);
            if (run.stopAfterAbortedFolder && outcome.folders[i].result == ConvertFolderAborted)
                break;
        }
        outcome.closeRead = com_CloseRead(0);
        outcome.logoff = com_Logoff(run.targetFirst ? 1 : 0);
    }
    // Reached on every path, even after a failed load, whereas closing and logoff need both
    // logons.
    com_Terminate();
    currentRun = nullptr;
    return outcome;
}

} // namespace qp::conformance
