// The global object id and the organizer's entry id of a written meeting.
#include "connectors/ews/meeting_identity.h"

#include <cstdint>

#include "base/ascii.h"
#include "base/global_object_id.h"
#include "connectors/ews/body_routines.h"
#include "toolkit/toolkit_state.h"

namespace qp::ews {

namespace {

// Builds the extended-property XML that carries a meeting's identity and organizer. A UID is first
// cut and stored back into the record by prepareMeetingUid, then meetingIdentityXml packs it into
// binary ids, turns those into one-line Base64 and wraps each value in an ExtendedProperty
// element. The small helpers in the unnamed namespace do no escaping themselves, so text has to
// pass through escaped() first. The Base64 step works on the toolkit's shared encoder state, so
// two encodings must not overlap.
constexpr std::size_t kUidLimit = 128;
constexpr const char *kMeetingSet = "6ED8DA90-450B-101B-98DA-00AA003F1305";
constexpr const char *kAppointmentSet = "00062002-0000-0000-C000-000000000046";

// Works on raw text: an input that already holds "&amp;" comes out as "&amp;amp;", so a value must
// pass through here once.
std::string escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

// Both arguments go in verbatim; `value` has to be Base64, a fixed word or already escaped text,
// or the XML breaks.
std::string property(const std::string &uri, const std::string &value) {
    return "<t:ExtendedProperty>\n" + uri + "\n<t:Value>" + value + "</t:Value>\n</t:ExtendedProperty>\n";
}
std::string byId(const char *set, const char *id, const char *type, const std::string &value) {
    return property(std::string("<t:ExtendedFieldURI PropertySetId=\"") + set + "\" PropertyId=\"" + id +
                        "\" PropertyType=\"" + type + "\"/>",
                    value);
}
std::string byTag(const char *tag, const char *type, const std::string &value) {
    return property(std::string("<t:ExtendedFieldURI PropertyTag=\"") + tag + "\" PropertyType=\"" + type + "\"/>",
                    value);
}

} // namespace

std::string uidWithoutTimestamp(std::string_view uid) {
    const std::string lower = lowerAscii(uid);
    // The lower-case copy serves the search alone, so the result keeps its case: "AB-TimeStamp7"
    // gives "AB". Without the marker, `cut` is npos and substr returns the whole UID.
    const std::size_t cut = lower.find("-timestamp");
    return std::string(uid.substr(0, cut));
}

std::string prepareMeetingUid(MessageRecord *record) {
    ItemFields &f = record->Fields;
    std::string uid = uidWithoutTimestamp(record::text(f.UID));
    if (uid.empty()) {
        static constexpr char kDigits[] = "0123456789abcdef";
        for (unsigned char byte : f.ItemDigest) {
            // High half first, so the byte 0x3F becomes "3f".
            uid += kDigits[byte >> 4];
            uid += kDigits[byte & 15];
        }
    }
    (void)record::setText(f.UID, uid);
    // Read back from the record, so that the caller works with exactly what the field now holds.
    return std::string(record::text(f.UID));
}

std::string globalObjectIdBytes(std::string_view uid) {
    return uidGlobalObjectId(uidWithoutTimestamp(uid.substr(0, kUidLimit)));
}

std::string organizerEntryIdBytes(std::string_view name, std::string_view address) {
    static constexpr unsigned char kProvider[16] = {0x81, 0x2B, 0x1F, 0xA4, 0xBE, 0xA3, 0x10, 0x19,
                                                    0x9D, 0x6E, 0x00, 0xDD, 0x01, 0x0F, 0x54, 0x02};
    // Four zero flag bytes, 16 provider bytes and the four below make 24 bytes before the name. A
    // name of 3 and an address of 5 characters then give 24 + 4 + 5 + 6 = 39 bytes.
    std::string out(4, '\0');
    out.append(reinterpret_cast<const char *>(kProvider), sizeof kProvider);
    // The explicit length is needed: taken as a C string, this literal would end at its first NUL.
    out += std::string("\0\0\x01\0", 4); // version 0, flags 01 00
    out += name;
    out += '\0';
    out += "SMTP";
    out += '\0';
    out += address;
    out += '\0';
    return out;
}

std::string base64Unwrapped(std::string_view bytes) {
    toolkit::ToolkitState &toolkit = toolkit::toolkitState();
    // Clears what an earlier encoding may have left in the shared state, which would otherwise run
    // into this output.
    toolkit.base64.pending = 0;
    toolkit.base64.column = 0;
    std::string out;
    toolkit.base64.outputLength = 0;
    for (char c : bytes) {
        toolkit.base64.group[toolkit.base64.pending++] = static_cast<unsigned char>(c);
        if (toolkit.base64.pending == 3)
            Base64PutGroupUnwrapped(out);
    }
    // Hands over the one or two bytes left when the length is no multiple of three.
    Base64PutGroupUnwrapped(out);
    toolkit.base64.pending = 0;
    toolkit.base64.column = 0;
    return out;
}

std::string meetingIdentityXml(std::string_view uid, std::string_view organizerName,
                               std::string_view organizerAddress) {
    std::string out;
    const std::string name = escaped(organizerName);
    // Without a name the global object id is left out too, not just the name properties.
    if (!name.empty()) {
        const std::string id = base64Unwrapped(globalObjectIdBytes(uid));
        out += byId(kMeetingSet, "3", "Binary", id);
        out += byId(kMeetingSet, "35", "Binary", id);
        out += byTag("0x0C1A", "String", name);
        out += byTag("0x0042", "String", name);
        // Takes the unescaped name, since Base64 output needs no XML escaping and the id must hold
        // the real characters.
        const std::string entryId = base64Unwrapped(organizerEntryIdBytes(organizerName, organizerAddress));
        out += byTag("0x0041", "Binary", entryId);
        out += byTag("0x0C19", "Binary", entryId);
    }
    if (!organizerAddress.empty()) {
        const std::string address = escaped(organizerAddress);
        out += byTag("0x0C1F", "String", address);
        out += byTag("0x0065", "String", address);
        out += byTag("0x0C1E", "String", "SMTP");
        out += byTag("0x0064", "String", "SMTP");
        out += byTag("0x5D02", "String", address);
        out += byTag("0x5D01", "String", address);
    }
    // Written whether or not a name or an address is present.
    out += byId(kAppointmentSet, "33321", "Boolean", "true");
    return out;
}

} // namespace qp::ews
