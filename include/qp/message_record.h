/* The message record: the one structure through which every item (mail,
 * contact, calendar entry, task) travels from the reader connector to the
 * writer connector, with its sub-records and its part files.
 *
 * Layout. A MessageRecord is a table of 6,212 sub-record pointers (parts,
 * recipients, forwards, breakouts, in fixed slot ranges) followed directly by
 * ItemFields. Everything is byte-packed with no gaps: ItemFields begins
 * 49,696 bytes in (8-byte pointers), is 36,830 bytes long, and the record is
 * 86,526 bytes. ItemFields is also a file format (the Transport File stores
 * it byte for byte), so its offsets are fixed and checked at compile time
 * below. Integers and FILETIMEs are little-endian; a text field is a
 * NUL-terminated 8-bit string in the record's CodePage (UTF-8 when 65001)
 * whose unused bytes are zero; reserved stretches stay zero.
 *
 * Packed fields. Many integer and FILETIME fields are not aligned. Read and
 * write them by value, naming the member (n = f->PartCount;
 * f->PartCount = n + 1; FILETIME d = f->MessageDate), which the compiler
 * does safely for packed members. Never take their address or bind a
 * reference to them: a non-const reference is rejected by the build, but a
 * const one (a template taking const T&, std::max, a test assertion) is
 * silently bound to the unaligned field; C++ code hands such places
 * qp::record::get(f->PartCount), a plain copy. To give a field to a
 * function that writes through a pointer, copy it into a local and assign
 * it back. Texts are byte arrays and may be read in place; C++ code writes
 * them with qp::record::setText.
 *
 * Ownership.
 *  - The engine owns the job's one record and lends it to the reader, and
 *    through the reader to the writer, for one item at a time. A connector
 *    reads and fills it only inside its entry points while that item is in
 *    hand, and keeps no pointer into it or its sub-records after the item.
 *  - Sub-records are created only by the engine's allocators
 *    (com_AllocPart, com_AllocRecip, com_AllocBreakout, com_AllocForward,
 *    com_AllocSubMsg) and freed only by com_Deallocate and
 *    com_Deallocate_All; a connector never frees a slot or points one at
 *    memory of its own.
 *  - An allocator never changes a count: it puts a zeroed sub-record in the
 *    slot of the current count and returns 1 (0: the range is full or memory
 *    ran out). The caller fills it and then increments PartCount,
 *    RecipientCount, BreakoutCount or ForwardCount; without the increment
 *    the next allocation takes the slot again and the uncounted sub-record
 *    is lost.
 *  - Part files: the data of part i of a record lives in the work folder
 *    under PartFileNameFormat with the record's MessageNumber and i
 *    (qp::record::partFileName). Whoever adds the part writes the file;
 *    writers read it; com_Deallocate removes it (a writer that is done with
 *    the files may remove them sooner with com_RemovePartFiles, and the
 *    engine then leaves them be). A PartEmbedded part has no
 *    file: its content is the nested record in SubMessage. The files named
 *    in a breakout's BodyFile and SecondFile belong to the record likewise.
 *  - Nested records (embedded messages): add a PartEmbedded part, then call
 *    com_AllocSubMsg with its index; the nested record gets the next
 *    running MessageNumber of the item, so the part files of all records of
 *    one item differ. com_Deallocate frees one record's own sub-records and
 *    files and leaves nested records alone; com_Deallocate_All frees the
 *    whole tree depth first, resets the record and restarts the numbering.
 *  - Per item: com_ResetObject, fill, checks, WriteMsg, then
 *    com_Deallocate_All. Between items the record holds only GroupFolder,
 *    the two system numbers and the reset values. */
#ifndef QP_MESSAGE_RECORD_H
#define QP_MESSAGE_RECORD_H

#include <stddef.h>
#include <stdint.h>

#include "qp/time_types.h"

/* Slot ranges of the pointer table and the allocators' limits. */
enum {
    RecordPartSlots = 500, /* slots 0..499; parts use 0..494 */
    RecordMaxParts = 495,
    RecordRecipientSlots = 5000, /* slots 500..5499 */
    RecordForwardSlots = 200,    /* slots 5500..5699 */
    RecordBreakoutSlots = 512,   /* slots 5700..6211 */
    RecordSlotCount = 6212
};

