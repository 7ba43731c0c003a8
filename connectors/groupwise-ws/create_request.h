// What every item writer of the connector shares: the Base64 text of a
// part file (the body's part element, an attachment's size and data), the
// date and priority texts, sending a request file as a createItemRequest,
// and reading the result code from its answer.
#pragma once

#include <cstdio>
#include <string>

#include "connectors/groupwise-ws/gws_state.h"
#include "qp/message_record.h"

namespace qp::gws {

// Writes "<name>value</name>" and a line feed; `value` is written as given.
void writeValueElement(std::FILE *request, const char *name, const std::string &value);

// The length of the Base64 text of `n` bytes: 4 * (n / 3), plus 4 when n
// is not a multiple of 3.
long long base64Length(long long n);

// A FILETIME (UTC) as "YYYY-MM-DDTHH:MM:SSZ".
std::string gwsDateText(FILETIME time);

// "High" for 2, "Low" for 0, else "Standard".
const char *priorityText(int value);

// The priority of an appointment or task: `Priority`, or, while that holds
// the normal value 1, `Importance` (the calendar readers keep a PRIORITY
// there).
int entryPriority(const ItemFields &fields);

// Writes the text body element of `record` into `request`: the first
// PartText part's file (with the attendee text appended first when the
// record has recipients) as a Base64 "text/plain" part. Nothing when the
// record has no text body.
void WriteMessagePart(const MessageRecord &record, const std::string &workDir, std::FILE *request);

// Writes the size element (the Base64 length) and the data element of the
// part file `partPath`; nothing when it cannot be opened.
void WriteAttachmentData(const std::string &partPath, std::FILE *request);

// The GroupWise result code of the answer `responsePath`: the number after
// its "<gwt:code>" line, 0 without one, 1 when the answer cannot be read.
int ReadGwsResultCode(const std::string &responsePath);

// Sends the written request file `requestPath` as a createItemRequest with
// the answer in `responsePath`. False when the file cannot be read back
// (nothing sent); otherwise the transport's gHTTPResponse tells.
bool sendCreateRequest(GwsState &state, const std::string &requestPath, const std::string &responsePath);

// Copies the answer and the request of a create to the debug folder as
// "<prefix>_out<n>.xml" and "<prefix>_in<n+1>.xml", `counter` being n and
// increased between the two, logging "debug: copied create <what> ...".
void copyCreateForDebug(const GwsState &state, const char *prefix, const char *what, int &counter,
                        const std::string &request, const std::string &response);

} // namespace qp::gws
