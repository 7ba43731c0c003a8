// The /ACTDIR layout of the contact file: a directory-import CSV whose
// columns are directory attribute names, one contact object per line, its
// DN built from the directory texts of "uadomain.dat" beside the file.
// Fields are quoted RFC 4180 style (a double quote inside doubled), and
// the contact's name inside DN values has RFC 4514's special characters
// escaped, so a comma in a name neither moves a column nor changes the DN.
#pragma once

#include <string>
#include <string_view>

#include "connectors/qpole/ole_state.h"
#include "qp/message_record.h"

namespace qp::qpole {

inline constexpr const char *kDirectoryTextsFile = "uadomain.dat";

// The header line, with its line feed.
extern const char *const kDirectoryHeaderLine;

// `BuildDomainText`: the line without its line end (LF or CR LF, when it
// has one), each '.'-separated component after `prefix`, joined by commas:
// "example.com" with "DC=" gives "DC=example,DC=com".
std::string BuildDomainText(std::string_view line, std::string_view prefix);

// Reads "uadomain.dat" at `path`: up to three lines of at most 249 bytes
// give DcText ("DC="), OuText ("OU=") and OrgText (no prefix); reading
// stops at the first missing line. The defaults stay when the file cannot
// be opened.
void readDirectoryTexts(const std::string &path, DirectoryTexts &texts);

// A value escaped for use inside an RFC 4514 attribute value.
std::string escapedDnValue(std::string_view value);

// `WriteDirectoryLine`: the contact's line, with its line feed.
std::string directoryLine(const ItemFields &fields, const DirectoryTexts &texts);

} // namespace qp::qpole
