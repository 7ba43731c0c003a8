// The attribute lines of LDIF address books and their value rules.
#include "connectors/qpnet/ldif_attributes.h"

#include "base/ascii.h"
#include "base/text_buffer.h"
#include "qp/com_encoding.h"

namespace qp::qpnet {

namespace {

// Street values up to this many characters are never split; a longer one
// is split at a line break among its first kStreetSplitWindow characters.
constexpr std::size_t kStreetWhole = 63;
// One more than kStreetWhole, so that a line feed straight after 63 characters, at index 63, is
// still found.
constexpr std::size_t kStreetSplitWindow = 64;

// The address of the setField instance for one ItemFields member, which lets a table row name its
// target field as a constant.
template <auto Field>
constexpr FieldSetter kSet = &setField<Field>;

// The attribute table. "title:" is the job title (RFC 4519's title, and
// what Thunderbird exports), as is "jobTitle:".
constexpr LdifAttributeRow kAttributes[] = {
    {"mail:", LdifUse::Email},
    {"piEmail1:", LdifUse::Email},
    {"piEmail2:", LdifUse::EmailField, kSet<&ItemFields::EmailAddress2>},
    {"piEmail3:", LdifUse::EmailField, kSet<&ItemFields::EmailAddress3>},
    {"mozillaSecondEmail:", LdifUse::SecondEmail, kSet<&ItemFields::EmailAddress2>},
    {"givenname:", LdifUse::Name, kSet<&ItemFields::FirstName>},
    {"sn:", LdifUse::Name, kSet<&ItemFields::LastName>},
    {"xmozillanickname:", LdifUse::Name, kSet<&ItemFields::NickName>},
    {"telephonenumber:", LdifUse::Field, kSet<&ItemFields::BusinessPhone>},
    {"piPhone1:", LdifUse::Field, kSet<&ItemFields::BusinessPhone>},
    {"piPhone1val:", LdifUse::Field, kSet<&ItemFields::BusinessPhone>},
    {"homephone:", LdifUse::Field, kSet<&ItemFields::HomePhone>},
    {"piPhone2:", LdifUse::Field, kSet<&ItemFields::HomePhone>},
    {"piPhone2val:", LdifUse::Field, kSet<&ItemFields::HomePhone>},
    {"cellphone:", LdifUse::Field, kSet<&ItemFields::MobilePhone>},
    {"piPhone3:", LdifUse::Field, kSet<&ItemFields::MobilePhone>},
    {"mobile:", LdifUse::Field, kSet<&ItemFields::MobilePhone>},
    {"piPhone3val:", LdifUse::Field, kSet<&ItemFields::MobilePhone>},
    {"pagerphone:", LdifUse::Field, kSet<&ItemFields::Pager>},
    {"pager:", LdifUse::Field, kSet<&ItemFields::Pager>},
    {"piPhone4:", LdifUse::Field, kSet<&ItemFields::Pager>},
    {"piPhone4val:", LdifUse::Field, kSet<&ItemFields::Pager>},
    {"facsimiletelephonenumber:", LdifUse::Field, kSet<&ItemFields::BusinessFax>},
    {"piPhone5:", LdifUse::Field, kSet<&ItemFields::BusinessFax>},
    {"piPhone5val:", LdifUse::Field, kSet<&ItemFields::BusinessFax>},
    {"piPhone6:", LdifUse::Field, kSet<&ItemFields::OtherPhone>},
    {"homeurl:", LdifUse::Field, kSet<&ItemFields::WebPage>},
    {"suffix:", LdifUse::Field, kSet<&ItemFields::Suffix>},
    {"title:", LdifUse::Field, kSet<&ItemFields::Title>},
    {"jobTitle:", LdifUse::Field, kSet<&ItemFields::Title>},
    {"ou:", LdifUse::Field, kSet<&ItemFields::Department>},
    {"Department:", LdifUse::Field, kSet<&ItemFields::Department>},
    {"o:", LdifUse::Field, kSet<&ItemFields::Company>},
    {"company:", LdifUse::Field, kSet<&ItemFields::Company>},
    {"streetaddress:", LdifUse::BusinessStreet},
    {"postaladdress:", LdifUse::BusinessStreet},
    {"street:", LdifUse::BusinessStreet},
    {"workPostalAddress:", LdifUse::BusinessStreet},
    {"mozillaWorkStreet2:", LdifUse::Field, kSet<&ItemFields::BusinessStreet2>},
    {"mozillaPostalAddress2:", LdifUse::Field, kSet<&ItemFields::BusinessStreet2>},
    {"locality:", LdifUse::Field, kSet<&ItemFields::BusinessCity>},
    {"l:", LdifUse::Field, kSet<&ItemFields::BusinessCity>},
    {"workCity:", LdifUse::Field, kSet<&ItemFields::BusinessCity>},
    {"st:", LdifUse::Field, kSet<&ItemFields::BusinessState>},
    {"workState:", LdifUse::Field, kSet<&ItemFields::BusinessState>},
    {"postalcode:", LdifUse::Field, kSet<&ItemFields::BusinessPostalCode>},
    {"workPostalCode:", LdifUse::Field, kSet<&ItemFields::BusinessPostalCode>},
    {"countryname:", LdifUse::Field, kSet<&ItemFields::BusinessCountry>},
    {"c:", LdifUse::Field, kSet<&ItemFields::BusinessCountry>},
    {"homePostalAddress:", LdifUse::HomeStreet},
    {"homeStreet:", LdifUse::HomeStreet},
    {"mozillaHomeStreet2:", LdifUse::Field, kSet<&ItemFields::HomeStreet2>},
    {"mozillaHomeLocalityName:", LdifUse::Field, kSet<&ItemFields::HomeCity>},
    {"mozillaHomeState:", LdifUse::Field, kSet<&ItemFields::HomeState>},
    {"homeState:", LdifUse::Field, kSet<&ItemFields::HomeState>},
    {"mozillaHomePostalCode:", LdifUse::Field, kSet<&ItemFields::HomePostalCode>},
    {"homePostalCode:", LdifUse::Field, kSet<&ItemFields::HomePostalCode>},
    {"mozillaHomeCountryName:", LdifUse::Field, kSet<&ItemFields::HomeCountry>},
    {"Description:", LdifUse::Description},
    {"multiLineDescription:", LdifUse::Description},
    {"dateofbirth:", LdifUse::DateOfBirth},
    {"anniversary:", LdifUse::AnniversaryDate},
    {"birthyear:", LdifUse::BirthYear},
    {"birthmonth:", LdifUse::BirthMonth},
    {"birthday:", LdifUse::BirthDay},
    {"anniversaryyear:", LdifUse::AnniversaryYear},
    {"anniversarymonth:", LdifUse::AnniversaryMonth},
    {"anniversaryday:", LdifUse::AnniversaryDay},
    {"deleted: true", LdifUse::Deleted},
    {"cn:", LdifUse::DisplayName},
    {"displayName:", LdifUse::DisplayName},
    {"un:", LdifUse::UniqueName},
    {"piEntryID:", LdifUse::UniqueName},
    {"pipEntryXMLData:", LdifUse::XmlMembers},
    {"MemberofPABGroup:", LdifUse::MemberOf},
    {"MemberofPIGroup:", LdifUse::MemberOf},
    {"member:", LdifUse::Member},
};

// `line` holds the attribute name, the colon and one blank. As it is compared with the start of a
// line, "objectclass:person" matches only once ParseLdifAttribute has put the blank in.
struct ClassRow {
    std::string_view line;
    LdifClass kind;
};
// The group classes come first: "pitypegroup" is a person kind too, but
// its entry is read as a group.
constexpr ClassRow kClasses[] = {
    {"objectClass: pabgroup", LdifClass::Group},
    {"objectClass: pitypegroup", LdifClass::Group},
    {"objectclass: groupOfNames", LdifClass::List},
    {"objectclass: person", LdifClass::Contact},
    {"objectclass: inetOrgPerson", LdifClass::Contact},
    {"objectclass: ldif", LdifClass::Contact},
    {"objectclass: orclAddressBookContact", LdifClass::Contact},
    {"objectclass: pitypeperson", LdifClass::Contact},
};

bool isDnSpecial(char c) { return std::string_view(",=+<>#;\"\\ ").find(c) != std::string_view::npos; }

// The escaped text of a relative name's value from `at` up to the next
// unescaped ",", unescaped.
std::string unescapedUpToComma(std::string_view dn, std::size_t at) {
    std::string out;
    while (at < dn.size() && dn[at] != ',') {
        // A backslash at the very end has nothing to escape and is copied as it is. "Smith\,
        // Ann,o=x" gives "Smith, Ann", as the escaped comma does not end the value.
        if (dn[at] == '\\' && at + 1 < dn.size()) {
            if (isDnSpecial(dn[at + 1])) {
                out += dn[at + 1];
                at += 2;
                continue;
            }
            // Two hexadecimal digits make one byte, so "\2C" is a comma inside the value, and a
            // UTF-8 character can take several escapes: "\C3\A9" becomes the two bytes of one
            // letter.
            if (at + 2 < dn.size() && hexDigitValue(dn[at + 1]) >= 0 && hexDigitValue(dn[at + 2]) >= 0) {
                out += static_cast<char>(hexDigitValue(dn[at + 1]) * 16 + hexDigitValue(dn[at + 2]));
                at += 3;
                continue;
            }
        }
        out += dn[at++];
    }
    return out;
}

// Where the relative name after the one that begins at `at` begins, or the
// end of `dn`.
std::size_t nextRelativeName(std::string_view dn, std::size_t at) {
    // Stepping over a backslash together with the character after it keeps an escaped comma from
    // ending the name. For "\2C" the step passes "\2", and the "C" then goes by as an ordinary
    // character.
    while (at < dn.size() && dn[at] != ',')
        at += dn[at] == '\\' && at + 1 < dn.size() ? 2 : 1;
    // The result is greater than `at` whenever `at` is inside `dn`, which is what makes the loop
    // in dnValue end.
    return at < dn.size() ? at + 1 : dn.size();
}

} // namespace

// Rewrites `line` in place as well as filling `value`: "cn:Ann" becomes "cn: Ann" with the value
// "Ann", and "cn::QW5u" becomes "cn:: QW5u" with the same value. The blank lets texts such as
// "deleted: true" match by prefix afterwards.
void ParseLdifAttribute(std::string &line, std::string &value) {
    value.clear();
    std::size_t separator = line.find(':');
    if (separator == std::string::npos) {
        // An "=" is the separator only when the line has no colon at all, so "description: a=b"
        // keeps its "=".
        separator = line.find('=');
        if (separator == std::string::npos)
            return;
        line[separator] = ':';
    }
    std::size_t after = separator + 1;
    const bool base64 = after < line.size() && line[after] == ':';
    if (base64)
        ++after;
    // `after` is at most line.size(), so for a bare "cn:" the insertion appends the blank and the
    // value stays empty.
    if (after >= line.size() || line[after] != ' ')
        line.insert(after, 1, ' ');
    std::size_t start = after;
    while (start < line.size() && line[start] == ' ')
        ++start;
    value.assign(line, start, std::string::npos);
    if (base64) {
        // Decoding never makes the text longer; the terminator is the
        // string's own.
        const int decoded = com_Decode_MimeLine(value.data());
        // The decoder's result is taken as the decoded length. Zero, a negative number or one
        // larger than the input empties the value instead of leaving undecoded text in it.
        value.resize(
            decoded > 0 && static_cast<std::size_t>(decoded) <= value.size() ? static_cast<std::size_t>(decoded) : 0);
    }
}

// The first matching row wins. A Base64 line is found as well, since "cn:: QW5u" also begins with
// "cn:".
const LdifAttributeRow *findLdifAttribute(std::string_view line) {
    for (const LdifAttributeRow &row : kAttributes)
        if (startsWithNoCase(line, row.name))
            return &row;
    return nullptr;
}

// Judges one line alone, so the lines of one entry can differ: "objectclass: top" gives None and
// "objectclass: person" gives Contact.
LdifClass ldifObjectClass(std::string_view line) {
    for (const ClassRow &row : kClasses)
        if (startsWithNoCase(line, row.line))
            return row.kind;
    return LdifClass::None;
}

std::string angleAddress(std::string_view value) {
    const std::size_t open = value.find('<');
    if (open == std::string_view::npos)
        return std::string(value);
    const std::string_view rest = value.substr(open + 1);
    // Without a ">" the search returns npos, and substr then takes everything after the "<".
    return std::string(rest.substr(0, rest.find('>')));
}

std::string cleanLdifAddress(std::string_view value, bool angleOnly) {
    std::string out(value);
    // The length check matters for a lone double quote, which is both front and back: size() - 2
    // would wrap around.
    if (out.size() >= 2 && out.front() == '"' && out.back() == '"') {
        out = out.substr(1, out.size() - 2);
        // With the outer pair gone, the value "ann" x" has become ann" x, and this cut leaves ann.
        out = out.substr(0, out.find('"'));
    }
    return angleOnly ? angleAddress(out) : out;
}

std::string cleanLdifName(std::string_view value) {
    if (!value.empty() && value.front() == '"') {
        // A value "Ann with only the opening quote gives Ann, while "Ann" Lee has a second quote
        // and is returned whole, quotes included.
        if (value.find('"', 1) == std::string_view::npos)
            return std::string(value.substr(1));
        return std::string(value);
    }
    return std::string(value.substr(0, value.find('"')));
}

StreetLines splitLdifStreet(std::string_view value, bool dollarBreaks) {
    std::string text;
    for (char c : value) {
        // Each "$" grows into two characters, and the length test below sees the expanded text: 62
        // characters with one "$" become 63 and stay whole, 63 become 64 and do not.
        if (dollarBreaks && c == '$')
            text += "\r\n";
        else
            text += c;
    }
    StreetLines out;
    if (text.size() <= kStreetWhole) {
        out.street = text;
        return out;
    }
    // The last break in the window wins. With 30 characters, "\r\n" and 40 more, the line feed is
    // at index 31, the street is the first 30 characters and the second line the last 40.
    const std::size_t lineBreak = std::string_view(text).substr(0, kStreetSplitWindow).rfind('\n');
    if (lineBreak == std::string::npos) {
        out.street = cutUtf8(text, kLdifValueLimit);
        return out;
    }
    std::size_t streetEnd = lineBreak;
    if (streetEnd > 0 && text[streetEnd - 1] == '\r')
        --streetEnd;
    // At most 63 characters come before the break, so only the second line needs the cut to
    // kLdifValueLimit.
    out.street = text.substr(0, streetEnd);
    out.second = cutUtf8(std::string_view(text).substr(lineBreak + 1), kLdifValueLimit);
    return out;
}

// "19700309" gives "3/9/1970". Text after the eighth character is ignored, and "1970-03-09" gives
// an empty string because its fifth character is no digit.
std::string ldifDateText(std::string_view value) {
    if (value.size() < 8)
        return {};
    int digits[8];
    for (std::size_t i = 0; i < 8; ++i) {
        if (value[i] < '0' || value[i] > '9')
            return {};
        digits[i] = value[i] - '0';
    }
    const int year = digits[0] * 1000 + digits[1] * 100 + digits[2] * 10 + digits[3];
    const int month = digits[4] * 10 + digits[5], day = digits[6] * 10 + digits[7];
    return std::to_string(month) + "/" + std::to_string(day) + "/" + std::to_string(year);
}

std::string dnValue(std::string_view dn, std::string_view type) {
    for (std::size_t at = 0; at < dn.size(); at = nextRelativeName(dn, at)) {
        std::size_t start = at;
        while (start < dn.size() && dn[start] == ' ')
            ++start;
        // `continue` still runs the loop's nextRelativeName step, so the search goes on behind the
        // next unescaped comma.
        if (!startsWithNoCase(dn.substr(start), type))
            continue;
        std::size_t valueAt = start + type.size();
        // The type must end here: "cnx=Ann" begins with "cn" but has neither "=" nor ":" next, so
        // the search moves on.
        if (valueAt < dn.size() && dn[valueAt] == '=')
            return unescapedUpToComma(dn, valueAt + 1);
        // Blanks are skipped only in this form, because the rewriting of "cn=Ann" puts one after
        // the colon; after "=" a leading blank stays part of the value.
        if (valueAt < dn.size() && dn[valueAt] == ':') {
            ++valueAt;
            while (valueAt < dn.size() && dn[valueAt] == ' ')
                ++valueAt;
            return unescapedUpToComma(dn, valueAt);
        }
    }
    return {};
}

} // namespace qp::qpnet