/* Name of a part file: work folder (ends in "/"), MessageNumber, part index.
 * The widths are minimums: part 3 of the top record is "PRT00003.TMP", part
 * 12 of nested record 2 "PRT00212.TMP", part 100 of the top "PRT000100.TMP". */
#define PartFileNameFormat "%sPRT%03d%02d.TMP"

/* Kind of a part (PartRecord.Kind). */
enum PartKind {
    PartAttachment = 0,   /* an attachment file */
    PartText = 1,         /* plain-text body ("Comments") */
    PartUuencoded = 5,    /* a uuencoded attachment found inside a text body */
    PartHtml = 9,         /* HTML body ("HTML Part") */
    PartHeaders = 11,     /* the item's header text as received ("Internet Headers.txt") */
    PartConvertBody = 12, /* a body to convert before use; it becomes PartHtml */
    PartRemoved = 13,     /* dropped from output (zero length or skipped); writers ignore it */
    PartEmbedded = 14,    /* an embedded message: the nested record in SubMessage, no part file */
    PartCloudLink = 18,   /* an attachment replaced by the cloud-drive link in ContentId */
    PartUpload = 19       /* a large attachment a writer sends through an upload session */
};

/* Kind of a recipient (RecipientRecord.Type). */
enum RecipientType {
    RecipTo = 3,       /* a To recipient; for calendar entries any attendee */
    RecipResource = 8, /* a resource attendee (room or equipment) of a calendar entry */
    RecipCc = 11,
    RecipBcc = 12,
    RecipOrganizer = 31 /* the meeting organizer */
};

/* Kind of a recurring series (ItemFields.RecurType). */
enum RecurrenceType {
    RecurNone = 0,
    RecurYearlyOnDate = 1,     /* Day of Month every Interval years */
    RecurYearlyOnWeekday = 2,  /* the Index-th DaysOfWeek day of Month */
    RecurMonthlyOnDate = 3,    /* Day every Interval months */
    RecurMonthlyOnWeekday = 4, /* the Index-th DaysOfWeek day every Interval months */
    RecurWeekly = 5,           /* the DaysOfWeek days every Interval weeks */
    RecurDaily = 6,            /* every Interval days */
    RecurEveryWeekday = 7      /* Monday to Friday */
};

/* How a recurring series ends (ItemFields.EndType). */
enum RecurrenceEnd {
    RecurEndAfterCount = 0, /* after Occurrences instances */
    RecurEndAtDate = 1,     /* at UntilDate */
    RecurNoEnd = 2
};

typedef struct MessageRecord MessageRecord;

#pragma pack(push, 1)

/* One body part or attachment (com_AllocPart). */
typedef struct PartRecord {
    char Name[512];            /* attachment file name, or "Comments", "HTML Part",
                                     "Internet Headers.txt" for the bodies and headers */
    uint32_t Size;             /* bytes of the part's data; 0 = not yet measured */
    int32_t Kind;              /* PartKind */
    char ContentId[1024];      /* content id without angle brackets; the link of a
                                     PartCloudLink */
    MessageRecord *SubMessage; /* nested record of a PartEmbedded part, else NULL */
    char Charset[32];          /* MIME charset of a text part */
    FILETIME Created;          /* creation time of an attachment */
    FILETIME Modified;         /* last modification time of an attachment */
} PartRecord;

/* One recipient or attendee (com_AllocRecip). */
typedef struct RecipientRecord {
    char Name[512];    /* display name */
    char Address[256]; /* e-mail address */
    int32_t Type;      /* RecipientType */
    int32_t Status;    /* attendee response: 0 none, 1 accepted, 2 declined,
                                     3 tentative */
} RecipientRecord;

/* One changed or deleted instance of a recurring calendar entry
 * (com_AllocBreakout). The first four fields are a packed 28-byte head that
 * the Transport File stores as it is. */
typedef struct BreakoutRecord {
    int32_t Deleted;       /* 1 = deleted instance (excluded date), 0 = changed */
    FILETIME OriginalDate; /* start as the pattern places it (recurrence id) */
    FILETIME Start;        /* start of the changed instance */
    FILETIME End;          /* end of the changed instance */
    char Subject[256];
    char Location[256];
    char BodyFile[256];   /* work file with the instance's body text, or empty */
    char SecondFile[256]; /* a further work file of the instance, or empty */
} BreakoutRecord;

/* A forward entry (com_AllocForward): an opaque zeroed block that nothing
 * writes or reads. */
typedef struct ForwardRecord {
    unsigned char Data[516];
} ForwardRecord;

