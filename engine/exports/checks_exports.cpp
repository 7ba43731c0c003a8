// Engine exports of the per-item checks and the digests: thin shims over
// engine/checks/date_checks, item_filter, duplicate_store, item_digest and
// file_digest.
#include <string>
#include <string_view>

#include "base/text_buffer.h"
#include "engine/checks/date_checks.h"
#include "engine/checks/duplicate_store.h"
#include "engine/checks/item_digest.h"
#include "engine/checks/item_filter.h"
#include "engine/exports/export_guard.h"
#include "engine/job/engine_job.h"
#include "engine/job/globals.h"
#include "engine/job/service_options.h"
#include "engine/job/switches.h"
#include "engine/job/write_outcomes.h"
#include "engine/log/job_log.h"
#include "engine/record/message_record.h"
#include "engine/services/daylight_saving.h"
#include "engine/utilities/file_digest.h"
#include "platform/clock.h"
#include "platform/filetime.h"
#include "qp/com_checks.h"

using namespace qp::engine;

namespace {

// Answers, for one item at a time, whether its date, text or history lets it through, and produces
// the digests callers ask for. The checks draw their settings and state from the current job, and
// the date checks also take the current time from the platform clock. The digest exports need no
// job state: they write hex text into a caller buffer that is emptied first.
std::string_view view(const char *text) { return text ? std::string_view(text) : std::string_view(); }

std::uint64_t now() { return qp::platform::clock().nowTicks(); }

// The engine's daylight-saving test of the local zone (com_DateIsDST without
// a zone block), for the breakout listing.
auto localDaylightTest(EngineJob &job) {
    // The lambda refers to the job and does not copy it, so it must not be kept beyond the job's
    // life.
    return [&job](FILETIME utc) {
        return dateIsDaylight(job.daylight, utc, nullptr, jobZoneBias(job.globals), job.timeZones) != 0;
    };
}

void clearOut(char *out) {
    if (out)
        out[0] = '\0';
}

} // namespace

QP_EXTERN_C int com_Check_MaxMsgDate(int /*reserved*/) {
    return runGuarded("com_Check_MaxMsgDate", 1, [&] {
        EngineJob &job = currentJob();
        return static_cast<int>(checkMessageDate(job.dateChecks, job.records.record, job.switches, job.globals, now()));
    });
}

// A failure returns 1, the same answer as a check that came out true.
QP_EXTERN_C int com_Check_MaxCalDate(const FILETIME *date) {
    return runGuarded("com_Check_MaxCalDate", 1, [&] {
        EngineJob &job = currentJob();
        // A null date is not rejected: it becomes a zero FILETIME, and the check decides what that
        // means.
        const FILETIME given = date ? *date : FILETIME{};
        return checkCalendarDate(job.records.record, given, job.globals.workDir, job.switches, job.globals, now(),
                                 localDaylightTest(job))
                   ? 1
                   : 0;
    });
}

QP_EXTERN_C int com_Check_MaxTaskDate(const FILETIME *date) {
    return runGuarded("com_Check_MaxTaskDate", 1, [&] {
        EngineJob &job = currentJob();
        const FILETIME given = date ? *date : FILETIME{};
        return checkTaskDate(given, job.switches, job.globals, now()) ? 1 : 0;
    });
}

QP_EXTERN_C int com_GetDateRange(int kind, FILETIME *start, FILETIME *end) {
    return runGuarded("com_GetDateRange", 0, [&] {
        // Both ends come from one call with one clock reading, so they belong to the same range
        // even when the caller asks for just one of them.
        const DateRange range = selectedDateRange(kind, currentJob().switches, now());
        if (start)
            *start = qp::platform::fromTicks(range.start);
        if (end)
            *end = qp::platform::fromTicks(range.end);
        return 0;
    });
}

// The filter text argument is ignored; the filter comes from the job's switches. A null record or
// a failure returns 1, which keeps the item, so an error here never drops mail.
QP_EXTERN_C int com_SearchMsg(MessageRecord *record, const char * /*workDir*/, const char * /*filterText*/,
                              int /*reserved1*/, int /*reserved2*/) {
    return runGuarded("com_SearchMsg", 1, [&] {
        if (!record)
            return 1;
        EngineJob &job = currentJob();
        return searchMessage(job.filter, *record, job.switches.filter) ? 1 : 0;
    });
}

