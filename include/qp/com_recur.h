/* Engine exports: recurring calendar entries. The RRULE value of a record's
 * recurrence fields, the expansion of a series into single instances handed
 * to a writer one by one, and a log line for a FILETIME.
 *
 * The recurrence fields of the record (RecurType, Interval, Index,
 * DaysOfWeek, Month, Day, EndType, Occurrences, UntilDate) are described in
 * qp/message_record.h; StartDate, EndDate and UntilDate are UTC. */
#ifndef QP_COM_RECUR_H
#define QP_COM_RECUR_H

#include "qp/connector.h"
#include "qp/export.h"
#include "qp/message_record.h"
#include "qp/time_types.h"

/* Bytes of com_Genrrule's out text, terminator included. */
#define RecurRuleTextSize 512

QP_EXTERN_C_BEGIN

/* Writes the iCalendar RRULE value of the record's series (without
 * "RRULE:") into `ruleText` (RecurRuleTextSize bytes): for example
 * "FREQ=WEEKLY;COUNT=10;INTERVAL=2;BYDAY=MO,WE". The record is changed: an
 * Index of 5 (last) becomes -1 and an Interval of 0 becomes 1. Returns 1
 * when a rule was written, 0 when RecurType is 0 (the text is empty). */
QP_ENGINE_API int com_Genrrule(MessageRecord *record, char *ruleText);

/* Expands the record's series into single instances. For every instance
 * that is kept, `writeMsg` (when not NULL) receives the record with
 * RecurType 0 and the instance's StartDate and EndDate, the text "", the
 * temporary folder and item number 0; its result is not read. Instances
 * are left out (not counted) when they start before the current time with
 * `futureOnly` set, or lie outside the job's calendar date range with it
 * clear; an instance on the day of a deleted breakout (UTC; in an all-day
 * series its date on the local clock) is counted but not handed on. *count
 * goes up by one per instance counted. The series ends after Occurrences
 * instances (EndType 0), at UntilDate (EndType 1: no instance starts after
 * it; in an all-day series no instance's local date is after its local
 * date), and in any case at the current time plus the /D41 days (1825 by
 * default).
 * `startWeekday` is the weekday of the series start in local time (0
 * Sunday to 6 Saturday); `tempDir` the folder of the record's part files,
 * ending in "/", where the text body is kept as "origtext.tmp" and copied
 * back after each instance. Each instance keeps the clock time of the
 * series start on both sides of a daylight-saving change: the clock of the
 * series' own zone when the entry has times of day and its TimeZoneName
 * names a zone of the time-zone database (a Windows zone name or display
 * name, or an IANA name), so that the machine's zone plays no part (the
 * weekday is then the start's own there and `startWeekday` is not read);
 * else, for floating times and all-day dates, the machine's local clock.
 * Afterwards the record holds RecurType 0; callers that need the series'
 * own values keep a copy. Returns 0. */
QP_ENGINE_API int com_ExpandRecur(MessageRecord *record, WriteMsgProc writeMsg, int futureOnly, int *count,
                                  int startWeekday, const char *tempDir);

/* Logs "<label>: <time>" with the time written as com_FormatFILETIME
 * writes it. Returns 0. */
QP_ENGINE_API int com_LogFileTime(const char *label, const FILETIME *fileTime);

QP_EXTERN_C_END

#endif