/* The fixed field area; offsets from its start in the comments. Contact
 * fields are used when ObjectType is 1, calendar and task fields when it is
 * 2 or 3; the other kinds leave them zero. */
typedef struct ItemFields {
    unsigned char Reserved0[2];       /*     0 Always zero */
    int32_t PartCount;                /*     2 Number of parts in part slots 0 upward */
    int32_t RecipientCount;           /*     6 Number of recipients in recipient slots */
    int32_t ForwardCount;             /*    10 Number of forward entries (no connector fills any) */
    int32_t BreakoutCount;            /*    14 Number of breakouts in breakout slots */
    int32_t ObjectType;               /*    18 Item kind: 0 mail, 1 contact, 2 calendar entry, 3
                                             task, 7 keep-alive item */
    int32_t ConvertTo;                /*    22 Target system number */
    int32_t ConvertFrom;              /*    26 Source system number */
    char GroupFolder[512];            /*    30 Target parent folder set by the reader's InitRead
                                             ("root" or the /GN name); kept by a reset */
    char SenderName[512];             /*   542 From display name */
    char SenderAddress[256];          /*  1054 From address */
    char SenderPrincipal[256];        /*  1310 Acting (principal) sender text where the source
                                             has one */
    unsigned char Reserved1566[512];  /*  1566 Always zero */
    char Subject[512];                /*  2078 Mail subject */
    FILETIME SubmitDate;              /*  2590 Sent or creation time where it differs from
                                             MessageDate; zero when unused */
    unsigned char Reserved2598[8];    /*  2598 Always zero */
    FILETIME MessageDate;             /*  2606 Item date; the year 1601 (zero) means unknown */
    int32_t Priority;                 /*  2614 0 low, 1 normal (reset value), 2 high */
    int32_t MsgUnRead;                /*  2618 1 = unread */
    unsigned char ItemDigest[16];     /*  2622 MD5 digest of the item computed by the duplicate
                                             test */
    int32_t MessageNumber;            /*  2638 0 in a top record; the running number of a nested
                                             record; part of every part file name */
    char MessageId[128];              /*  2642 Message-ID text, at most 127 characters */
    int32_t FlagStatus;               /*  2770 Follow-up flag of mail: 2 flagged, otherwise the
                                             source value */
    char ItemFileName[256];           /*  2774 File name of the item in file-based sources */
    int32_t Forwarded;                /*  3030 1 = the item was forwarded */
    int32_t Replied;                  /*  3034 1 = the item was replied to */
    int32_t CodePage;                 /*  3038 Windows code page of the record's texts (65001 for
                                             UTF-8) */
    char UID[256];                    /*  3042 Calendar or contact UID, or the source system's
                                             item id */
    char FollowUpText[64];            /*  3298 Follow-up flag text, at most 63 characters */
    FILETIME FollowUpDate;            /*  3362 Follow-up due date */
    int32_t FollowUpStatus;           /*  3370 Follow-up state: 1 flagged, 2 other, 3 completed */
    int32_t SourceItemNumber;         /*  3374 The reader's number of the item in its folder */
    char Charset[32];                 /*  3378 MIME charset name, at most 30 characters */
    int32_t DateDefaulted;            /*  3410 1 = the source had no usable date and the current
                                             time was used */
    unsigned char Reserved3414[4];    /*  3414 Always zero */
    char FirstName[512];              /*  3418 Contact field */
    char LastName[512];               /*  3930 Contact field */
    char MiddleName[512];             /*  4442 Contact field */
    char NickName[512];               /*  4954 Contact field */
    char Title[512];                  /*  5466 Contact job title; for calendar entries and tasks
                                             the title (summary) */
    char Location[512];               /*  5978 Contact office location; for calendar entries the
                                             location */
    char Department[512];             /*  6490 Contact field */
    char ManagerName[512];            /*  7002 Contact field */
    char AssistantName[512];          /*  7514 Contact field */
    char BusinessPhone[512];          /*  8026 Contact field */
    char HomePhone[512];              /*  8538 Contact field */
    char OtherPhone[512];             /*  9050 Contact field */
    char BusinessPhone2[512];         /*  9562 Contact field */
    char AssistantPhone[512];         /* 10074 Contact field */
    char DirectPhone[512];            /* 10586 Contact field */
    char BusinessFax[512];            /* 11098 Contact field */
    char HomeFax[512];                /* 11610 Contact field */
    char DirectFax[512];              /* 12122 Contact field */
    char MobilePhone[512];            /* 12634 Contact field */
    char Spouse[512];                 /* 13146 Contact field */
    char Children[512];               /* 13658 Contact field */
    char Company[512];                /* 14170 Contact field */
    char BusinessStreet[512];         /* 14682 Contact field */
    char BusinessStreet2[512];        /* 15194 Contact field */
    char BusinessCity[512];           /* 15706 Contact field */
    char BusinessState[512];          /* 16218 Contact field */
    char BusinessPostalCode[512];     /* 16730 Contact field */
    char BusinessCountry[512];        /* 17242 Contact field */
    char EmailAddress[256];           /* 17754 Contact e-mail address */
    char EmailDisplayName[512];       /* 18010 Display name of the contact e-mail address */
    char EmailAddress2[512];          /* 18522 Second contact e-mail address */
    char EmailAddress3[512];          /* 19034 Third contact e-mail address */
    unsigned char Reserved19546[512]; /* 19546 Always empty */
    int32_t EntryType;                /* 20058 Contacts: 0 person, 1 distribution list of the
                                             recipients; tasks: 2 = completed */
    char Pager[512];                  /* 20062 Contact field */
    char WebPage[256];                /* 20574 Contact business web page */
    char Birthday[512];               /* 20830 Contact birthday as text, month/day/year
                                             ("%02.2d/%02.2d/%04.4d") */
    char HomeStreet[512];             /* 21342 Contact field */
    char HomeStreet2[512];            /* 21854 Contact field */
    char HomeCity[512];               /* 22366 Contact field */
    char HomeState[512];              /* 22878 Contact field */
    char HomePostalCode[512];         /* 23390 Contact field */
    char HomeCountry[512];            /* 23902 Contact field */
    char NamePrefix[512];             /* 24414 Contact name prefix (courtesy title) */
    char Suffix[512];                 /* 24926 Contact name suffix */
    char Categories[1024];            /* 25438 Categories of any item kind */
    char AddressBookName[512];        /* 26462 Name of the source address book */
    char Anniversary[512];            /* 26974 Contact anniversary as text */
    char DisplayName[512];            /* 27486 Contact full name; name of a distribution list */
    int16_t ApptType;                 /* 27998 0 appointment, 1 anniversary, 2 all-day event, 3
                                             meeting, 4 reminder */
    FILETIME StartDate;               /* 28000 Start of a calendar entry; start of a task */
    FILETIME EndDate;                 /* 28008 End of a calendar entry; due date of a task */
    FILETIME CompletedDate;           /* 28016 Completion time of a task */
    int16_t Private;                  /* 28024 1 = private or confidential (any item kind) */
    int16_t BusyStatus;               /* 28026 0 free, 1 tentative, 2 busy (reset value), 3 out
                                             of office */
    int16_t RecurType;                /* 28028 0 none, 1 yearly by day, 2 yearly by nth weekday,
                                             3 monthly by day, 4 monthly by nth weekday, 5
                                             weekly, 6 daily, 7 every weekday */
    int32_t Interval;                 /* 28030 Recurrence interval, 1 or more */
    int32_t Index;                    /* 28034 Week of the month 1 to 4; 5 = last */
    int32_t DaysOfWeek;               /* 28038 Day mask: Sunday 1, Monday 2, Tuesday 4 ...
                                             Saturday 64 */
    int32_t Month;                    /* 28042 Month 1 to 12 */
    int32_t Day;                      /* 28046 Day of the month */
    int32_t EndType;                  /* 28050 0 ends after Occurrences, 1 ends at UntilDate, 2
                                             no end */
    int32_t Occurrences;              /* 28054 Number of occurrences */
    FILETIME UntilDate;               /* 28058 Last date of the recurrence */
    int32_t PercentComplete;          /* 28066 Task percent complete */
    unsigned char Reserved28070[4];   /* 28070 One connector stores a private flag here; no other
                                             code reads it */
    char OrganizerName[512];          /* 28074 Organizer name of a meeting */
    int32_t ReminderSet;              /* 28586 1 = a reminder is set */
    int32_t ReminderPeriod;           /* 28590 Reminder lead time in minutes before the start */
    int32_t IsOrganizer;              /* 28594 1 = the mailbox owner organises the meeting */
    char DeliveredTo[256];            /* 28598 Mail delivery address text */
    unsigned char Reserved28854[256]; /* 28854 Always zero */
    int32_t TextsConverted;           /* 29110 Connector-private: 1 once a connector converted
                                             the texts in place */
    char SeriesKey[512];              /* 29114 Connector-private: key grouping the instances of
                                             one recurring series */
    char HomePhone2[512];             /* 29626 Second contact home phone */
    char ArchiveInfo[512];            /* 30138 Archive metadata, five texts each ended by ";":
                                             archive id, saveset id, retention category,
                                             has-attachments flag, archived date
                                             (yyyymmddhhmmss) */
    FILETIME ReminderTime;            /* 30650 Absolute reminder time */
    char OrganizerAddress[256];       /* 30658 Organizer e-mail address */
    unsigned char Reserved30914[4];   /* 30914 Always zero */
    int32_t AllDay;                   /* 30918 1 = date-only (all-day) entry */
    char RecurrenceRule[128];         /* 30922 Recurrence rule text as read, at most 127 characters */
    int32_t TaskStatus;               /* 31050 1 not started, 2 in progress, 3 completed, 4
                                             waiting on others, 5 deferred */
    char HomePage[256];               /* 31054 Contact personal home page */
    char BlogSite[256];               /* 31310 Contact blog address */
    int32_t Importance;               /* 31566 0 low, 1 normal (reset value), 2 high */
    char TimeZoneName[100];           /* 31570 Windows time-zone name of the entry */
    int32_t TzBias;                   /* 31670 Minus the standard UTC offset, in minutes */
    int32_t TzStandardBias;           /* 31674 Standard bias in minutes (0) */
    int32_t TzDaylightBias;           /* 31678 Standard minus daylight offset, in minutes */
    FILETIME TzStandardDate;          /* 31682 Start of standard time */
    FILETIME TzDaylightDate;          /* 31690 Start of daylight-saving time */
    FILETIME RecurrenceStartDate;     /* 31698 Start of the recurrence range */
    int32_t MyResponse;               /* 31706 Mailbox owner's response: 1 accepted, 3 tentative,
                                             4 no response */
    char OtherStreet[512];            /* 31710 Contact other address street; for calendar entries
                                             the online-meeting address */
    char OtherStreet2[512];           /* 32222 Contact field */
    char OtherCity[512];              /* 32734 Contact field */
    char OtherState[512];             /* 33246 Contact field */
    char OtherPostalCode[512];        /* 33758 Contact field */
    char OtherCountry[512];           /* 34270 Contact field */
    int32_t ResponseRequested;        /* 34782 1 = responses are requested */
    int32_t AllowNewTimeProposal;     /* 34786 1 = attendees may propose a new time */
    int32_t FolderItemCount;          /* 34790 -1 after a reset; the engine's folder counter */
    char ConversationIndex[256];      /* 34794 Conversation index as Base64 text */
    char IMAddress[128];              /* 35050 Contact instant-messaging address */
    char Profession[256];             /* 35178 Contact field */
    char ReferredBy[256];             /* 35434 Contact field */
    char CarPhone[256];               /* 35690 Contact field */
    int32_t IsOnlineMeeting;          /* 35946 1 = online meeting */
    unsigned char Reserved35950[4];   /* 35950 Always zero */
    char EmailAddress4[128];          /* 35954 Fourth contact e-mail address */
    char EmailAddress5[128];          /* 36082 Fifth contact e-mail address */
    int32_t AlreadyMigrated;          /* 36210 1 = the item carries the system's own migrated
                                             marker */
    unsigned char Reserved36214[616]; /* 36214 Always zero */
} ItemFields;

