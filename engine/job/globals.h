// The engine's job-wide values: the folders of the job, the time-zone
// values, the system numbers, the counts the job reports at its end, and the
// texts the runner and the connectors hand to the engine. They are read and
// set through the numbered global slots (com_GetGlobal, com_SetGlobal) and
// by the engine's services directly.
#pragma once

#include <cstdint>
#include <string>

namespace qp::engine {

struct EngineGlobals {
    std::string exeDir;    // slot 1: program folder, ends in "/"
    std::string systemDir; // slot 10: data folder of the installation, ends in "/"
    std::string workDir;   // slot 6: work folder, ends in "/"
    // The job log folder and name live in the log settings (job_log.h).

    int timeZoneBias = 0;     // minutes, UTC = local standard + bias (JobBias)
    int daylightBias = 0;     // minutes added in daylight time (JobDaylightBias)
    std::string timeZoneCity; // slot 8: "America/Los_Angeles"
    unsigned locale = 0;      // the system default locale number (low 16 bits)

    int convertFrom = 0; // slot 4: reader's system number
    int convertTo = 0;   // slot 5: writer's system number

    std::string proxy;     // slot 7: proxy setting text, unscrambled
    std::string detachDir; // slot 14: current detach folder
    bool invalidDetachDir = false;
    long maxMessageSize = 0;             // slot 15: bytes
    std::string targetDir;               // slot 16: output folder of a file-store target
    int vaultMode = 0;                   // slot 17
    std::string sourceAddress;           // slot 18
    std::string targetAddress;           // slot 19
    int translationDebug = 0;            // slot 21
    float totalKB = 0;                   // slot 26
    std::string sourceDescription;       // slot 27
    std::string targetDescription;       // slot 28
    std::string userName;                // slot 29
    unsigned long fileKBTransferred = 0; // slot 30
    int failedCount = 0;                 // slot 13 set
    int skippedCount = 0;                // com_Reconfigure kind 8
    int messageTextConversion = 0;       // com_Reconfigure kind 3

    // The job's report totals, reported and cleared by com_FinishJob.
    int preparedItemCount = 0; // items through the attachment preparation
    int objectCounts[6] = {};  // items per ObjectType 0..5; slot 25 sets kind 5
    int attachmentCount = 0;   // their attachments
    int convertedFolders = 0;  // folders converted while the report was on

    // Items outside the date range this job (mail, calendar, tasks).
    int messagesOutOfRange = 0;
    int calendarOutOfRange = 0;
    int tasksOutOfRange = 0;

    // Set by job start.
    std::int64_t jobStartTime = 0;   // seconds since 1970, for the job's elapsed time
    std::string jobStartText;        // "Tue Mar  5 09:07:03 2024", local time
    std::string metadataPath;        // log folder + "metadata.csv"
    std::string detachNotice;        // up to 1000 bytes of the detach notice template
    bool detachNoticeIsHtml = false; // the notice came from "DetachText.htm"

    int forensic = 0; // never set: com_IsForensic gives 0
};

} // namespace qp::engine
