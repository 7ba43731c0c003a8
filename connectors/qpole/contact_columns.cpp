// The columns of a contact CSV file.
#include "connectors/qpole/contact_columns.h"

#include "base/ascii.h"
#include "base/file_handle.h"
#include "base/text_lines.h"

namespace qp::qpole {

namespace {

// Ties the columns of a contact CSV file to contact fields through one title table, in which a
// row's index is also its ContactColumn value. A new ContactColumns holds the default titles and
// -1 for each column. readLabelFile can then replace titles and set column numbers, and it must
// run before matchHeader, which compares the header with the titles held at that moment.
// numbered() tells about the label file only until matchHeader has run, because both fill the same
// column array. unknownTitles applies the same comparison to report what was left over.
struct TitleRow {
    const char *title;
    std::vector<std::string> alternates;
    bool takesNumber;
};

// The order has to follow the ContactColumn enum and the number of rows has to equal kLabelLines,
// as callers index by both. A row inserted in the middle shifts every later field and every later
// line of the label file.
const std::vector<TitleRow> &titleRows() {
    static const std::vector<TitleRow> rows = {
        {"e-mail address", {"E-mail", "email", "EmailAddress"}, true},
        {"first name", {"firstName"}, true},
        {"last name", {"lastName"}, true},
        {"name", {"fullName"}, false},
        {"business phone", {"companyPhone", "workPhone", "BusinessPhone"}, true},
        {"business fax", {"BusinessFax"}, true},
        {"company", {}, true},
        {"job title", {"jobTitle"}, true},
        {"business street", {"workStreet", "BusinessStreet"}, true},
        {"business street 2", {}, false},
        {"business street 3", {}, false},
        {"business city", {"workCity", "BusinessCity"}, true},
        {"business state", {"workState", "BusinessState"}, true},
        {"business postal code", {"workPostalCode", "BusinessPostalCode"}, true},
        {"business country", {"workCountry", "BusinessCountry"}, true},
        {"mobile phone", {"mobilePhone"}, true},
        {"notes", {}, false},
        {"home phone", {"homePhone"}, false},
        {"Home Street", {"homeStreet"}, false},
        {"Home City", {"homeCity"}, false},
        {"Home Postal Code", {"homePostalCode"}, false},
        {"Home State", {"homeState"}, false},
        {"Home Country", {"homeCountry"}, false},
        {"Department", {}, true},
        {"Suffix", {}, false},
        {"Title", {}, false},
        {"Middle Name", {"middleName"}, false},
        {"Birthday", {}, true},
        {"e-mail 2 address", {"Email2Address"}, false},
        {"e-mail 3 address", {"Email3Address"}, false},
    };
    return rows;
}

// Indexed by the row less kLabelLines, in enum order: ColumnNickname is 31, so it takes entry 1,
// "nickname".
const char *const kUnlabelledTitles[] = {"dlist", "nickname", "type"};

// Removes spaces only, not tabs, and leaves those inside: "  First Name " becomes "First Name".
// Text of nothing but spaces comes back empty.
std::string trimmedBlanks(const std::string &text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Whether the row's title or one of its alternates is `title`.
bool matchesRow(const ContactColumns &columns, int row, const std::string &title) {
    // A title from the label file takes the place of the default, which then no longer matches
    // unless an alternate equals it; the alternates hold either way.
    if (row < kLabelLines) {
        if (equalsNoCase(title, columns.titles[static_cast<std::size_t>(row)]))
            return true;
        for (const std::string &alternate : alternateTitles(row))
            if (equalsNoCase(title, alternate))
                return true;
        return false;
    }
    return equalsNoCase(title, kUnlabelledTitles[row - kLabelLines]);
}

// The leading decimal value of a label line, as atoi reads it; 0 for text.
int leadingNumber(const std::string &line) {
    std::size_t at = line.find_first_not_of(" \t");
    if (at == std::string::npos)
        return 0;
    // Reading stops at the first character that is not a digit, so "12;x" gives 12, and a sign
    // gives 0. The limit lets in one more digit after 99999 at most, so the value never exceeds
    // 999999 and fits an int.
    long value = 0;
    while (at < line.size() && line[at] >= '0' && line[at] <= '9' && value < 100000)
        value = value * 10 + (line[at++] - '0');
    return static_cast<int>(value);
}

} // namespace

ContactColumns::ContactColumns() {
    for (int row = 0; row < kLabelLines; ++row)
        titles[static_cast<std::size_t>(row)] = titleRows()[static_cast<std::size_t>(row)].title;
    // -1 marks a column as not found, since 0 is the valid index of the first one.
    column.fill(-1);
}

bool ContactColumns::numbered() const {
    return column[ColumnEmail] >= 0 || column[ColumnFirstName] >= 0 || column[ColumnLastName] >= 0;
}

bool ContactColumns::usable() const {
    return column[ColumnEmail] >= 0 || column[ColumnCompany] >= 0 || column[ColumnDlist] >= 0 ||
           column[ColumnFirstName] >= 0 || column[ColumnLastName] >= 0;
}

// Out-of-range rows share one static empty list, so the returned reference stays valid in every
// case.
const std::vector<std::string> &alternateTitles(int row) {
    static const std::vector<std::string> none;
    if (row < 0 || row >= kLabelLines)
        return none;
    return titleRows()[static_cast<std::size_t>(row)].alternates;
}

const char *defaultTitle(int row) {
    if (row < 0 || row >= ContactColumnCount)
        return "";
    return row < kLabelLines ? titleRows()[static_cast<std::size_t>(row)].title : kUnlabelledTitles[row - kLabelLines];
}

bool readLabelFile(const std::string &path, ContactColumns &columns) {
    FileHandle file = openFile(path, "rb");
    if (!file)
        return false;
    std::string line;
    // A label file with fewer lines leaves the remaining rows at their default titles.
    for (int row = 0; row < kLabelLines && readLinePiece(file.get(), kLabelLineLimit, line); ++row) {
        // An empty line empties the title, and the row can then be found by its alternates only,
        // as blank header titles are skipped.
        columns.titles[static_cast<std::size_t>(row)] = line;
        if (!titleRows()[static_cast<std::size_t>(row)].takesNumber)
            continue;
        // The file counts from 1 and the array from 0: a line "3" stores column 2. A line of text
        // gives 0 and leaves the column at -1.
        const int number = leadingNumber(line);
        if (number > 0)
            columns.column[static_cast<std::size_t>(row)] = number - 1;
    }
    return true;
}

void matchHeader(const std::vector<std::string> &titles, ContactColumns &columns) {
    for (std::size_t at = 0; at < titles.size(); ++at) {
        const std::string title = trimmedBlanks(titles[at]);
        if (title.empty())
            continue;
        // Does not stop at the first match, because a label file may give two rows the same title;
        // each of them then gets this column. A match also replaces a number taken from the label
        // file.
        for (int row = 0; row < ContactColumnCount; ++row)
            if (matchesRow(columns, row, title))
                columns.column[static_cast<std::size_t>(row)] = static_cast<int>(at);
    }
}

std::vector<std::string> unknownTitles(const std::vector<std::string> &titles, const ContactColumns &columns) {
    std::vector<std::string> unknown;
    for (const std::string &raw : titles) {
        const std::string title = trimmedBlanks(raw);
        bool known = false;
        // Uses the same test as matchHeader, so a title is reported exactly when it would give no
        // row a column. Blank titles are not reported.
        for (int row = 0; row < ContactColumnCount && !known; ++row)
            known = matchesRow(columns, row, title);
        if (!known && !title.empty())
            unknown.push_back(title);
    }
    return unknown;
}

} // namespace qp::qpole
