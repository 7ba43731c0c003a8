// The Zoho contacts reader: the "Contacts" folder's contact ids, page by
// page of 499 while the answer says "has_more" (pages numbered from 1, as
// Zoho numbers them), into "contactids.tmp" in the work folder; then each
// contact fetched with its emails, phones, addresses, categories and URLs,
// mapped into the record, checked and handed to the writer through the
// kit's item loop. The loop's differences: no date test, no filter and no
// skip-subjects list, the duplicate store under "AddressBook", and the
// /MAXATTACHSIZE limit.
//
// A contact that cannot be fetched or read is reported not written
// (reason 6) with a "QP Warning:" naming its id.
#pragma once

#include <cjson/cJSON.h>

#include "connectors/zoho/mail_reader.h"
#include "connectors/zoho/zoho_state.h"

namespace qp::zoho {

// Contacts asked for per list page.
inline constexpr int kContactPageSize = 499;

// ConvertZohoContacts: result 0 (99 after the writer's 1235).
ConvertOutcome ConvertZohoContacts(ZohoState &state, const ConvertRequest &request);

// Fills the record's contact fields from the "contacts" object of one
// contact's answer.
void ZohoContactToRecord(const cJSON *contact, ItemFields &fields);

} // namespace qp::zoho
