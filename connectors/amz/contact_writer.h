// The WorkMail writer of address-book records (ObjectType 1): a contact
// becomes a t:Contact (its text body, categories, the migrated marker,
// file-as text, names, company, e-mail, postal addresses, phones and job
// fields, in the schema's order) created with CreateItem in the target
// folder, then its attachments; a distribution list (EntryType 1) is
// created by one of the two list writers the EWS connector shares: with
// /D234 (or a server of version 15 or later) a t:DistributionList with
// one-off Members, else PSETID_Address properties holding the members'
// one-off entry identifiers.
//
// A 500 to a contact is answered by sending it again (/D261 times, after
// 2, 3 ... seconds), without its home page; lists are sent again on any
// status from 500. An item whose 200 answer names no new item (an error
// response inside it) is not written: its response code is logged.
#pragma once

#include <string>

#include "connectors/amz/amz_state.h"
#include "qp/message_record.h"

namespace qp::amz {

// The file-as text: DisplayName; else "Last, First[ Middle]" (Last alone
// without a first name); else the first of FirstName, Company,
// EmailAddress, MiddleName that is set; else "No Name".
std::string contactFileAs(const ItemFields &fields);

// The business home page as sent: "https://" put in front unless it
// begins with "http:", "https:" or "ftp:" (any case).
std::string contactHomePage(std::string_view webPage);

// The t:Contact element after its body, to its end tag (texts escaped);
// without `withHomePage` no t:BusinessHomePage.
std::string contactFieldsXml(const ItemFields &fields, bool withHomePage);

// 0 for a contact written (also when an attachment was refused), 1234
// when it was not; for a list the list writer's result.
int WriteContact(AmzState &state, MessageRecord &record, const std::string &workDir);

// The list writers: 1 created, 1234 not (also when the request file
// cannot be made).
int WriteDistListAsItem(AmzState &state, MessageRecord &record, const std::string &workDir);
int WriteDistListMembers(AmzState &state, MessageRecord &record, const std::string &workDir);

} // namespace qp::amz
