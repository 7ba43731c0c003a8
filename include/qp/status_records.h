/* The runner's progress records, as whoever watches a job reads them.
 *
 * JobStatusRecord (660 bytes): qpcmd appends one whole record to the job's
 * status file "<job folder><job number>.status" at every progress step; the
 * file is only ever appended to, so a reader takes it 660 bytes at a time
 * and the last complete record is the job's latest state.
 *
 * MonitorStatusRecord (564 bytes): in monitor mode (/QPMM) qpcmd sends one
 * datagram of this record to the console's monitor socket instead of
 * writing the status file.
 *
 * Both are little-endian with no padding beyond the reserved words shown;
 * integers are 32-bit two's complement, DataRate an IEEE single, texts
 * NUL-terminated 8-bit strings whose unused bytes are zero, WriteTime a
 * FILETIME (100-ns ticks since 1601-01-01 UTC). The structs below are the
 * layout, checked at compile time; the runner writes the bytes field by
 * field (runner/status_records.h), so no reader depends on a struct copy.
 * docs/formats/status-records.md describes every field. */
#ifndef QP_STATUS_RECORDS_H
#define QP_STATUS_RECORDS_H

#include <stdint.h>

#include "qp/time_types.h"

#define QP_JOB_STATUS_RECORD_SIZE 660
#define QP_MONITOR_STATUS_RECORD_SIZE 564
/* Sizes of the text fields (each holds at most one byte less). */
#define QP_STATUS_FOLDER_TEXT 256
#define QP_STATUS_SOURCE_TEXT 256
#define QP_STATUS_HOST_TEXT 64

/* What the runner is doing (JobStatusRecord.ActionCode). */
enum StatusAction {
    StatusActionConvertEmail = 0,
    StatusActionConvertContacts = 1,
    StatusActionConvertCalendar = 2,
    StatusActionConvertTasks = 3,
    StatusActionDriveFiles = 4,       /* the file-sync program runs (drive files) */
    StatusActionSharedDrives = 5,     /* the file-sync program runs (shared drives) */
    StatusActionListFolders = 6,      /* listing the source folders */
    StatusActionEmailSourceLogon = 7, /* 7, 9, 11, 13: source logon of email, contacts, */
    StatusActionEmailTargetLogon = 8, /*   calendar, tasks; 8, 10, 12, 14 their targets */
    StatusActionContactsSourceLogon = 9,
    StatusActionContactsTargetLogon = 10,
    StatusActionCalendarSourceLogon = 11,
    StatusActionCalendarTargetLogon = 12,
    StatusActionTasksSourceLogon = 13,
    StatusActionTasksTargetLogon = 14,
    StatusActionFileTransfer = 20, /* a file transfer of the engine is under way */
    StatusActionDriveFinished = 21 /* a drive migration has finished */
};

/* JobStatusRecord.CompletionCode besides the job's final failure code
 * (1 error, 2 completed, 3 and 4 source or target logon failed, 6
 * terminated on request). */
enum StatusCompletion {
    StatusRunning = 0,
    StatusDataTypeDone = 6, /* end of a connector data type */
    StatusDriveDone = 7,    /* a drive migration has finished */
    StatusDriveRunning = 8  /* the file-sync program runs */
};

typedef struct JobStatusRecord {
    char FolderText[QP_STATUS_FOLDER_TEXT]; /*   0 current source folder path */
    int32_t TotalFolders;                   /* 256 folders selected so far in the job */
    int32_t FolderCount;                    /* 260 folders processed so far */
    int32_t MailboxMessageCount;            /* 264 items expected */
    int32_t MessageCount;                   /* 268 items written */
    int32_t AttachmentCount;                /* 272 attachments of written items */
    int32_t ProcessId;                      /* 276 the runner's process id */
    int32_t SkippedCount;                   /* 280 items neither written, duplicate nor out
                                                    of range; the engine takes it per folder */
    int32_t DuplicateCount;                 /* 284 duplicates */
    int32_t OutOfRangeCount;                /* 288 outside the date range or filtered */
    float DataRate;                         /* 292 megabytes per hour */
    int32_t ActionCode;                     /* 296 StatusAction */
    int32_t ElapsedSeconds;                 /* 300 seconds since the runner started */
    int32_t CompletionCode;                 /* 304 StatusCompletion or the final failure code */
    int32_t FatalFlags;                     /* 308 bit 0 errors, bit 1 warnings; +2 aborted */
    int32_t Reserved312;                    /* 312 always 0 */
    int32_t TotalKB;                        /* 316 kilobytes moved in the job */
    int32_t JobNumber;                      /* 320 the /JOBNO number */
    int32_t CpuPercent;                     /* 324 processor load of the machine */
    char HostText[QP_STATUS_HOST_TEXT];     /* 328 the /IP text */
    FILETIME WriteTime;                     /* 392 UTC time of this write */
    unsigned char Reserved400[4];           /* 400 always 0 */
    char SourceText[QP_STATUS_SOURCE_TEXT]; /* 404 source database and user */
} JobStatusRecord;

