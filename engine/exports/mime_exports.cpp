// The header date and mailbox exports: thin shims over the date reader and
// the mailbox splitter.
#include "base/text_buffer.h"
#include "engine/exports/export_guard.h"
#include "engine/job/engine_job.h"
#include "engine/job/globals.h"
#include "engine/job/service_options.h"
#include "engine/job/switches.h"
#include "engine/services/daylight_saving.h"
#include "engine/services/mime_address.h"
#include "engine/services/mime_date.h"
#include "engine/services/timezone_database.h"
#include "qp/com_mime.h"

using namespace qp::engine;

// Reads a date or a mailbox from header text and hands the parts back through the caller's
// pointers, with the options derived from the current job on each call.
QP_EXTERN_C int com_Parse_Mime_Date(char *dateText, MessageRecord *record) {
    return runGuarded("com_Parse_Mime_Date", 0, [&] {
        if (!dateText || !record)
            return 0;
        EngineJob &job = currentJob();
        // Parsing works on a copy that starts with the record's present date. It is stored only on
        // success, so text that cannot be read, or a throw, leaves the record's date as it was.
        FILETIME date = record->Fields.MessageDate;
        if (!parseMimeDate(dateText, date, job.daylight, mimeDateOptions(job.switches, job.globals), job.timeZones))
            return 0;
        record->Fields.MessageDate = date;
        return 1;
    });
}

QP_EXTERN_C int com_ExtractMIMEAddr(char *mailbox, char *displayName, char *address) {
    return runGuarded("com_ExtractMIMEAddr", 0, [&] {
        // A string_view must not be built from a null pointer, so a missing mailbox is split as
        // empty text. Either output may be null when it is not wanted; otherwise it must hold
        // QP_MAILBOX_PART_BUFFER bytes.
        MailboxParts parts = splitMailbox(mailbox ? std::string_view(mailbox) : std::string_view(),
                                          mailboxOptions(currentJob().switches));
        if (displayName)
            qp::copyToBuffer(displayName, QP_MAILBOX_PART_BUFFER, parts.displayName);
        if (address)
            qp::copyToBuffer(address, QP_MAILBOX_PART_BUFFER, parts.address);
        return 0;
    });
}
