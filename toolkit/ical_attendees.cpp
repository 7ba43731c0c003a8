// Organizer and attendees of calendar entries.
#include "toolkit/ical_attendees.h"

#include <cstring>
#include <vector>

#include "base/ascii.h"
#include "qp/com_record.h"
#include "toolkit/text_scan.h"

namespace qp::toolkit {
namespace {

constexpr std::size_t kNameLimit = 500;
constexpr std::size_t kAddressLimit = 250;
constexpr std::size_t kRecipientNameLimit = 120;
// Room for the hook's texts: the reader's work texts hold 1,023
// characters.
constexpr std::size_t kHookTextSize = 1024;

// The text after `key` (any case) up to the first of `stops`, or nothing.
bool textAfter(std::string_view line, std::string_view key, std::string_view stops, std::string &out) {
    const std::size_t at = findNoCase(line, key);
    if (at == std::string_view::npos)
        return false;
    std::string_view rest = line.substr(at + key.size());
    out = std::string(rest.substr(0, rest.find_first_of(stops)));
    return true;
}

// The property's value: after the first ":" outside double quotes.
std::string_view valueOfLine(std::string_view line) {
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"')
            quoted = !quoted;
        else if (line[i] == ':' && !quoted)
            return line.substr(i + 1);
    }
    return {};
}

// What an attendee line says in its "KEY=" texts, found in one walk over
// its "=" signs: each text is compared only where its "=" would stand, which
// finds every place findNoCase would (the first one for a position).
struct AttendeeMarks {
    std::size_t cn = std::string_view::npos;        // "CN="
    std::size_t email = std::string_view::npos;     // "email="
    std::size_t z1uzEmail = std::string_view::npos; // "X-Z1UZ-EMAIL="
    bool optional = false;                          // "ROLE=OPT-PARTICIPANT"
    bool tentative = false;                         // "PARTSTAT=TENTATIVE"
    bool declined = false;                          // "PARTSTAT=DECLINED"
    bool accepted = false;                          // "PARTSTAT=ACCEPTED"
    bool individual = false;                        // "CUTYPE=INDIVIDUAL"
    bool room = false;                              // "CUTYPE=ROOM"
};

AttendeeMarks attendeeMarks(std::string_view line) {
    AttendeeMarks marks;
    // Whether `key` stands in the line with its "=" (at `equals` in the key)
    // at `at`.
    auto standsAt = [&](std::size_t at, std::string_view key, std::size_t equals) {
        return at >= equals && equalsNoCase(line.substr(at - equals, key.size()), key);
    };
    auto firstAt = [&](std::size_t &found, std::size_t at, std::string_view key, std::size_t equals) {
        if (found == std::string_view::npos && standsAt(at, key, equals))
            found = at - equals;
    };
    for (std::size_t from = 0; from < line.size();) {
        const void *sign = std::memchr(line.data() + from, '=', line.size() - from);
        if (!sign)
            break;
        const std::size_t at = static_cast<std::size_t>(static_cast<const char *>(sign) - line.data());
        firstAt(marks.cn, at, "CN=", 2);
        firstAt(marks.email, at, "email=", 5);
        firstAt(marks.z1uzEmail, at, "X-Z1UZ-EMAIL=", 12);
        marks.optional = marks.optional || standsAt(at, "ROLE=OPT-PARTICIPANT", 4);
        marks.tentative = marks.tentative || standsAt(at, "PARTSTAT=TENTATIVE", 8);
        marks.declined = marks.declined || standsAt(at, "PARTSTAT=DECLINED", 8);
        marks.accepted = marks.accepted || standsAt(at, "PARTSTAT=ACCEPTED", 8);
        marks.individual = marks.individual || standsAt(at, "CUTYPE=INDIVIDUAL", 6);
        marks.room = marks.room || standsAt(at, "CUTYPE=ROOM", 6);
        from = at + 1;
    }
    return marks;
}

// The text at `at` (after a key `keySize` long) up to the first of `stops`.
std::string textFrom(std::string_view line, std::size_t at, std::size_t keySize, std::string_view stops) {
    std::string_view rest = line.substr(at + keySize);
    return std::string(rest.substr(0, rest.find_first_of(stops)));
}

std::string withoutChar(std::string_view text, char drop) {
    std::string out;
    for (char c : text)
        if (c != drop)
            out.push_back(c);
    return out;
}

} // namespace