struct MessageRecord {
    PartRecord *Parts[RecordPartSlots];                /* part i in Parts[i] */
    RecipientRecord *Recipients[RecordRecipientSlots]; /* recipient i in Recipients[i] */
    ForwardRecord *Forwards[RecordForwardSlots];       /* forward i in Forwards[i] */
    BreakoutRecord *Breakouts[RecordBreakoutSlots];    /* breakout i in Breakouts[i] */
    ItemFields Fields;
};

#pragma pack(pop)

#ifdef __cplusplus

#include <cstring>
#include <string>
#include <string_view>

static_assert(sizeof(void *) == 8, "the record layout is that of the 64-bit build");
static_assert(sizeof(PartRecord) == 1600, "PartRecord is 1,600 bytes");
static_assert(offsetof(PartRecord, Size) == 512 && offsetof(PartRecord, Kind) == 516 &&
                  offsetof(PartRecord, ContentId) == 520 && offsetof(PartRecord, SubMessage) == 1544 &&
                  offsetof(PartRecord, Charset) == 1552 && offsetof(PartRecord, Created) == 1584 &&
                  offsetof(PartRecord, Modified) == 1592,
              "PartRecord field offsets");
static_assert(sizeof(RecipientRecord) == 776, "RecipientRecord is 776 bytes");
static_assert(offsetof(RecipientRecord, Address) == 512 && offsetof(RecipientRecord, Type) == 768 &&
                  offsetof(RecipientRecord, Status) == 772,
              "RecipientRecord field offsets");
