// The Graph contact writer: each contact (ObjectType 1) becomes one
// Microsoft Graph contact posted to the target contact folder (the
// user's default contacts when there is none); a distribution list
// (EntryType 1) becomes a contact named "D-LIST" whose notes list its
// members. Every contact carries the own-item mark as its extended
// property "String 0x3004".
//
// The contact in flight is noted in the job's folder ("graph-contact.txt",
// graph_item_creation.h): its folder, first address and names. A Graph
// contact carries nothing of its source, so after a lost answer, and when
// a later run hands the noted contact again, it is looked up in its folder
// by given name, surname and first address, and counted written when
// found.
#pragma once

#include <string>

#include "connectors/ews/ews_state.h"
#include "connectors/ews/stored_item_lookup.h"
#include "qp/message_record.h"

namespace qp::ews {

// "graph-contact.txt" in the job's folder.
std::string graphContactNotePath(const EwsState &state);

// The contact's JSON (formatted), "" when memory ran out. A birthday
// without a year, or one that is no date, is left out with a "QP Info:"
// line naming the contact.
std::string BuildGraphContact(EwsState &state, MessageRecord &record, const std::string &workDir);

// Builds and posts the contact. 0 created (also when found stored after a
// lost answer or a kill), 1234 refused (a "QP Warning:" naming it and its
// answer copied to "conerror<n>.js" in the log folder) or not to be
// settled.
int CreateGraphContact(EwsState &state, MessageRecord *record, const std::string &workDir);

// Whether the contacts of `contactsUrl` hold one of these given name,
// surname and first address ("" for none); `id` receives its id. With
// neither name nor address nothing tells it apart: NotFound.
StoredItem FindGraphContact(EwsState &state, const std::string &contactsUrl, const std::string &givenName,
                            const std::string &surname, const std::string &address, std::string &id);

} // namespace qp::ews
