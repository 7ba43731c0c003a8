// The Graph mail writer: each mail item becomes one Microsoft Graph
// message created in the target folder InitWrite opened, from a JSON
// object built member by member from the record with cJSON (no MIME is
// sent), then its attachments added one by one: a file below
// kSingleAttachmentLimit bytes as one fileAttachment POST, a larger one
// through an attachment upload session (graph_upload_session.h), an
// embedded message as a ".eml" file the toolkit's message builder
// renders. With /DETACHREMOTE, attachments above the size limit go to
// OneDrive first and a small HTML link takes their place.
//
// A create whose answer is lost is never sent again blindly: the message
// is noted in the job's folder (graph_message_journal.h) until WriteMsg
// has its result and is looked up in the target folder by its
// internetMessageId (the body carries the record's Message-ID), its
// subject and sentDateTime confirming it, before it is created again; a
// rerun does the same for a message a killed run left noted, and a
// message a kill caught while its attachments were added is deleted and
// made again whole.
#pragma once

#include <cstdint>
#include <string>

#include "connectors/ews/ews_state.h"
#include "connectors/ews/stored_item_lookup.h"
#include "qp/message_record.h"

namespace qp::ews {

// The largest file sent as one fileAttachment POST; larger ones go through
// an upload session.
inline constexpr std::uint64_t kSingleAttachmentLimit = 3'000'000;

// "2024-03-01T10:00:00.0000+00:00": the three dates and time properties.
std::string graphItemDate(const FILETIME &date);

// The Message-ID of the record as an internetMessageId ("<...>"; "" when
// the record has none).
std::string graphInternetMessageId(const MessageRecord &record);

// The JSON text of the message: subject, the three dates (`date`), sender,
// the three recipient arrays, the body (HTML over text), the extended
// properties, categories, flag, importance and internetMessageId. "" when
// memory ran out.
std::string BuildGraphMessage(EwsState &state, const MessageRecord &record, const std::string &date);

// The attachment request body of a part file up to its contentBytes
// member, which the caller appends: {"@odata.type":
// "#microsoft.graph.fileAttachment", "name", ["isInline", "contentId"],
// ["contentType"], "contentBytes":" (every text escaped by cJSON).
std::string attachmentRequestHead(const std::string &name, const std::string &contentId,
                                  const std::string &contentType);

// Whether the folder holds the message of the internetMessageId (subject
// and date confirming it), or with neither the subject and sentDateTime.
// `id` receives the stored message's Graph id.
StoredItem FindGraphMessage(EwsState &state, const std::string &folderId, const std::string &messageId,
                            const std::string &subject, const std::string &date, std::string &id);

// "graph-message.txt" in the job's folder.
std::string graphMessageNotePath(const EwsState &state);

// WriteMsg's Graph mail path: 0 when the message is in the target folder
// (a refused attachment is logged, the message stays), 1234 when Graph
// refused it or it could not be settled.
int WriteGraphMessage(EwsState &state, MessageRecord *record, const std::string &workDir);

} // namespace qp::ews
