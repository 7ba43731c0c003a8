// The /ACTDIR layout of the contact file.
#include "connectors/qpole/directory_line.h"

#include <vector>

#include "base/ascii.h"
#include "base/file_handle.h"
#include "base/text_lines.h"
#include "connectors/qpole/contact_csv_line.h"

namespace qp::qpole {

namespace {

// Bytes of a "uadomain.dat" line that are read.
constexpr std::size_t kDirectoryLineLimit = 249;

// A field that always stands in quotes.
std::string quoted(std::string_view value) {
    std::string out;
    appendQuotedField(out, value);
    return out;
}

// A field in quotes only when it needs them.
std::string field(std::string_view value) { return needsCsvQuotes(value) ? quoted(value) : std::string(value); }

// The bytes are taken as unsigned, since a negative char would give an index outside the digit
// table. "A1" gives "4131".
std::string hexOf(std::string_view bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

} // namespace

// The 33 titles match the columns of directoryLine by position alone, so a column added, dropped
// or moved there needs the same change here.
const char *const kDirectoryHeaderLine =
    "DN,instanceType,distinguishedName,objectCategory,objectClass,name,cn,displayName,mail,givenName,"
    "legacyExchangeDN,middleName,proxyAddresses,showInAddressBook,sn,textEncodedORAddress,internetEncoding,"
    "mailNickname,mAPIRecipient,targetAddress,streetAddress,company,c,co,department,l,homePhone,mobile,pager,"
    "postalCode,st,telephoneNumber,title\n";

// The prefix is written first and again after each dot, so an empty line gives the prefix alone,
// and a line without a dot gives the prefix and the whole line.
std::string BuildDomainText(std::string_view line, std::string_view prefix) {
    // The line feed has to go first: only then is the CR of a CR LF the last byte and seen by the
    // next test.
    if (!line.empty() && line.back() == '\n')
        line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    std::string text(prefix);
    for (std::size_t dot; (dot = line.find('.')) != std::string_view::npos; line.remove_prefix(dot + 1)) {
        text += line.substr(0, dot);
        text += ',';
        text += prefix;
    }
    text += line;
    return text;
}

void readDirectoryTexts(const std::string &path, DirectoryTexts &texts) {
    FileHandle file = openFile(path, "rb");
    if (!file)
        return;
    // Both arrays are indexed by the line's number, so their order is the order of the lines in
    // the file, and the loop's limit of 3 has to match their length.
    std::string *const targets[] = {&texts.DcText, &texts.OuText, &texts.OrgText};
    const char *const prefixes[] = {"DC=", "OU=", ""};
    std::string line;
    for (int at = 0; at < 3 && readLinePiece(file.get(), kDirectoryLineLimit, line); ++at)
        *targets[at] = BuildDomainText(line, prefixes[at]);
}

std::string escapedDnValue(std::string_view value) {
    std::string out;
    for (std::size_t at = 0; at < value.size(); ++at) {
        const char c = value[at];
        const bool special = c == ',' || c == '+' || c == '"' || c == '\\' || c == '<' || c == '>' || c == ';' ||
                             c == '=' || (at == 0 && (c == '#' || c == ' ')) || (at + 1 == value.size() && c == ' ');
        // NUL, CR and LF become a backslash with two hex digits, so none of them stands raw in the
        // DN.
        if (c == '\0')
            out += "\\00";
        else if (c == '\r' || c == '\n')
            out += c == '\r' ? "\\0d" : "\\0a";
        else {
            if (special)
                out += '\\';
            out += c;
        }
    }
    return out;
}

std::string directoryLine(const ItemFields &fields, const DirectoryTexts &texts) {
    const std::string first(record::text(fields.FirstName));
    const std::string last(record::text(fields.LastName));
    const std::string email(record::text(fields.EmailAddress));
    const std::string name = first + " " + last;
    // Only this one spelling of the country fills the `c` and `co` columns; with any other value
    // both stay empty.
    const bool unitedStates = equalsNoCase(record::text(fields.BusinessCountry), "United States of America");
    const std::string country = unitedStates ? "US" : "";
    const std::string countryName = unitedStates ? "UNITED STATES" : "";
    // The street is written as hex digits, so line breaks, commas and quotes in it cannot disturb
    // the row: "1 Elm" gives X'3120456c6d'. An empty street leaves the column empty instead of
    // giving X''.
    const std::string street(record::text(fields.BusinessStreet));

    // Only the name is escaped. The two directory texts are DN parts already, and their commas
    // must stay separators: "Ann Lee" with "OU=Sales" and "DC=example,DC=com" gives "CN=Ann
    // Lee,OU=Sales,DC=example,DC=com".
    const std::string dn = "CN=" + escapedDnValue(name) + "," + texts.OuText + "," + texts.DcText;
    // Used in both `proxyAddresses` and `textEncodedORAddress`. The backslash before each
    // semicolon sets it apart from the plain one that divides the SMTP address from the X400
    // address.
    const std::string x400 = "p=" + texts.OrgText + "\\;o=Exchange\\;s=" + last + "\\;g=" + first + "\\;";
    const std::vector<std::string> columns = {
        quoted(dn),
        "4",
        quoted(dn),
        quoted("CN=Person,CN=Schema,CN=Configuration," + texts.DcText),
        "contact",
        field(name),
        field(name),
        field(name),
        field(email),
        field(first),
        field("/o=" + texts.OrgText + "/ou=first administrative group/cn=Recipients/cn=" + name),
        field(record::text(fields.MiddleName)),
        field("SMTP:" + email + ";X400:cs=us\\;a=\\;" + x400),
        quoted("CN=Default Global Address List,CN=All Global Address Lists,CN=Address Lists Container,CN=" +
               texts.OrgText + ",CN=Microsoft Exchange,CN=Services,CN=Configuration," + texts.DcText),
        field(last),
        field("c=us\\;a=\\;" + x400),
        "1310720",
        field(name),
        "FALSE",
        field("SMTP:" + email),
        street.empty() ? std::string() : "X'" + hexOf(street) + "'",
        quoted(record::text(fields.Company)),
        quoted(country),
        field(countryName),
        quoted(record::text(fields.Department)),
        quoted(record::text(fields.BusinessCity)),
        quoted(record::text(fields.HomePhone)),
        quoted(record::text(fields.MobilePhone)),
        quoted(record::text(fields.Pager)),
        quoted(record::text(fields.BusinessPostalCode)),
        quoted(record::text(fields.BusinessState)),
        quoted(record::text(fields.BusinessPhone)),
        quoted(record::text(fields.Title)),
    };
    std::string line;
    for (std::size_t at = 0; at < columns.size(); ++at) {
        // The comma depends on the column's position and not on its content, so empty columns keep
        // their place under the header.
        if (at > 0)
            line += ',';
        line += columns[at];
    }
    return line + '\n';
}

} // namespace qp::qpole
