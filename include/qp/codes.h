/* Codes and constants that cross the boundary between the runner, the
 * engine and the connectors. The numbers are part of the contract: stored
 * status records, peers and every connector rely on them. */
#ifndef QP_CODES_H
#define QP_CODES_H

/* Result of a connector's Logon. After a probe call (Param 0) the value 1
 * means "go on with the real call"; after a real call it means the user name
 * is not valid. A negative value: the connector's client runtime cannot start. */
enum LogonResult {
    LogonOk = 0,
    LogonContinue = 1, /* after a probe call */
    LogonBadUser = 1,  /* after a real call */
    LogonBadPassword = 2,
    LogonBadDatabase = 3, /* database, file or directory not valid */
    LogonNoConnection = 4 /* no connection, or logon refused */
};

/* Result of a writer's WriteMsg. Any value other than the two below means the
 * item was written. */
enum WriteMsgResult {
    WriteMsgWritten = 0,
    WriteMsgItemFailed = 1234, /* the reader reports the item and goes on */
    WriteMsgStopFolder = 1235  /* fatal condition of the target: stop the folder */
};

/* What happened to an item, reported through the StatusCallback. The runner
 * counts every reason but 0, 1 and 2 as skipped. */
enum StatusReason {
    StatusWritten = 0,
    StatusDuplicate = 1,
    StatusOutOfDateRange = 2,
    StatusSkippedSubject = 4,
    StatusSkippedDeleted = 5,
    StatusNotWritten = 6
};

/* Result of a reader's ConvertFolder when it stopped after a 1235. */
enum { ConvertFolderAborted = 99 };

/* Kind of the item carried by the message record. */
enum ObjectType {
    ObjectMail = 0,
    ObjectContact = 1,
    ObjectCalendar = 2,
    ObjectTask = 3,
    ObjectNoop = 7 /* keep-alive item: every writer returns 0 and touches nothing */
};

/* Folder class in folder lists, InitWrite and CloseWrite. */
enum FolderType { FolderMail = 0, FolderContacts = 1, FolderCalendar = 2, FolderTasks = 3 };

/* The job's data-type sections, source and target of each. */
enum DataType {
    DataTypeEmailSource = 0,
    DataTypeEmailTarget = 1,
    DataTypeAddressSource = 2,
    DataTypeAddressTarget = 3,
    DataTypeCalendarSource = 4,
    DataTypeCalendarTarget = 5,
    DataTypeTaskSource = 6,
    DataTypeTaskTarget = 7,
    DataTypeFileSource = 8,
    DataTypeFileTarget = 9,
    DataTypeRulesSource = 10,
    DataTypeRulesTarget = 11
};

/* The most items that ConvertFolder passes to WriteMsgProc from one folder
 * (last argument of InitRead). */
enum { ItemLimit = 999999 };

/* The tag every reader appends to each folder name it reports: the folder
 * path (levels joined by "^"), a blank, then the item count (0 when unknown)
 * and the FolderType. The runner cuts the text at FolderTagCut. */
#define FolderTagFormat "%s {QP:%d:FCLASS:%d}"
#define FolderTagCut " {QP:"
/* Separator of folder levels inside connectors (not a file path). */
#define FolderPathSeparator '^'

/* Number of rows of the engine's system table (system numbers 0..57). */
enum { SystemTableRows = 58 };

#endif
