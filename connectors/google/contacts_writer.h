// The contacts writer: contact records become People API contacts, each
// created at once with one people:createContact request that carries the
// system's client-data marker; distribution lists are queued in the work
// file "groupdata.tmp" and become user contact groups when the folder
// closes, so that a list written before its members still finds them. A
// group's members are the contacts created in the same folder (by
// address) or new contacts made for them, added with members:modify
// requests of up to 1,000 resource names.
//
// Results: 0 written, 1234 the item failed (the reader reports it and
// goes on). A group that Google refuses at the close is named, with its
// members, in a "QP Warning:" line.
#pragma once

#include <cjson/cJSON.h>

#include <string>
#include <string_view>

#include "connectors/google/google_state.h"
#include "qp/message_record.h"

namespace qp::google {

// The most resource names one members:modify request takes.
inline constexpr std::size_t kMembersPerRequest = 1000;

// InitWrite of a contacts folder: opens the group queue "<work>groupdata.tmp".
// Returns 0, also when the queue cannot be created (lists are refused then).
int InitConvertContact(GoogleState &state, const std::string &workDir);
// WriteMsg of a contact record: a list (EntryType 1) is queued, a person
// created.
int WriteContact(GoogleState &state, MessageRecord &record, const std::string &workDir);
// Creates one contact from the record; 0 with its resource name (at most
// 250 bytes), or 1234. memberMode 0 reads the record's text body as the
// notes; 1 (a member made for a group) sends empty notes.
int CreateContact(GoogleState &state, MessageRecord &record, const std::string &workDir, std::string &resourceName,
                  int memberMode);
// The createContact body of a record with its notes, printed formatted.
std::string BuildContactJson(const ItemFields &fields, std::string_view notes);
// CloseWrite of a contacts folder: creates the queued groups, then forgets
// the folder's contacts. Returns 0.
int CloseConvertContact(GoogleState &state);

// The body's item builders.
void AddEmailItem(cJSON *array, std::string_view text);
void AddTypedValue(cJSON *array, std::string_view value, const char *type);
void AddAddressItem(cJSON *array, const ItemFields &fields, const char *kind);
// "month/day/year", each part a decimal number (0 when missing).
void ParseBirthdayText(std::string_view text, int &month, int &day, int &year);

} // namespace qp::google
