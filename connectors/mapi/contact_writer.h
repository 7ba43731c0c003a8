// The contact writer: one contact or personal distribution list record
// written as one message of the current target folder (the contacts
// folder), with its standard properties, the named properties Outlook
// shows, its attachments and RTF body, and a list's members.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "connectors/mapi/exh_state.h"
#include "qp/message_record.h"

namespace qp::exh {

// The most UTF-16 units of a contact text, and of its body.
inline constexpr std::size_t kContactTextUnits = 255;
inline constexpr std::size_t kContactBodyUnits = 16383;
// PidLidCurrentVersion and PidLidCurrentVersionName of a written contact.
inline constexpr long kContactCurrentVersion = 115608;
inline constexpr const char *kContactCurrentVersionName = "11.0";

// The property sets of SetNamedProp.
enum NamedPropSet { NamedSetAddress = 0, NamedSetCommon = 2 };
// The value kinds of SetNamedProp.
enum NamedPropKind {
    NamedKindText8 = 1,
    NamedKindLong = 2,
    NamedKindHexBytes = 3,
    NamedKindMultiLong = 4,
    NamedKindBoolean = 6,
    NamedKindUnicode = 7,
};

// `SetNamedProp`: one numeric named property of PSETID_Address (set 0) or
// PSETID_Common (set 2), made when missing, set in its own SetProps: the
// text (kinds 1, 7; kind 3 a text of hexadecimal pairs) or the integer
// (kinds 2, 4, 6). Failures are logged. 0.
int SetNamedProp(ExhState &state, int set, mapi::IMAPIProp *object, long id, std::string_view text, long integer,
                 int kind);

// The file-as text of a contact (trailing white space removed).
std::string fileAsText(const MessageRecord &record, bool firstNameFirst);

// The 64-bit time of 12:00 UTC on the day of a month/day/year text;
// nullopt when the text does not hold three numbers of a real day.
std::optional<std::uint64_t> contactDateTicks(std::string_view text);

// `writeAddr`: writes one contact or list into the current target folder;
// `memberStart` is the first recipient of a list slice. 0 when written (or
// passed over: a list under /D17); 1 when nothing was saved (no message,
// the standard properties or SaveChanges failed), after its warning.
int writeAddr(ExhState &state, MessageRecord &record, const std::string &workDir, int memberStart);

} // namespace qp::exh
