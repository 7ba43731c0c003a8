// The engine's job (`EngineJob`): every structure that lives for one job,
// in one object. A job start replaces it whole, so a second job in the same
// process starts with nothing the first left behind.
//
// The exported functions are the only code that fetches the current job
// (currentJob); everything inside the engine takes the parts it needs by
// reference, so a test can build an EngineJob of its own and hand it in.
#pragma once

#include <optional>

#include "engine/attachments/attachment_preparation.h"
#include "engine/checks/date_checks.h"
#include "engine/checks/duplicate_store.h"
#include "engine/checks/item_filter.h"
#include "engine/checks/subject_exclusion.h"
#include "engine/job/batch_data.h"
#include "engine/job/extended_error.h"
#include "engine/job/folder_conversion.h"
#include "engine/job/globals.h"
#include "engine/job/job_parameters.h"
#include "engine/job/switches.h"
#include "engine/job/write_outcomes.h"
#include "engine/loader/connector_loader.h"
#include "engine/log/job_log.h"
#include "engine/record/body_text.h"
#include "engine/record/message_record.h"
#include "engine/services/daylight_saving.h"
#include "engine/services/timezone_database.h"
#include "engine/translation/folder_map.h"
#include "engine/translation/translation_table.h"
#include "platform/timezone.h"

namespace qp::engine {

struct EngineJob {
    EngineSwitches switches = defaultSwitches();  // the settings made from the job's switches
    EngineGlobals globals;                        // folders, zone values, counts, slot texts
    JobParameterList parameters;                  // the "^"-separated parameter tokens
    LogState log;                                 // job log, summary log, report data file
    ExtendedError extendedError;                  // the last failure reason
    std::optional<platform::ZoneRules> localZone; // the machine's zone rules, taken once per job
    LoaderState loader;                           // system table and the loaded connectors
    RecordState records;                          // the message record lent to the connectors
    WriteOutcomes writeOutcomes;                  // what the writer answered
    FolderFlowState folderFlow;                   // the folder being converted
    DateCheckState dateChecks;                    // the logon's size total
    FilterState filter;                           // the item filter's notices
    DuplicateStore duplicates;                    // the duplicate store and its counts
    SkipSubjects skipSubjects;                    // /SKIPSUBS
    TranslationTable translation;                 // the translation table's rows
    ContactCalendarMap contactCalendarMap;        // /CCMAP
    BodyTextState bodyText;                       // header mode, sent-items folder
    PreparationState preparation;                 // the writer's current metadata folder
    BatchDataState batchData;                     // com_NextData's iteration
    DaylightState daylight;                       // the daylight tests' last answer
    TimeZoneDatabase timeZones;                   // the time-zone database
};

// The job the exported functions work on: the process's own, or the one a
// CurrentJobScope lent. Only the export shims call this.
EngineJob &currentJob();

// Lends `job` to the exported functions for the scope's life (tests, and a
// host that keeps jobs of its own); the one lent before comes back after.
class CurrentJobScope {
public:
    explicit CurrentJobScope(EngineJob &job);
    ~CurrentJobScope();
    CurrentJobScope(const CurrentJobScope &) = delete;
    CurrentJobScope &operator=(const CurrentJobScope &) = delete;

private:
    EngineJob *previous_;
};

} // namespace qp::engine