static_assert(sizeof(BreakoutRecord) == 1052, "BreakoutRecord is 1,052 bytes");
static_assert(offsetof(BreakoutRecord, OriginalDate) == 4 && offsetof(BreakoutRecord, Start) == 12 &&
                  offsetof(BreakoutRecord, End) == 20 && offsetof(BreakoutRecord, Subject) == 28 &&
                  offsetof(BreakoutRecord, Location) == 284 && offsetof(BreakoutRecord, BodyFile) == 540 &&
                  offsetof(BreakoutRecord, SecondFile) == 796,
              "BreakoutRecord field offsets");
static_assert(sizeof(ForwardRecord) == 516, "ForwardRecord is 516 bytes");
static_assert(sizeof(ItemFields) == 36830, "ItemFields is 36,830 bytes");
static_assert(offsetof(MessageRecord, Recipients) == 500 * 8 && offsetof(MessageRecord, Forwards) == 5500 * 8 &&
                  offsetof(MessageRecord, Breakouts) == 5700 * 8,
              "slot ranges of the pointer table");
static_assert(offsetof(MessageRecord, Fields) == 49696, "ItemFields begins 49,696 bytes in");
static_assert(sizeof(MessageRecord) == 86526, "MessageRecord is 86,526 bytes");

#define QP_FIELD_AT(field, offset)                                                                                     \
    static_assert(offsetof(ItemFields, field) == (offset), "ItemFields." #field " at " #offset)
QP_FIELD_AT(Reserved0, 0);
QP_FIELD_AT(PartCount, 2);
QP_FIELD_AT(RecipientCount, 6);
QP_FIELD_AT(ForwardCount, 10);
QP_FIELD_AT(BreakoutCount, 14);
QP_FIELD_AT(ObjectType, 18);
QP_FIELD_AT(ConvertTo, 22);
QP_FIELD_AT(ConvertFrom, 26);
QP_FIELD_AT(GroupFolder, 30);
QP_FIELD_AT(SenderName, 542);
QP_FIELD_AT(SenderAddress, 1054);
QP_FIELD_AT(SenderPrincipal, 1310);
QP_FIELD_AT(Reserved1566, 1566);
QP_FIELD_AT(Subject, 2078);
QP_FIELD_AT(SubmitDate, 2590);
QP_FIELD_AT(Reserved2598, 2598);
QP_FIELD_AT(MessageDate, 2606);
QP_FIELD_AT(Priority, 2614);
QP_FIELD_AT(MsgUnRead, 2618);
QP_FIELD_AT(ItemDigest, 2622);
QP_FIELD_AT(MessageNumber, 2638);
QP_FIELD_AT(MessageId, 2642);
QP_FIELD_AT(FlagStatus, 2770);
QP_FIELD_AT(ItemFileName, 2774);
QP_FIELD_AT(Forwarded, 3030);
QP_FIELD_AT(Replied, 3034);
QP_FIELD_AT(CodePage, 3038);
QP_FIELD_AT(UID, 3042);
QP_FIELD_AT(FollowUpText, 3298);
QP_FIELD_AT(FollowUpDate, 3362);
QP_FIELD_AT(FollowUpStatus, 3370);
QP_FIELD_AT(SourceItemNumber, 3374);
QP_FIELD_AT(Charset, 3378);
QP_FIELD_AT(DateDefaulted, 3410);
QP_FIELD_AT(Reserved3414, 3414);
QP_FIELD_AT(FirstName, 3418);
QP_FIELD_AT(LastName, 3930);
QP_FIELD_AT(MiddleName, 4442);
QP_FIELD_AT(NickName, 4954);
QP_FIELD_AT(Title, 5466);
QP_FIELD_AT(Location, 5978);
QP_FIELD_AT(Department, 6490);
QP_FIELD_AT(ManagerName, 7002);
QP_FIELD_AT(AssistantName, 7514);
QP_FIELD_AT(BusinessPhone, 8026);
QP_FIELD_AT(HomePhone, 8538);
QP_FIELD_AT(OtherPhone, 9050);
QP_FIELD_AT(BusinessPhone2, 9562);
QP_FIELD_AT(AssistantPhone, 10074);
QP_FIELD_AT(DirectPhone, 10586);
QP_FIELD_AT(BusinessFax, 11098);
QP_FIELD_AT(HomeFax, 11610);
QP_FIELD_AT(DirectFax, 12122);
QP_FIELD_AT(MobilePhone, 12634);
QP_FIELD_AT(Spouse, 13146);
QP_FIELD_AT(Children, 13658);
QP_FIELD_AT(Company, 14170);
QP_FIELD_AT(BusinessStreet, 14682);
QP_FIELD_AT(BusinessStreet2, 15194);
QP_FIELD_AT(BusinessCity, 15706);
QP_FIELD_AT(BusinessState, 16218);
QP_FIELD_AT(BusinessPostalCode, 16730);
QP_FIELD_AT(BusinessCountry, 17242);
QP_FIELD_AT(EmailAddress, 17754);
QP_FIELD_AT(EmailDisplayName, 18010);
QP_FIELD_AT(EmailAddress2, 18522);
QP_FIELD_AT(EmailAddress3, 19034);
QP_FIELD_AT(Reserved19546, 19546);
QP_FIELD_AT(EntryType, 20058);
QP_FIELD_AT(Pager, 20062);
QP_FIELD_AT(WebPage, 20574);
QP_FIELD_AT(Birthday, 20830);
QP_FIELD_AT(HomeStreet, 21342);
QP_FIELD_AT(HomeStreet2, 21854);
QP_FIELD_AT(HomeCity, 22366);
QP_FIELD_AT(HomeState, 22878);
QP_FIELD_AT(HomePostalCode, 23390);
QP_FIELD_AT(HomeCountry, 23902);
QP_FIELD_AT(NamePrefix, 24414);
QP_FIELD_AT(Suffix, 24926);
QP_FIELD_AT(Categories, 25438);
QP_FIELD_AT(AddressBookName, 26462);
QP_FIELD_AT(Anniversary, 26974);
QP_FIELD_AT(DisplayName, 27486);
QP_FIELD_AT(ApptType, 27998);
QP_FIELD_AT(StartDate, 28000);
QP_FIELD_AT(EndDate, 28008);
QP_FIELD_AT(CompletedDate, 28016);
QP_FIELD_AT(Private, 28024);
QP_FIELD_AT(BusyStatus, 28026);
QP_FIELD_AT(RecurType, 28028);
QP_FIELD_AT(Interval, 28030);
QP_FIELD_AT(Index, 28034);
QP_FIELD_AT(DaysOfWeek, 28038);
QP_FIELD_AT(Month, 28042);
QP_FIELD_AT(Day, 28046);
QP_FIELD_AT(EndType, 28050);
QP_FIELD_AT(Occurrences, 28054);
QP_FIELD_AT(UntilDate, 28058);
QP_FIELD_AT(PercentComplete, 28066);
QP_FIELD_AT(Reserved28070, 28070);
QP_FIELD_AT(OrganizerName, 28074);
QP_FIELD_AT(ReminderSet, 28586);
QP_FIELD_AT(ReminderPeriod, 28590);
QP_FIELD_AT(IsOrganizer, 28594);
QP_FIELD_AT(DeliveredTo, 28598);
QP_FIELD_AT(Reserved28854, 28854);
QP_FIELD_AT(TextsConverted, 29110);
QP_FIELD_AT(SeriesKey, 29114);
QP_FIELD_AT(HomePhone2, 29626);
QP_FIELD_AT(ArchiveInfo, 30138);
QP_FIELD_AT(ReminderTime, 30650);
QP_FIELD_AT(OrganizerAddress, 30658);
QP_FIELD_AT(Reserved30914, 30914);
QP_FIELD_AT(AllDay, 30918);
QP_FIELD_AT(RecurrenceRule, 30922);
QP_FIELD_AT(TaskStatus, 31050);
QP_FIELD_AT(HomePage, 31054);
QP_FIELD_AT(BlogSite, 31310);
QP_FIELD_AT(Importance, 31566);
QP_FIELD_AT(TimeZoneName, 31570);
QP_FIELD_AT(TzBias, 31670);
QP_FIELD_AT(TzStandardBias, 31674);
QP_FIELD_AT(TzDaylightBias, 31678);
QP_FIELD_AT(TzStandardDate, 31682);
QP_FIELD_AT(TzDaylightDate, 31690);
QP_FIELD_AT(RecurrenceStartDate, 31698);
QP_FIELD_AT(MyResponse, 31706);
QP_FIELD_AT(OtherStreet, 31710);
QP_FIELD_AT(OtherStreet2, 32222);
QP_FIELD_AT(OtherCity, 32734);
QP_FIELD_AT(OtherState, 33246);
QP_FIELD_AT(OtherPostalCode, 33758);
QP_FIELD_AT(OtherCountry, 34270);
QP_FIELD_AT(ResponseRequested, 34782);
QP_FIELD_AT(AllowNewTimeProposal, 34786);
QP_FIELD_AT(FolderItemCount, 34790);
QP_FIELD_AT(ConversationIndex, 34794);
QP_FIELD_AT(IMAddress, 35050);
QP_FIELD_AT(Profession, 35178);
QP_FIELD_AT(ReferredBy, 35434);
QP_FIELD_AT(CarPhone, 35690);
QP_FIELD_AT(IsOnlineMeeting, 35946);
QP_FIELD_AT(Reserved35950, 35950);
QP_FIELD_AT(EmailAddress4, 35954);
QP_FIELD_AT(EmailAddress5, 36082);
QP_FIELD_AT(AlreadyMigrated, 36210);
QP_FIELD_AT(Reserved36214, 36214);
#undef QP_FIELD_AT

namespace qp::record {

// The text of a text field: up to its first NUL, never past the field.
template <std::size_t N>
std::string_view text(const char (&field)[N]) {
    const void *nul = std::memchr(field, '\0', N);
    std::size_t length = nul ? static_cast<std::size_t>(static_cast<const char *>(nul) - field) : N;
    return std::string_view(field, length);
}

// Writes a text field: the value, a NUL, and zero bytes to the end of the
// field. Returns true when all of it fit; false when it was cut to N - 1
// bytes (never inside a UTF-8 sequence).
template <std::size_t N>
bool setText(char (&field)[N], std::string_view value) {
    std::size_t n = value.size();
    bool complete = n < N;
    if (!complete) {
        n = N - 1;
        while (n > 0 && (static_cast<unsigned char>(value[n]) & 0xC0) == 0x80)
            --n;
    }
    std::memset(field, 0, N);
    if (n > 0)
        std::memcpy(field, value.data(), n);
    return complete;
}

// A numeric or FILETIME field as a plain copy, for any place that would
// otherwise bind a reference to the unaligned field itself:
//   std::max(get(f.PartCount), 0)   EXPECT_EQ(get(f.PartCount), 3)
template <typename T>
constexpr T get(T value) {
    return value;
}

// A FILETIME field as one 64-bit tick count, and back. Both take and give
// the value by copy, so they work on packed fields:
//   std::uint64_t t = ticks(f.MessageDate);  f.MessageDate = fileTime(t);
inline std::uint64_t ticks(FILETIME value) { return (std::uint64_t(value.dwHighDateTime) << 32) | value.dwLowDateTime; }
inline FILETIME fileTime(std::uint64_t ticks) {
    return FILETIME{std::uint32_t(ticks & 0xffffffffu), std::uint32_t(ticks >> 32)};
}

// The part file of part `index` of a record numbered `messageNumber`, in the
// work folder `workDir` (which ends in "/"): PartFileNameFormat.
inline std::string partFileName(std::string_view workDir, int messageNumber, int index) {
    // printf's "%0Nd": the width counts a minus sign, zeros go after it.
    auto padded = [](long long value, std::size_t width) {
        bool negative = value < 0;
        std::string digits = std::to_string(negative ? -value : value);
        std::size_t room = negative ? width - 1 : width;
        if (digits.size() < room)
            digits.insert(0, room - digits.size(), '0');
        return negative ? "-" + digits : digits;
    };
    std::string name(workDir);
    name += "PRT";
    name += padded(messageNumber, 3);
    name += padded(index, 2);
    name += ".TMP";
    return name;
}

} // namespace qp::record

#endif /* __cplusplus */

#endif
