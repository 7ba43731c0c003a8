// The columns of a contact CSV file: the title table of the contact fields
// (each field's default title, which the label file "fieldlab.dat" can
// replace, and its fixed alternates), the label file's column numbers for
// a file without a header, and the header's titles matched against them.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace qp::qpole {

// The rows of the title table, in the label file's order, then the three
// columns that have no label line.
enum ContactColumn : int {
    ColumnEmail,
    ColumnFirstName,
    ColumnLastName,
    ColumnFullName,
    ColumnBusinessPhone,
    ColumnBusinessFax,
    ColumnCompany,
    ColumnJobTitle,
    ColumnBusinessStreet,
    ColumnBusinessStreet2,
    ColumnBusinessStreet3,
    ColumnBusinessCity,
    ColumnBusinessState,
    ColumnBusinessPostalCode,
    ColumnBusinessCountry,
    ColumnMobilePhone,
    ColumnNotes,
    ColumnHomePhone,
    ColumnHomeStreet,
    ColumnHomeCity,
    ColumnHomePostalCode,
    ColumnHomeState,
    ColumnHomeCountry,
    ColumnDepartment,
    ColumnSuffix,
    ColumnNamePrefix,
    ColumnMiddleName,
    ColumnBirthday,
    ColumnEmail2,
    ColumnEmail3,
    ColumnDlist,
    ColumnNickname,
    ColumnType,
    ContactColumnCount
};
inline constexpr int kLabelLines = 30;
// Characters of a label file line that are read.
inline constexpr std::size_t kLabelLineLimit = 61;

// Where each contact field is found in the records.
struct ContactColumns {
    std::array<std::string, kLabelLines> titles; // the default titles, or the label file's
    std::array<int, ContactColumnCount> column;  // 0-based, -1 when not found
    ContactColumns();
    // Whether the label file gave a column number for e-mail, first name
    // or last name: the file then has no header line.
    bool numbered() const;
    // Whether the header named e-mail, company, "dlist", first name or
    // last name: without one the file is not a contact list.
    bool usable() const;
};

// The fixed alternate titles of a row (none for the three unlabelled ones).
const std::vector<std::string> &alternateTitles(int row);
// The default title of a row of the table (the label file's row order).
const char *defaultTitle(int row);

// Reads the label file at `path`: each of its first thirty lines (61
// characters each, line end removed) replaces its row's title, and the
// rows that take a number take the line's decimal value as their 1-based
// column. False (the defaults kept) when the file cannot be opened.
bool readLabelFile(const std::string &path, ContactColumns &columns);

// Matches the header's titles (blanks around each removed, compared
// without regard to case) against the table; the last column with a
// matching title wins.
void matchHeader(const std::vector<std::string> &titles, ContactColumns &columns);

// The header titles this reader does not know, in header order.
std::vector<std::string> unknownTitles(const std::vector<std::string> &titles, const ContactColumns &columns);

} // namespace qp::qpole
