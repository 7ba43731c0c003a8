// The options of the calendar and task folder readers (calendar_folder.h),
// each off by default: a host that sets none reads a folder as the
// mail-file store connector does, and the Outlook Express connector turns
// them on from its switches and its logon. Beside them, the steps the
// options take on one entry, kept apart from the readers' walk so that a
// test can hold each against its cases.
#pragma once

#include <string>

#include "qp/connector.h"
#include "qp/message_record.h"
#include "qp/time_types.h"

namespace qp::calendarfiles {

// com_AttachSize's limit for calendar entries unless the host gives one.
inline constexpr int kCalendarAttachLimit = 9999999;

struct CalendarReaderOptions {
    // Skip entries the mailbox owner does not organise (IsOrganizer 0):
    // "QP Warning: skipping non-owner event".
    bool ownerEventsOnly = false;
    // Read only entries whose file's PRODID begins with this text (any
    // case): "QP Warning: skipping PRODID <prodid>".
    std::string prodIdPrefix;
    // The owner's address: an entry whose attendee of this name or address
    // declined (status 2) is skipped, "QP Warning: skipping owner declined
    // event".
    std::string ownerAddress;
    // NormaliseAllDayEntry on every event.
    bool normaliseAllDay = false;
    // The record's UID without the "-timestamp-" tail the reader gives it.
    bool bareUid = false;
    // RECURRENCE-ID is not read: changed instances are entries of their own.
    bool changedInstancesAsEntries = false;
    // A series reaches the writer as its single instances (com_ExpandRecur).
    bool expandSeries = false;
    // A non-zero number is every entry's reminder in minutes.
    int reminderMinutes = 0;
    // Entries (and tasks) that start before `logonTime` are left out
    // (reason 2); the expansion then hands on only coming instances.
    bool upcomingOnly = false;
    FILETIME logonTime{};
    // A series' TimeZoneName is emptied (a MAPI target takes a series'
    // zone from its own times).
    bool seriesWithoutZoneName = false;
    // com_AttachSize's limit.
    int maxAttachSize = kCalendarAttachLimit;
};

// The whole minutes of a UTC time on the job's local clock.
std::int64_t LocalMinutes(FILETIME utc);

// An entry at midnight UTC give or take an hour that lasts 5 minutes or at
// least a day becomes an all-day event (ApptType 2) of whole days: 5
// minutes is one day, a part of a day rounds up. The length is taken on
// the local clock, an hour less when the entry begins in daylight time and
// ends in standard time. An MALARM then gives the reminder and is used up
// (`malarmRead` := 0). Anything else stays as it is.
void NormaliseAllDayEntry(MessageRecord &record, int &malarmRead, const FILETIME &malarmTime);

// The record's UID without the "-timestamp-<seconds>" tail.
void KeepBareUid(MessageRecord &record);

// Whether `prodId` begins with `prefix`, compared without regard to case
// over the prefix's length.
bool ProdIdMatches(const std::string &prefix, const std::string &prodId);

// Whether the first recipient whose Name or Address is exactly `owner`
// declined (Status 2).
bool OwnerDeclined(const MessageRecord &record, const std::string &owner);

// Whether `start` lies before `logonTime` (the options' upcoming test).
bool StartsBeforeLogon(const CalendarReaderOptions &options, const FILETIME &start);

// The outcome of one series handed on as its single instances.
struct ExpansionOutcome {
    int instances = 0; // instances handed to the writer
    int refused = 0;   // of them, those the writer answered 1234 or 1235
};

// Hands the series in `record` to `writeMsg` as its single instances
// (com_ExpandRecur with the weekday of the local start), keeping the
// writer's answers, which the engine's expansion does not read.
// `itemCounter` goes up by one per instance counted. The record holds
// RecurType 0 afterwards.
ExpansionOutcome ExpandSeriesToWriter(MessageRecord &record, WriteMsgProc writeMsg, bool upcomingOnly, int &itemCounter,
                                      const std::string &workDir);

} // namespace qp::calendarfiles
