// One Graph contact as a contact record: names, phones, e-mail addresses,
// the home and business addresses (a street's first line and the rest),
// web sites, the birthday and the personal notes as the body.
#pragma once

#include <cjson/cJSON.h>

#include <string>

#include "connectors/ews/ews_state.h"
#include "qp/message_record.h"

namespace qp::ews {

// Fills the record, which the caller cleared, from `contact` (Graph's
// contact JSON); `workDir` receives the notes' part file. Returns 1; 0
// when `contact` is no JSON object (the record is left alone).
int ParseGraphContact(const EwsState &state, const cJSON *contact, MessageRecord &record, const std::string &workDir);

// Adds `text` (cut to 32,758 bytes) as the record's body part through
// com_WriteNotes; an empty text adds nothing. `what` names the item in the
// warning when the part cannot be written.
void AddGraphNotes(MessageRecord &record, const std::string &text, const std::string &workDir, const std::string &what);

} // namespace qp::ews
