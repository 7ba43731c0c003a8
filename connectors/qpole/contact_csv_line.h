// The lines of the contact CSV file: the header with Outlook's column
// titles and one line per person, every field in double quotes with a
// double quote inside doubled (RFC 4180), so that a value holding quotes,
// commas or line breaks stays in its column. In the notes and the four
// street fields a double quote becomes an apostrophe and each byte 1, CR
// and LF a blank. Under /D153 a contact is a "name;address" line instead.
#pragma once

#include <string>
#include <string_view>

#include "connectors/qpole/ole_state.h"
#include "qp/message_record.h"

namespace qp::qpole {

// Appends `value` to `out` in double quotes, each double quote doubled.
void appendQuotedField(std::string &out, std::string_view value);

// Whether `value` needs quotes in a CSV field: it holds a comma, a double
// quote, a CR or a LF.
bool needsCsvQuotes(std::string_view value);

// The header line (with its line feed): "FileAs" under /FAS, "UNID" under
// /UNID.
std::string contactHeaderLine(const OleSwitches &switches);

// The contact's line (with its line feed) in the header's order; `notes`
// is the body as com_ReadNotes gave it.
std::string contactCsvLine(const ItemFields &fields, std::string_view notes, const OleSwitches &switches);

// The /D153 line: "name;address" (or "address;name" when the token after
// /D153 began with '1'); the name is DisplayName when it has one, else
// FirstName and LastName. CR and LF in the values become blanks, so the
// contact stays one line.
std::string plainContactLine(const ItemFields &fields, const OleSwitches &switches);

} // namespace qp::qpole
