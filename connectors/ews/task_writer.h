// WriteEwsTask: one task of the engine's record written into the current
// EWS target folder with one CreateItem (the subject, sensitivity, body,
// categories, importance, reminder, the own-item mark, the dates, owner,
// percent complete and status, in the order Exchange's schema asks for),
// then its attachments. A first request carries an HTML body when the
// task has one; when Exchange refuses it for its schema, a second carries
// the text body. Recurrence, recipients and breakouts are not written.
//
// A task is never stored twice: it is noted in the job's folder
// (task_journal.h) until its answer is read; after an answer that was
// lost, and for a task a killed run left noted, it is looked up in the
// target folder (FindStoredTask) before it is created again.
#pragma once

#include <cstdio>
#include <string>

#include "connectors/ews/ews_state.h"
#include "qp/message_record.h"

namespace qp::ews {

// A FILETIME as "%d-%02d-%02dT%02d:%02d:%02dZ" (UTC).
std::string taskDateText(FILETIME date);

// Writes the CreateItem request's inner XML of the record into `out` for
// the folder `folderId`: with `html` the HTML body part when there is one
// (else the text part), without it the text part. Returns false when the
// file cannot be written.
bool writeTaskRequest(std::FILE *out, const MessageRecord &record, const std::string &folderId, bool html,
                      const std::string &workDir);

// The writer for one task (ObjectType 3). Returns 1 when the task is in
// the target folder (created now, or found there after a lost answer or a
// killed run), 1234 when Exchange refused it, its request could not be
// made, or its fate stays unknown after the look-ups. "%stask-in.xml" and
// "%stask-out.xml" in `workDir` hold the request and the answer.
int WriteEwsTask(EwsState &state, MessageRecord *record, const std::string &workDir);

} // namespace qp::ews
