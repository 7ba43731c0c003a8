// Engine exports of connector loading: thin shims over connector_loader
// and client_checks.
#include "engine/exports/export_guard.h"
#include "engine/job/engine_job.h"
#include "engine/loader/client_checks.h"
#include "engine/loader/connector_loader.h"
#include "platform/registry_store.h"
#include "qp/com_loader.h"

using namespace qp::engine;

// Passes calls about connectors and clients on to the loader, together with the parts of the
// current job they need. A throw gives 1 from com_LoadLibraries, com_GetLogonParameters and the
// last two exports, but 0 from com_TestFile and com_Terminate. UpdateRegPath is the one export
// here that uses no job state and works on the platform registry.
QP_EXTERN_C int com_LoadLibraries(int ConvertFrom, int ConvertTo) {
    return runGuarded("com_LoadLibraries", 1, [&] { return loadLibraries(currentJob(), ConvertFrom, ConvertTo); });
}

QP_EXTERN_C int com_TestFile(char *Path, char *Dir, int readflag) {
    return runGuarded("com_TestFile", 0, [&] { return testFile(currentJob().loader, Path, Dir, readflag != 0); });
}

QP_EXTERN_C int com_GetLogonParameters(int SystemNumber, int DataType, int AdrType, char *Tag, char *UserLabel,
                                       char *PasswordLabel, char *DatabaseLabel, char *MiscLabel, char *CheckLabel,
                                       char *DefaultUser, char *DefaultPassword, char *DefaultDatabase,
                                       char *DefaultMisc, char *BrowseFilter, int *BrowseFlag, char *SwitchList) {
    return runGuarded("com_GetLogonParameters", 1, [&] {
        // The fields are filled by position, and nearly all are char pointers, so a swapped pair
        // would compile unnoticed. SystemNumber is not among them and travels as a separate
        // argument.
        LogonParameterArguments arguments{DataType,        AdrType,     Tag,          UserLabel,   PasswordLabel,
                                          DatabaseLabel,   MiscLabel,   CheckLabel,   DefaultUser, DefaultPassword,
                                          DefaultDatabase, DefaultMisc, BrowseFilter, BrowseFlag,  SwitchList};
        return getLogonParameters(currentJob(), SystemNumber, arguments);
    });
}

QP_EXTERN_C int com_Terminate(void) {
    return runGuarded("com_Terminate", 0, [&] { return terminateLibraries(currentJob()); });
}

QP_EXTERN_C int Check_Notes_Version(void) {
    return runGuarded("Check_Notes_Version", 1, [&] {
        EngineJob &job = currentJob();
        // The context is made afresh from the switches and globals on each call, so changes made
        // to them since the last check are taken into account.
        return checkNotesVersion(job.loader.table, clientCheckContext(job.switches, job.globals));
    });
}

QP_EXTERN_C int UpdateRegPath(void) {
    return runGuarded("UpdateRegPath", 1, [&] { return updateRegistryPath(qp::platform::registry()); });
}
