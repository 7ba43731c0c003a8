// The formats Google's own files (documents, spreadsheets, presentations,
// drawings, forms, sites) are exported in when the Drive reader fetches
// them: one table of format words (/D319D) with the export MIME type and
// the file name extension of each, and the choice of a row from a file's
// Drive MIME type.
#pragma once

#include <string>
#include <string_view>

#include "connectors/google/google_switches.h"

namespace qp::google {

// The kinds of Google file the format words apply to.
enum class DriveDocumentKind { Document = 0, Spreadsheet = 1, Presentation = 2, Drawing = 3 };

struct ExportFormat {
    std::string mimeType;  // what files.export is asked for
    std::string extension; // appended to the file's name (".docx")
};

// The row of `word` (compared without regard to case) for `kind`. A word
// the table does not know, or one whose type Drive cannot export that kind
// to (a spreadsheet as "doc", a drawing as "open"), gives PDF, which Drive
// exports every kind to.
ExportFormat MapExportFormat(std::string_view word, DriveDocumentKind kind);

// The export format of a Google file of Drive type `driveMimeType`: the
// job's word for documents, spreadsheets, presentations or drawings
// (case-insensitive substring tests in that order); anything else as a
// ZIP file, with "QP Info: Unknown source mimeType: %s, converting to zip"
// logged unless it is a form.
ExportFormat ChooseExportFormat(const GoogleSwitches &switches, std::string_view driveMimeType);

} // namespace qp::google
