// The lines of the contact CSV file.
#include "connectors/qpole/contact_csv_line.h"

namespace qp::qpole {

namespace {

using Field = std::string_view (*)(const ItemFields &);

// Where a column's value comes from. Field and Uid both read through the column's function; Uid is
// a source of its own so that columnOn can tie it to a switch. FileAs is put together from two
// fields, and Notes comes from the caller, not from the record.
enum class Source { Field, FileAs, Notes, Uid };

// One column of the file. The header and the contact lines walk the same table and ask the same
// columnOn, so a title and its value cannot drift apart as long as both loops keep doing so.
struct Column {
    const char *title;
    Source source;
    // Also called for Source::Uid. It is null for FileAs and Notes, so contactCsvLine must not
    // call it for those two.
    Field field; // for Source::Field
    bool street; // quotes and line breaks replaced as in the notes
};

// Makes a lambda without captures, which converts to the plain function pointer that Field is; a
// capture would break the table.
#define QP_FIELD(name) [](const ItemFields &f) { return record::text(f.name); }

// The order here is the column order in the file. Titles and record fields do not match by name:
// "Job Title" reads the Title field, while the column titled "Title" reads NamePrefix. A changed
// title, order or column also changes the header and rows that the writer compares with a file
// kept from an earlier run, so old rows would no longer be recognized.
const Column kColumns[] = {
    {"First Name", Source::Field, QP_FIELD(FirstName), false},
    {"Last Name", Source::Field, QP_FIELD(LastName), false},
    {"Middle Name", Source::Field, QP_FIELD(MiddleName), false},
    {"E-mail Address", Source::Field, QP_FIELD(EmailAddress), false},
    {"FileAs", Source::FileAs, nullptr, false},
    {"Business Phone", Source::Field, QP_FIELD(BusinessPhone), false},
    {"Business Fax", Source::Field, QP_FIELD(BusinessFax), false},
    {"Direct Phone", Source::Field, QP_FIELD(DirectPhone), false},
    {"Direct Fax", Source::Field, QP_FIELD(DirectFax), false},
    {"Business Street", Source::Field, QP_FIELD(BusinessStreet), true},
    {"Business Street 2", Source::Field, QP_FIELD(BusinessStreet2), true},
    {"Business City", Source::Field, QP_FIELD(BusinessCity), false},
    {"Business State", Source::Field, QP_FIELD(BusinessState), false},
    {"Business Postal Code", Source::Field, QP_FIELD(BusinessPostalCode), false},
    {"Business Country", Source::Field, QP_FIELD(BusinessCountry), false},
    {"Mobile Phone", Source::Field, QP_FIELD(MobilePhone), false},
    {"Pager", Source::Field, QP_FIELD(Pager), false},
    {"Home Phone", Source::Field, QP_FIELD(HomePhone), false},
    {"Web Page", Source::Field, QP_FIELD(WebPage), false},
    {"Job Title", Source::Field, QP_FIELD(Title), false},
    {"Company", Source::Field, QP_FIELD(Company), false},
    {"Title", Source::Field, QP_FIELD(NamePrefix), false},
    {"Categories", Source::Field, QP_FIELD(Categories), false},
    {"Home Street", Source::Field, QP_FIELD(HomeStreet), true},
    {"Home Street 2", Source::Field, QP_FIELD(HomeStreet2), true},
    {"Home City", Source::Field, QP_FIELD(HomeCity), false},
    {"Home State", Source::Field, QP_FIELD(HomeState), false},
    {"Home Postal Code", Source::Field, QP_FIELD(HomePostalCode), false},
    {"Home Country", Source::Field, QP_FIELD(HomeCountry), false},
    {"Department", Source::Field, QP_FIELD(Department), false},
    {"Location", Source::Field, QP_FIELD(Location), false},
    {"Spouse", Source::Field, QP_FIELD(Spouse), false},
    {"Manager's Name", Source::Field, QP_FIELD(ManagerName), false},
    {"Assistant's Name", Source::Field, QP_FIELD(AssistantName), false},
    {"Home Fax", Source::Field, QP_FIELD(HomeFax), false},
    {"Suffix", Source::Field, QP_FIELD(Suffix), false},
    {"Birthday", Source::Field, QP_FIELD(Birthday), false},
    {"Children", Source::Field, QP_FIELD(Children), false},
    {"E-mail Display Name", Source::Field, QP_FIELD(EmailDisplayName), false},
    {"Notes", Source::Notes, nullptr, true},
    {"UNID", Source::Uid, QP_FIELD(UID), false},
};

#undef QP_FIELD

// Columns other than FileAs and UNID are in the file under any switches.
bool columnOn(const Column &column, const OleSwitches &switches) {
    if (column.source == Source::FileAs)
        return switches.fas;
    if (column.source == Source::Uid)
        return switches.unid;
    return true;
}

// A double quote as an apostrophe, each byte 1, CR and LF as a blank.
std::string flattened(std::string_view value) {
    // One byte is replaced by one byte, so the length stays the same and a CR LF pair becomes two
    // blanks. The bytes of a multi-byte UTF-8 character are all 0x80 or above and match none of
    // the cases.
    std::string out(value);
    for (char &c : out) {
        if (c == '"')
            c = '\'';
        else if (c == '\x01' || c == '\r' || c == '\n')
            c = ' ';
    }
    return out;
}

// Used for the "name;address" lines, where quotes have no special meaning and are therefore left
// as they are.
std::string oneLine(std::string_view value) {
    std::string out(value);
    for (char &c : out)
        if (c == '\r' || c == '\n')
            c = ' ';
    return out;
}

} // namespace

void appendQuotedField(std::string &out, std::string_view value) {
    out += '"';
    for (char c : value) {
        // The first quote is added here and the second by the line after, so a"b comes out as
        // "a""b". An empty value gives two quotes, which keeps its place in the line.
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

bool needsCsvQuotes(std::string_view value) { return value.find_first_of(",\"\r\n") != std::string_view::npos; }

std::string contactHeaderLine(const OleSwitches &switches) {
    std::string line;
    for (const Column &column : kColumns) {
        if (!columnOn(column, switches))
            continue;
        // An empty line works as the test for the first column, because each title adds at least
        // its two quotes.
        if (!line.empty())
            line += ',';
        appendQuotedField(line, column.title);
    }
    return line + '\n';
}

std::string contactCsvLine(const ItemFields &fields, std::string_view notes, const OleSwitches &switches) {
    std::string line;
    // A flag of its own, so the comma does not depend on what the earlier fields put into the
    // line.
    bool first = true;
    for (const Column &column : kColumns) {
        if (!columnOn(column, switches))
            continue;
        if (!first)
            line += ',';
        first = false;
        std::string value;
        switch (column.source) {
        case Source::Field: value = std::string(column.field(fields)); break;
        case Source::FileAs:
            value = std::string(record::text(fields.FirstName)) + " " + std::string(record::text(fields.LastName));
            break;
        case Source::Notes: value = std::string(notes); break;
        case Source::Uid: value = std::string(column.field(fields)); break;
        }
        // Flattening comes before quoting: the quotes of a street or the notes are apostrophes by
        // then and none is doubled. Other columns may keep line breaks inside their quotes, which
        // is why finishKeptFile has to follow quotes to find the end of a row.
        appendQuotedField(line, column.street ? flattened(value) : value);
    }
    return line + '\n';
}

std::string plainContactLine(const ItemFields &fields, const OleSwitches &switches) {
    std::string name(record::text(fields.FirstName));
    if (!name.empty())
        name += ' ';
    name += record::text(fields.LastName);
    // A display name replaces the name built above instead of being added to it.
    if (!record::text(fields.DisplayName).empty())
        name = std::string(record::text(fields.DisplayName));
    const std::string address = oneLine(record::text(fields.EmailAddress));
    // Done after the choice of name, so it covers both the display name and the joined one. A line
    // feed left in here would end the row early when finishKeptFile reads the file back.
    name = oneLine(name);
    return switches.d153AddressFirst ? address + ";" + name + "\n" : name + ";" + address + "\n";
}

} // namespace qp::qpole
