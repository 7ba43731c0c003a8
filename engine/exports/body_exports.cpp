// Engine exports of the body-text services: thin shims over engine/record/body_text.
#include <cstring>

#include "base/text_buffer.h"
#include "engine/exports/export_guard.h"
#include "engine/job/engine_job.h"
#include "engine/job/globals.h"
#include "engine/job/switches.h"
#include "engine/record/body_text.h"
#include "engine/record/message_record.h"
#include "qp/com_body.h"

using namespace qp::engine;

namespace {

// Gives C callers access to an item's body: reading it, writing it, collecting it into an output
// file, and converting its sender and subject. Null arguments are answered before the job is used,
// and the meaning of the returned int differs from one export to the next.
std::string_view textOf(const char *text) { return text ? text : ""; }

} // namespace

// The buffer carries the request in and the body out. Its comparison covers 8 bytes, terminator
// included, so only the exact word "getHTML" selects HTML; "getHTML5" gets plain text. The caller
// must therefore set the buffer before each call.
QP_EXTERN_C int com_ReadNotes(MessageRecord *record, char *buffer, const char *workDir) {
    return runGuarded("com_ReadNotes", failureEmptying(buffer, 0), [&] {
        if (!buffer)
            return 0;
        // The request word is compared before the buffer is emptied.
        const bool html = std::strncmp(buffer, "getHTML", sizeof "getHTML") == 0;
        buffer[0] = '\0';
        if (!record)
            return 0;
        std::string body = readNotes(*record, html ? PartHtml : PartText, textOf(workDir));
        std::memcpy(buffer, body.data(), body.size()); // at most NotesBufferSize - 1 bytes
        buffer[body.size()] = '\0';
        return 0;
    });
}

QP_EXTERN_C int com_WriteNotes(MessageRecord *record, char *text, const char *workDir) {
    return runGuarded("com_WriteNotes", 0, [&] {
        if (!record || !text)
            return 0;
        // Empty text is replaced in the caller's own buffer, which must have room for three bytes
        // even then: CR, LF and the terminator.
        if (text[0] == '\0')
            qp::copyToBuffer(text, 3, "\r\n");
        return writeNotes(currentJob().records, *record, text, textOf(workDir)) ? 1 : 0;
    });
}

QP_EXTERN_C int com_TextOne(MessageRecord *record, const char *workDir, const char *outputPath, int header, int html) {
    // Here 0 means success and 1 failure, the reverse of com_WriteNotes, so the guard's failure
    // result is 1 as well.
    return runGuarded("com_TextOne", 1, [&] {
        if (!record || !outputPath)
            return 1;
        EngineJob &job = currentJob();
        return collectBodies(job.bodyText, *record, textOf(workDir), outputPath, header != 0, html != 0, job.switches,
                             job.globals)
                   ? 0
                   : 1;
    });
}

QP_EXTERN_C int com_CharConvert(MessageRecord *record, const char * /*workDir*/) {
    return runGuarded("com_CharConvert", 0, [&] {
        if (record) {
            EngineJob &job = currentJob();
            convertSenderAndSubject(job.bodyText, *record, job.switches, job.globals);
        }
        return 0;
    });
}
