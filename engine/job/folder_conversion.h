// Converting the folders of a data type: listing the reader's folders,
// opening and closing reading, and for each folder opening the target
// folder, running the reader's ConvertFolder with the writer's WriteMsg,
// and closing the target folder; with the engine's work around these calls
// (the target folder's name, the sent-items folder, the folder's report
// line, its out-of-range and duplicate counts).
#pragma once

#include <string>

#include "engine/loader/connector_loader.h"
#include "qp/connector.h"

namespace qp::engine {

// Longest target folder name handed to the writer.
inline constexpr std::size_t kMaxTargetFolderName = 2119;

struct FolderFlowState {
    int blankFolderCounter = 1;      // number of the next "Blank Folder %d"
    std::string targetFolder;        // the current folder's name at the target
    std::string targetFolderSlashed; // the same with "/" between levels, for the attachment metadata
    // The StatusCallback of the last com_ConvertFolder, through which the
    // engine's own transfers report their progress.
    StatusCallback statusCallback = nullptr;
};

struct EngineJob;

// `com_GetFolderNames`: the reader's GetFolderNames with both arguments.
// Returns 0.
int getFolderNames(EngineJob &job, char *database, FolderNameCallback callback);

// `com_InitRead`: the reader's InitRead with the engine's record, the
// reserved values and ItemLimit. Returns the reader's result.
int initRead(EngineJob &job, char *reserved1, char *reserved2, char *reserved3, int reserved4);

// `com_GetTrueFolder`: the reader's path of the folder into `path`
// (512 bytes). Returns the reader's result.
int getTrueFolder(EngineJob &job, int folderNumber, char *path);

// `com_InitWrite`: settles the target folder's name (blank folders
// numbered, /D76's one folder), notes the sent-items folder for /D155 and
// opens it through the writer. Returns the writer's result, 0 under /API.
int initWrite(EngineJob &job, const char *folderName, int storeNumber, int folderType);

// The arguments of com_ConvertFolder.
struct ConvertFolderArguments {
    int folderNumber = 0;
    char *writeText = nullptr;
    char *filterText = nullptr;
    int reserved1 = 0;
    int reserved2 = 0;
    int maxAttachSize = 0;
    int maxDList = 0;
    int reserved3 = 0;
    char *workDir = nullptr;
    int *itemsOut = nullptr;
    int *attachmentsOut = nullptr;
    StatusCallback statusCallback = nullptr;
    int *skippedCount = nullptr;
};

// `com_ConvertFolder`: the reader's ConvertFolder, then the folder's report
// line and its "QP Info:" counts, and the caller's skipped items added to
// the job's. Returns the reader's result.
int convertFolder(EngineJob &job, const ConvertFolderArguments &arguments);

// `com_CloseWrite`: the writer's CloseWrite; 0 under /API.
int closeWrite(EngineJob &job, int folderType);

// `com_CloseRead`: the reader's CloseRead.
int closeRead(EngineJob &job, int reserved);

} // namespace qp::engine
