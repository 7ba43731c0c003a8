// The Graph calendar writer: each calendar entry becomes one Microsoft
// Graph event (graph_event_document.h) posted to the target calendar (the
// user's default calendar when there is none), or to a Microsoft 365
// group's calendar under /D339; then the series' changed and deleted
// occurrences are applied to the created series' instances, and the
// entry's attachments added (one fileAttachment POST up to
// kSingleAttachmentLimit bytes, an attachment upload session above).
// In EWS mode, online meetings (/D330) go this way too, into the calendar
// InitWrite found, whose EWS id Graph's translateExchangeIds turns into
// its REST id once per target folder.
//
// An event in flight is noted in the job's folder ("graph-calendar.txt",
// graph_message_journal.h's layout: the calendar, the start, the subject,
// the end and, once created, the event's id) until WriteMsg has its
// result. A Graph event carries no UID of the source (the server makes its
// iCalUId), so after a lost answer, and when a later run hands the noted
// entry again, the event is looked up in that calendar by subject, start
// and end and counted written when found (its occurrences and attachments
// then applied, as its create was never answered); a noted event that was
// created but caught by a kill while its occurrences or attachments were
// applied is deleted and made again whole.
#pragma once

#include <string>

#include "connectors/ews/ews_state.h"
#include "connectors/ews/stored_item_lookup.h"
#include "qp/message_record.h"

namespace qp::ews {

// "graph-calendar.txt" in the job's folder.
std::string graphCalendarNotePath(const EwsState &state);

// Writes the calendar entry `record` (part files in `workDir`) as an
// event of the target calendar. 1 created (also when found stored after
// a lost answer or a kill), 0 not sent (/D207: a meeting of another
// organizer), 1234 refused or not to be settled. A refused occurrence
// change or attachment is logged; the event stays.
int CreateGraphEvent(EwsState &state, MessageRecord *record, const std::string &workDir);

// The same into the calendar of the group /D339 names. 0 created (the
// mail writer's written), 1234 refused or not to be settled.
int CreateGroupEvent(EwsState &state, MessageRecord *record, const std::string &workDir);

// Applies the record's breakouts to the instances of the user's created
// series `eventId`: a deleted occurrence is deleted, a changed one
// re-timed. Every page of the instance list from the series' first day on
// is read. 1 when the list was read, else 0.
int UpdateGraphInstances(EwsState &state, const MessageRecord &record, const std::string &eventId);

// Adds the part file `path` (part `part`) to the user's event `itemId`,
// or with `task` to the To Do task of that id in the target list. A file
// above kSingleAttachmentLimit bytes goes through an upload session (a
// task's is refused as too big). 1 added, 0 not (with a "QP Warning:" and
// the answer kept in the debug folder).
int AddGraphAttachment(EwsState &state, const std::string &itemId, const std::string &path, const PartRecord &part,
                       bool task);

// Whether the events of `eventsUrl` hold one of the subject, start and end
// (Graph's dateTime texts); `id` receives its id.
StoredItem FindGraphEvent(EwsState &state, const std::string &eventsUrl, const std::string &subject,
                          const std::string &start, const std::string &end, std::string &id);

} // namespace qp::ews