int ParseIcsAttendee(const ToolkitSettings &settings, const std::string &line, IcsAttendee &attendee) {
    attendee.name.clear();
    attendee.address.clear();
    const AttendeeMarks marks = attendeeMarks(line);
    if (const std::size_t cn = marks.cn; cn != std::string::npos) {
        std::string_view rest = std::string_view(line).substr(cn + 3);
        // A quoted name ends at its closing quote; an unquoted one at the
        // next parameter or at the value (a parameter value holds no ":"
        // unquoted).
        if (!rest.empty() && rest[0] == '"') {
            rest.remove_prefix(1);
            rest = rest.substr(0, rest.find('"'));
        } else {
            rest = rest.substr(0, rest.find_first_of(";:\""));
        }
        std::string name = withoutChar(std::string(utf8Head(rest, kNameLimit)), '\\');
        name = std::string(trimTrailingBlanks(withoutQuotes(name)));
        if (!name.empty() && name[0] == '\'') {
            name.erase(0, 1);
            name = name.substr(0, name.find('\''));
        }
        attendee.name = name;
    }
    std::string address;
    if (marks.z1uzEmail != std::string_view::npos)
        attendee.address = textFrom(line, marks.z1uzEmail, 13, ";:");
    // The address is the value's: "mailto:" in a parameter (DELEGATED-TO,
    // SENT-BY, MEMBER) names someone else.
    if (attendee.address.empty() && textAfter(valueOfLine(line), "mailto:", ":;", address))
        attendee.address = withoutQuotes(utf8Head(address, kAddressLimit));
    if (attendee.address.empty() && textAfter(line, "mailto:", ":;", address))
        attendee.address = withoutQuotes(utf8Head(address, kAddressLimit));
    if (attendee.address.empty() && marks.email != std::string_view::npos)
        attendee.address = withoutQuotes(utf8Head(textFrom(line, marks.email, 6, ";"), kAddressLimit));

    attendee.recipientType = marks.optional ? RecipCc : RecipTo;
    if (marks.tentative)
        attendee.status = 3;
    else if (marks.declined)
        attendee.status = 2;
    else if (marks.accepted)
        attendee.status = 1;
    else
        attendee.status = 0;

    if (settings.IndividualAttendeesOnly && !marks.individual)
        return 0;
    if (marks.room) {
        attendee.roomName = attendee.name;
        return 0;
    }
    if (attendee.name.empty())
        attendee.name = attendee.address;
    return 1;
}

int DefaultAddCalendarRecipient(MessageRecord *record, char *name, char *address, int organizer, int status,
                                int recipientType) {
    if (!record || !name || !address)
        return 0;
    std::string nameText = name;
    std::string addressText = address;
    if (const std::size_t uuid = nameText.find("!uuid!"); uuid != std::string::npos) {
        if (const std::size_t bang = nameText.find('!', uuid + 6); bang != std::string::npos) {
            const std::string after = nameText.substr(bang + 1);
            // This host has no user identifier of its own: only an empty
            // text marks the mailbox owner.
            const std::string owner = after.substr(0, after.find('>'));
            record->Fields.IsOrganizer = organizer && owner.empty() ? 1 : 0;
            nameText.erase(uuid, bang + 1 - uuid);
        }
    }
    if (addressText.empty()) {
        if (const std::size_t open = nameText.find('<'); open != std::string::npos) {
            const std::string inside = nameText.substr(open + 1);
            addressText = inside.substr(0, inside.find('>'));
            nameText.erase(open == 0 ? 0 : open - 1);
        }
    }
    // The caller's name is changed in place, never made longer.
    std::memcpy(name, nameText.c_str(), nameText.size() + 1);

    if (com_AllocRecip(record) != 1)
        return 0;
    const int slot = record->Fields.RecipientCount;
    RecipientRecord *recipient = record->Recipients[slot];
    if (!recipient)
        return 0;
    recipient->Type = organizer ? RecipOrganizer : recipientType;
    recipient->Status = status;
    (void)record::setText(recipient->Name, utf8Head(nameText, kRecipientNameLimit));
    (void)record::setText(recipient->Address, addressText);
    record->Fields.RecipientCount = slot + 1;
    return 0;
}

void addCalendarRecipient(ToolkitState &state, MessageRecord &record, const std::string &name,
                          const std::string &address, int organizer, int status, int recipientType) {
    std::vector<char> nameBuffer(kHookTextSize, '\0'), addressBuffer(kHookTextSize, '\0');
    std::memcpy(nameBuffer.data(), name.data(), std::min(name.size(), kHookTextSize - 1));
    std::memcpy(addressBuffer.data(), address.data(), std::min(address.size(), kHookTextSize - 1));
    CalendarRecipientHook hook = state.AddCalendarRecipient ? state.AddCalendarRecipient : DefaultAddCalendarRecipient;
    (void)hook(&record, nameBuffer.data(), addressBuffer.data(), organizer, status, recipientType);
}

} // namespace qp::toolkit
