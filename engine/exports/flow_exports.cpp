// Engine exports of the job flow: thin shims over job_logon,
// folder_conversion, job_finish and folder_delimiters.
#include <string_view>

#include "base/text_buffer.h"
#include "engine/exports/export_guard.h"
#include "engine/job/engine_job.h"
#include "engine/job/folder_conversion.h"
#include "engine/job/job_finish.h"
#include "engine/job/job_logon.h"
#include "engine/loader/connector_loader.h"
#include "engine/utilities/folder_delimiters.h"
#include "platform/clock.h"
#include "platform/filetime.h"
#include "qp/com_flow.h"

using namespace qp::engine;

// Exposes the steps of a conversion job as C functions. The job steps share the state returned by
// currentJob(), so what one call stores there is what a later call finds. Each body runs inside
// runGuarded, which turns a throw into the failure value written beside the export's name:
// LogonNoConnection for the logon, 1 for com_InitRead, com_GetTrueFolder and com_InitWrite, and 0
// elsewhere. The two path converters at the end need no job and rewrite the caller's text in
// place.
QP_EXTERN_C int com_Logon(int readflag, char *UserId, char *Password, char *Database, char *Misc, char *Reserved1,
                          char *Reserved2, char *Reserved3, char *Reserved4, int *Reserved5, char *Reserved6,
                          char *LogonInfo, int CheckValue, int Param, int AdrType, char *Tag,
                          StatusCallback statusCallback) {
    return runGuarded("com_Logon", static_cast<int>(LogonNoConnection), [&] {
        // The values are matched to the fields of LogonArguments by position. Many neighbours are
        // plain char pointers, so two swapped entries would still compile and only go wrong at run
        // time.
        LogonArguments arguments{UserId,    Password,  Database,  Misc,          Reserved1, Reserved2,
                                 Reserved3, Reserved4, Reserved5, Reserved6,     LogonInfo, CheckValue,
                                 Param,     AdrType,   Tag,       statusCallback};
        return logon(currentJob(), readflag != 0, arguments);
    });
}

QP_EXTERN_C int com_GetFolderNames(char *Database, FolderNameCallback folderNameCallback) {
    return runGuarded("com_GetFolderNames", 0,
                      [&] { return getFolderNames(currentJob(), Database, folderNameCallback); });
}

QP_EXTERN_C int com_InitRead(char *Reserved1, char *Reserved2, char *Reserved3, int Reserved4) {
    // The failure value is 1 here but 0 in com_ConvertFolder and the closing calls, so it must not
    // be copied blindly from one shim to another.
    return runGuarded("com_InitRead", 1,
                      [&] { return initRead(currentJob(), Reserved1, Reserved2, Reserved3, Reserved4); });
}

QP_EXTERN_C int com_GetTrueFolder(int FolderNumber, char *Path) {
    return runGuarded("com_GetTrueFolder", 1, [&] { return getTrueFolder(currentJob(), FolderNumber, Path); });
}

QP_EXTERN_C int com_InitWrite(char *FolderName, int storenum, int FolderType) {
    return runGuarded("com_InitWrite", 1, [&] { return initWrite(currentJob(), FolderName, storenum, FolderType); });
}

QP_EXTERN_C int com_ConvertFolder(int FolderNumber, char *WriteText, char *FilterText, int Reserved1, int Reserved2,
                                  int MaxAttachSize, int MaxDList, int Reserved3, char *WorkDir, int *ItemsOut,
                                  int *AttachmentsOut, StatusCallback statusCallback, int *SkippedCount) {
    // The guard supplies the return value alone: after a throw, the counters behind the output
    // pointers hold whatever had been stored in them by then.
    return runGuarded("com_ConvertFolder", 0, [&] {
        // Also matched by position, with runs of int and int pointer arguments that the compiler
        // cannot tell apart.
        ConvertFolderArguments arguments{FolderNumber,   WriteText,      FilterText,  Reserved1, Reserved2,
                                         MaxAttachSize,  MaxDList,       Reserved3,   WorkDir,   ItemsOut,
                                         AttachmentsOut, statusCallback, SkippedCount};
        return convertFolder(currentJob(), arguments);
    });
}

QP_EXTERN_C int com_CloseWrite(int FolderType) {
    return runGuarded("com_CloseWrite", 0, [&] { return closeWrite(currentJob(), FolderType); });
}

QP_EXTERN_C int com_CloseRead(int Reserved) {
    return runGuarded("com_CloseRead", 0, [&] { return closeRead(currentJob(), Reserved); });
}

QP_EXTERN_C int com_Logoff(int reverse) {
    return runGuarded("com_Logoff", 0, [&] { return logoff(currentJob(), reverse != 0); });
}

QP_EXTERN_C int com_FinishJob(void) {
    return runGuarded("com_FinishJob", 0, [&] {
        // The finishing time is read here and passed in as Unix seconds. The export returns 0
        // whether finishJob completes or throws, so a failure shows only in the log and the
        // extended error.
        finishJob(currentJob(), qp::platform::unixSecondsFromTicks(qp::platform::clock().nowTicks()));
        return 0;
    });
}

QP_EXTERN_C int com_DelimToSlash(char *path) {
    return runGuarded("com_DelimToSlash", 0, [&] {
        // A null path is left alone. The result goes back into the same buffer with
        // FlowDelimitedPathSize as its limit, so the caller must provide that many bytes, however
        // short the text is.
        if (path)
            (void)qp::copyToBuffer(path, FlowDelimitedPathSize, delimToSlash(path));
        return 0;
    });
}

QP_EXTERN_C int com_SlashToDelim(char *path) {
    return runGuarded("com_SlashToDelim", 0, [&] {
        // The same buffer rule holds as in com_DelimToSlash: the limit is the fixed size, not the
        // length of the text passed in.
        if (path)
            (void)qp::copyToBuffer(path, FlowDelimitedPathSize, slashToDelim(path));
        return 0;
    });
}