typedef struct MonitorStatusRecord {
    int32_t CompletionCode;                 /*   0 */
    char SourceText[QP_STATUS_SOURCE_TEXT]; /*   4 */
    char FolderText[QP_STATUS_FOLDER_TEXT]; /* 260 */
    int32_t ActionCode;                     /* 516 */
    int32_t TotalFolders;                   /* 520 */
    int32_t FolderCount;                    /* 524 */
    int32_t MailboxMessageCount;            /* 528 */
    int32_t MessageCount;                   /* 532 */
    int32_t AttachmentCount;                /* 536 */
    int32_t SkippedCount;                   /* 540 */
    int32_t SkippedCount2;                  /* 544 SkippedCount again */
    float DataRate;                         /* 548 */
    int32_t ElapsedSeconds;                 /* 552 */
    int32_t ProcessId;                      /* 556 */
    int32_t FatalFlags;                     /* 560 */
} MonitorStatusRecord;

#ifdef __cplusplus

#include <cstddef>

static_assert(sizeof(float) == 4, "DataRate is an IEEE single");
static_assert(sizeof(JobStatusRecord) == QP_JOB_STATUS_RECORD_SIZE, "JobStatusRecord is 660 bytes");
static_assert(sizeof(MonitorStatusRecord) == QP_MONITOR_STATUS_RECORD_SIZE, "MonitorStatusRecord is 564 bytes");

#define QP_STATUS_AT(field, offset)                                                                                    \
    static_assert(offsetof(JobStatusRecord, field) == (offset), "JobStatusRecord." #field " at " #offset)
QP_STATUS_AT(FolderText, 0);
QP_STATUS_AT(TotalFolders, 256);
QP_STATUS_AT(FolderCount, 260);
QP_STATUS_AT(MailboxMessageCount, 264);
QP_STATUS_AT(MessageCount, 268);
QP_STATUS_AT(AttachmentCount, 272);
QP_STATUS_AT(ProcessId, 276);
QP_STATUS_AT(SkippedCount, 280);
QP_STATUS_AT(DuplicateCount, 284);
QP_STATUS_AT(OutOfRangeCount, 288);
QP_STATUS_AT(DataRate, 292);
QP_STATUS_AT(ActionCode, 296);
QP_STATUS_AT(ElapsedSeconds, 300);
QP_STATUS_AT(CompletionCode, 304);
QP_STATUS_AT(FatalFlags, 308);
QP_STATUS_AT(Reserved312, 312);
QP_STATUS_AT(TotalKB, 316);
QP_STATUS_AT(JobNumber, 320);
QP_STATUS_AT(CpuPercent, 324);
QP_STATUS_AT(HostText, 328);
QP_STATUS_AT(WriteTime, 392);
QP_STATUS_AT(Reserved400, 400);
QP_STATUS_AT(SourceText, 404);
#undef QP_STATUS_AT

#define QP_MONITOR_AT(field, offset)                                                                                   \
    static_assert(offsetof(MonitorStatusRecord, field) == (offset), "MonitorStatusRecord." #field " at " #offset)
QP_MONITOR_AT(CompletionCode, 0);
QP_MONITOR_AT(SourceText, 4);
QP_MONITOR_AT(FolderText, 260);
QP_MONITOR_AT(ActionCode, 516);
QP_MONITOR_AT(TotalFolders, 520);
QP_MONITOR_AT(FolderCount, 524);
QP_MONITOR_AT(MailboxMessageCount, 528);
QP_MONITOR_AT(MessageCount, 532);
QP_MONITOR_AT(AttachmentCount, 536);
QP_MONITOR_AT(SkippedCount, 540);
QP_MONITOR_AT(SkippedCount2, 544);
QP_MONITOR_AT(DataRate, 548);
QP_MONITOR_AT(ElapsedSeconds, 552);
QP_MONITOR_AT(ProcessId, 556);
QP_MONITOR_AT(FatalFlags, 560);
#undef QP_MONITOR_AT

#endif /* __cplusplus */

#endif