// One item passes through here twice: first with kDuplicateTest, which clears the refusal flag,
// then, after the write, with kDuplicateRecord. Recording stops with 0 when the target refused the
// item or when the written files could not be put on disk. The order matters: both tests must come
// before msgIsDuplicate, which is the call that gets to work on the duplicate store.
QP_EXTERN_C int com_MsgIsDuplicate(MessageRecord *record, const char *workDir, int mode, const char *folder) {
    return runGuarded("com_MsgIsDuplicate", 0, [&] {
        if (!record)
            return 0;
        EngineJob &job = currentJob();
        // Whatever the reader does, an item the writer refused is never
        // recorded as migrated: the next run must offer it again.
        WriteOutcomes &outcomes = job.writeOutcomes;
        if (mode == kDuplicateRecord && outcomes.lastItemRefused) {
            if (job.switches.traceMd5)
                logFormat("debug: item not recorded in the Dup File: the target refused it");
            return 0;
        }
        // The record is the checkpoint a later run trusts: the writer puts
        // what it wrote on disk first (a writer may hold its files back from
        // the disk until asked), so that a power loss never leaves an item
        // recorded whose file was lost.
        if (mode == kDuplicateRecord && job.switches.dedup && !job.duplicates.switchedOff &&
            !writtenItemsOnDisk(outcomes))
            return 0;
        // The test marks the start of a new item, so the previous item's refusal is dropped. If
        // the flag stayed set, a single refusal would stop the following items from being recorded
        // too.
        if (mode == kDuplicateTest)
            outcomes.lastItemRefused = false;
        return msgIsDuplicate(job.duplicates, *record, view(workDir), mode, view(folder), job.switches, job.globals,
                              job.log.settings.folder);
    });
}

// The return value is 0 whether or not the file could be read; an empty out is the sign of
// failure. The buffer must hold HashTextSize bytes.
QP_EXTERN_C int com_GetHash(const char *path, char *out) {
    return runGuarded("com_GetHash", failureEmptying(out, 0), [&] {
        clearOut(out);
        if (!path || !out)
            return 0;
        auto digest = md5OfFile(path);
        if (digest.ok())
            qp::copyToBuffer(out, HashTextSize, digestHex(digest.value(), true));
        return 0;
    });
}

QP_EXTERN_C int com_GetHashString(const char *text, char *out) {
    return runGuarded("com_GetHashString", failureEmptying(out, 0), [&] {
        clearOut(out);
        // A null text is hashed as zero bytes, so out then receives the digest of empty input and
        // does not stay empty.
        if (out)
            qp::copyToBuffer(out, HashTextSize, digestHex(md5Of(view(text))));
        return 0;
    });
}

// Unlike com_GetHash, an unreadable file is reported in the return value. A null out is allowed:
// the file is still read, and the result tells whether that worked.
QP_EXTERN_C int com_GetSHA1(const char *path, char *out) {
    return runGuarded("com_GetSHA1", failureEmptying(out, static_cast<int>(HashFileUnreadable)), [&] {
        clearOut(out);
        if (!path)
            return static_cast<int>(HashFileUnreadable);
        auto digest = sha1OfFile(path);
        if (!digest.ok())
            return static_cast<int>(HashFileUnreadable);
        if (out)
            qp::copyToBuffer(out, Sha1TextSize, digestHex(digest.value(), true));
        return 0;
    });
}

QP_EXTERN_C int com_GetMeetingHash(const MessageRecord *record, char *out) {
    return runGuarded("com_GetMeetingHash", failureEmptying(out, 0), [&] {
        clearOut(out);
        // Without a record, out stays empty and the result is still 0, so callers must look at the
        // text.
        if (record && out)
            qp::copyToBuffer(out, HashTextSize, digestHex(meetingDigest(*record), true));
        return 0;
    });
}
