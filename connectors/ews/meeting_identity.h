// The meeting identity and organizer properties a calendar entry keeps when
// it is written into another mailbox: the global object id in its
// "vCal-Uid" form (the meeting's UID, so that responses and updates of the
// meeting still find it) and the organizer's one-off entry id, name and
// address as the sender properties.
#pragma once

#include <string>
#include <string_view>

#include "qp/message_record.h"

namespace qp::ews {

// The UID cut at its first "-timestamp" (any case).
std::string uidWithoutTimestamp(std::string_view uid);

// The record's UID as the identity takes it: cut at "-timestamp"; when
// that leaves nothing, the 32 lower-case hexadecimal digits of ItemDigest.
// The record keeps the result.
std::string prepareMeetingUid(MessageRecord *record);

// The global object id's bytes: the class id, zero date, creation time
// and reserved bytes, the data size, "vCal-Uid", 1, the UID (at most 128
// characters) and a NUL.
std::string globalObjectIdBytes(std::string_view uid);

// The one-off entry id of the organizer: flags, the one-off provider id,
// version, flags, then the name, "SMTP" and the address, each ending in a
// NUL. The name is taken as it is (not XML-escaped).
std::string organizerEntryIdBytes(std::string_view name, std::string_view address);

// Base64 on one line.
std::string base64Unwrapped(std::string_view bytes);

// The extended properties of the identity and the organizer (the global
// object id under PropertyId 3 and 35, the sender names, entry ids,
// address types and addresses, PropertyId 33321), for `uid`, the
// organizer's name and address as the record holds them.
std::string meetingIdentityXml(std::string_view uid, std::string_view organizerName, std::string_view organizerAddress);

} // namespace qp::ews
