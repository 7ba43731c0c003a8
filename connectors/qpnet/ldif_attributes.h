// The attribute lines of LDIF address books: `ParseLdifAttribute`, the one
// table of attributes that the LDIF reader takes, the object classes it
// tells apart, and the rules its values follow (quotes, "name <address>",
// streets, dates, and the RFC 4514 escapes of dn and member values).
//
// The dialect is wide: Thunderbird's own names (those beginning with
// mozilla), common LDAP names, and the pi... attributes and XML member data
// of personal-information-manager exports. Attribute names are compared,
// in any case, with the start of the line including the ":", so a name
// never matches a longer one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "connectors/qpnet/contact_field_setter.h"

namespace qp::qpnet {

// Most characters of a value put into a contact field, a unique name and
// a group name; most characters of an entry's display name.
inline constexpr std::size_t kLdifValueLimit = 255;
inline constexpr std::size_t kLdifDisplayNameLimit = 127;

// The name the LDIF writer puts in place of a missing one (the cn of a
// nameless contact or list member, and under /NOBLANK an empty name,
// address or nickname). A value that is exactly this text reads as none.
inline constexpr std::string_view kLdifPlaceholder = "(Empty)";
inline std::string withoutPlaceholder(std::string value) {
    if (value == kLdifPlaceholder)
        value.clear();
    return value;
}

// `ParseLdifAttribute`: the separator is the first ":" (a line without one
// has its first "=" made into ":"); a blank is put after the separator, or
// after "::", when none follows, so `line` reads "name: value" or "name::
// base64" afterwards. `value` is the text after it without leading blanks,
// Base64-decoded (com_Decode_MimeLine) after "::". A line with neither ":"
// nor "=" gives an empty value.
void ParseLdifAttribute(std::string &line, std::string &value);

// What the reader does with an attribute's value.
enum class LdifUse {
    Field,          // into the field, cut to 255 characters
    Name,           // givenname, sn, xmozillanickname: the quote rule first
    Email,          // mail, piEmail1: the address rules, the first empty address field
    EmailField,     // piEmail2, piEmail3: the address rules, then the field
    SecondEmail,    // mozillaSecondEmail: the "<address>" rule under /D163
    BusinessStreet, // into BusinessStreet, overflow into BusinessStreet2
    HomeStreet,     // into HomeStreet, overflow into HomeStreet2
    Description,    // a plain-text body part
    DateOfBirth,    // "yyyymmdd..." into Birthday
    AnniversaryDate,
    BirthYear,
    BirthMonth,
    BirthDay,
    AnniversaryYear,
    AnniversaryMonth,
    AnniversaryDay,
    Deleted,     // "deleted: true"
    DisplayName, // cn, displayName
    UniqueName,  // un, piEntryID
    XmlMembers,  // pipEntryXMLData
    MemberOf,    // MemberofPABGroup, MemberofPIGroup
    Member,      // member of a groupOfNames
};

struct LdifAttributeRow {
    std::string_view name; // with its ":" (and, for "deleted: true", its value)
    LdifUse use;
    FieldSetter set = nullptr; // the field of Field, Name, EmailField and SecondEmail rows
};

// The row whose name begins `line` (any case), or null.
const LdifAttributeRow *findLdifAttribute(std::string_view line);

// What an "objectclass:" line makes of its entry.
enum class LdifClass {
    None,
    Contact, // a person kind: the entry is handed over as a contact
    List,    // groupOfNames: a distribution list of "member:" lines
    Group,   // pabgroup, pitypegroup: a group with XML members and member-of links
};

// The class of a line compared, in any case and over the whole length of
// each class text, with the start of the line ("objectclass: person" also
// matches "objectclass: personal").
LdifClass ldifObjectClass(std::string_view line);

// The value rules of the address attributes: a value in double quotes at
// both ends loses them and is cut at any further double quote; with
// `angleOnly` (/D163) a value holding "<" keeps only the text between "<"
// and the next ">".
std::string cleanLdifAddress(std::string_view value, bool angleOnly);
// The /D163 rule alone.
std::string angleAddress(std::string_view value);
// The quote rule of names: a value that begins with a double quote loses
// it when it holds no other one; any other value is cut at its first
// double quote.
std::string cleanLdifName(std::string_view value);

// A street value split into the street and its second line. With `dollarBreaks`
// (/D26) every "$" is a line break first. A value of up to 63 characters is the
// street; a longer one is cut at the last line break among its first 64
// characters, the rest going to the second line; without one the value
// (cut to 255 characters) is the street.
struct StreetLines {
    std::string street, second;
};
StreetLines splitLdifStreet(std::string_view value, bool dollarBreaks);

// "yyyymmdd" (the first 8 characters, digits) as "m/d/yyyy" without
// leading zeros; empty when the value does not begin with 8 digits.
std::string ldifDateText(std::string_view value);

// The value of the first relative name of `dn` whose type is `type` (any
// case; "cn" also matches the "cn: " form that /D201 makes of "cn="), up to
// the next unescaped ",". RFC 4514 escapes ("\," "\=" "\\" and the other
// special characters, or "\" with two hexadecimal digits) stand for their
// character; any other backslash is kept. Empty when there is none.
std::string dnValue(std::string_view dn, std::string_view type);

} // namespace qp::qpnet
