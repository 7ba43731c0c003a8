// The contacts reader: the "Contacts" folder of a logon read through the
// People API. Every contact of the signed-in user, read 500 a page, is
// mapped into the record (names, e-mail addresses, phone numbers, postal
// addresses, organization, birthday, occupation, referred-by, web
// addresses and notes), checked and handed to the writer through the
// kit's item loop; then each user contact group becomes a distribution
// list whose members are the contacts read. Under /DELETEMSG the contacts
// that carry the system's client-data marker are deleted instead.
//
// The loop's differences from the kit's: no date test, no filter and no
// skip-subjects list; the duplicate store under "AddressBook"; the notes
// become the record's text body once the checks pass; the writer numbers
// items by the count handed over.
#pragma once

#include <cjson/cJSON.h>

#include <string>

#include "connectors/google/gmail_reader.h"
#include "connectors/google/google_state.h"
#include "qp/message_record.h"

namespace qp::google {

// The person fields the contact pass asks for (locations is asked and not read).
inline constexpr const char *kPersonFields = "addresses,birthdays,emailAddresses,names,phoneNumbers,relations,"
                                             "locations,occupations,organizations,biographies,clientData,urls";
inline constexpr int kContactsPageSize = 500;

// The item count of the "Contacts" folder: 0 under /NOINVENTORY, else
// CountPeopleAPI.
int CountGoogleContacts(GoogleState &state);
// The account's contacts (the connections list's totalItems) plus its
// user contact groups; 0 when the first request fails.
int CountPeopleAPI(GoogleState &state);

// ConvertFolder of the contacts folder: result 0, or 99 after the writer's
// 1235. itemsOut: under /DELETEMSG the contacts deleted, else the items
// (contacts and lists) handed to the writer.
ConvertOutcome ConvertContacts(GoogleState &state, const ConvertRequest &request);

// The field readers, each filling its fields of the record from one
// Person resource. ReadPersonBiography fills `notes` instead (at most 2000
// bytes). ReadPersonEmails keeps "type^address" texts when `targetSystem`
// is 42 (a Google writer splits them again).
void ReadPersonBiography(std::string &notes, const cJSON *person);
void ReadPersonEmails(ItemFields &fields, const cJSON *person, int targetSystem);
void ReadPersonNames(ItemFields &fields, const cJSON *person);
void ReadPersonPhones(ItemFields &fields, const cJSON *person);
void ReadPersonAddresses(ItemFields &fields, const cJSON *person);
void ReadPersonOrganization(ItemFields &fields, const cJSON *person);
void ReadPersonBirthday(ItemFields &fields, const cJSON *person);
void ReadPersonOccupation(ItemFields &fields, const cJSON *person);
void ReadPersonRelations(ItemFields &fields, const cJSON *person);
void ReadPersonUrls(ItemFields &fields, const cJSON *person);
// All of them in the reader's order.
void ReadPerson(ItemFields &fields, std::string &notes, const cJSON *person, int targetSystem);
// Whether the person carries the system's client-data marker.
bool HasMigratedMarker(const cJSON *person);
// The person's list text: DisplayName, else EmailAddress, else LastName.
std::string PersonListText(const ItemFields &fields);

// The logon's producer of the contacts folder count.
void installContactsReaderHooks(GoogleState &state);

} // namespace qp::google
