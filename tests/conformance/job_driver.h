// Drives one data type of a job through the shared engine the way the
// runner does: load the two connectors, log on to both sides (a probe, then
// the real call), list the folders, convert each folder (target folder
// opened and closed around it), close reading, log off, unload. Everything
// the engine and the connectors answered is kept for the test to look at,
// with what the per-item StatusCallback reported and whether each item's
// record came back freed.
//
// A job must have been started (test::EngineJob) before run().
#pragma once

#include <string>
#include <vector>

namespace qp::conformance {

// One side's logon texts.
struct LogonText {
    std::string user;
    std::string password;
    std::string database;
    std::string misc;
    std::string tag = "TEST";
    int adrType = 0;
};

struct DataTypeRun {
    int source = -1; // reader's row
    int target = -1; // writer's row
    LogonText sourceLogon, targetLogon;
    std::string workDir;                // ends in "/"
    bool targetFirst = false;           // log on to the target first, log off in reverse
    bool stopAfterAbortedFolder = true; // convert no more folders after a 99, as the runner does
    int skippedPerFolder = 0;           // *SkippedCount handed to each com_ConvertFolder
    int maxAttachSize = 0;              // MaxAttachSize handed to each com_ConvertFolder (thousands of bytes)
    int maxDList = 0;                   // MaxDList handed to each com_ConvertFolder (the runner's default is 5000)
    int folderType = -1;                // convert only folders of this class, as a runner's data type does; -1 all
};

// What the StatusCallback heard about one item.
struct ItemReport {
    int reason = -1;
    int objectType = -1;
    std::string subject;
};

struct FolderOutcome {
    std::string text;    // as the reader reported it
    std::string path;    // the text before " {QP:"
    int itemCount = -1;  // from the tag; -1 when the text has none
    int folderType = -1; // from the tag
    int initWrite = -1;
    int result = -1; // com_ConvertFolder
    int itemsOut = -1;
    int attachmentsOut = -1;
    int closeWrite = -1;
    std::vector<ItemReport> reports;
    bool recordsFreed = true;                  // the record held no sub-records after the folder
    std::vector<std::string> leftInWorkFolder; // part files still there afterwards
};

struct DataTypeOutcome {
    int load = -1;
    int sourceProbe = -1, sourceLogon = -1;
    int targetProbe = -1, targetLogon = -1;
    int initRead = -1;
    std::vector<FolderOutcome> folders; // every folder listed; unconverted ones keep result -1
    int closeRead = -1;
    int logoff = -1;
    std::vector<std::string> otherStatusTexts; // StatusCallback texts other than per-item reports
};

// The reasons reported for a folder's items, in order.
std::vector<int> reasonsOf(const FolderOutcome &folder);

// One com_Logon call of the reader (`reader`) or the writer with the texts
// and `param` (0 probe, 1 real call); the loaded connectors stay loaded.
int logonOnce(bool reader, const LogonText &text, int param);

// Runs the data type; the logons stop the run when they fail (the later
// steps keep -1).
DataTypeOutcome runDataType(const DataTypeRun &run);

// The parts of a folder text "path {QP:count:FCLASS:class}"; false when the
// text does not end in such a tag.
bool parseFolderText(const std::string &text, std::string &path, int &itemCount, int &folderType);

} // namespace qp::conformance
