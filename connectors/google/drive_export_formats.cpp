// The export formats of Google files.
#include "connectors/google/drive_export_formats.h"

#include <array>
#include <string>

#include "base/ascii.h"
#include "qp/com_log.h"

namespace qp::google {

namespace {

// Turns a Google file's Drive type and the job's format word into an export MIME type and a file
// extension. ChooseExportFormat finds the kind from the type and passes that kind's word to
// MapExportFormat, which searches one constant table. A format comes back in every case: PDF when
// no row fits, ZIP when the type is none of the four kinds.
constexpr unsigned kDocument = 1U << static_cast<unsigned>(DriveDocumentKind::Document);
constexpr unsigned kSpreadsheet = 1U << static_cast<unsigned>(DriveDocumentKind::Spreadsheet);
constexpr unsigned kPresentation = 1U << static_cast<unsigned>(DriveDocumentKind::Presentation);
constexpr unsigned kDrawing = 1U << static_cast<unsigned>(DriveDocumentKind::Drawing);
constexpr unsigned kEveryKind = kDocument | kSpreadsheet | kPresentation | kDrawing;

struct FormatRow {
    const char *word;
    unsigned kinds; // the kinds Drive exports to this type
    const char *mimeType;
    const char *extension;
};

constexpr const char *kPdf = "application/pdf";
constexpr const char *kZip = "application/zip";

// A word may stand in several rows, as "open" does, as long as their kinds do not overlap, because
// the search takes the first fit.
constexpr std::array<FormatRow, 14> kFormats{{
    {"doc", kDocument, "application/vnd.openxmlformats-officedocument.wordprocessingml.document", ".docx"},
    {"rtf", kDocument, "application/rtf", ".rtf"},
    {"xls", kSpreadsheet, "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", ".xlsx"},
    {"ppt", kPresentation, "application/vnd.openxmlformats-officedocument.presentationml.presentation", ".pptx"},
    {"pdf", kEveryKind, kPdf, ".pdf"},
    {"jpg", kPresentation | kDrawing, "image/jpeg", ".jpg"},
    {"png", kPresentation | kDrawing, "image/png", ".png"},
    {"csv", kSpreadsheet, "text/csv", ".csv"},
    {"zip", kDocument | kSpreadsheet, kZip, ".zip"},
    {"txt", kDocument | kPresentation, "text/plain", ".txt"},
    {"htm", kDocument, "text/html", ".html"},
    {"open", kDocument, "application/vnd.oasis.opendocument.text", ".odt"},
    {"open", kSpreadsheet, "application/x-vnd.oasis.opendocument.spreadsheet", ".ods"},
    {"open", kPresentation, "application/vnd.oasis.opendocument.presentation", ".odp"},
}};

} // namespace

ExportFormat MapExportFormat(std::string_view word, DriveDocumentKind kind) {
    // The kinds give the bits 1, 2, 4 and 8. "open" for a presentation (4) passes over the rows of
    // 1 and 2 and ends at ".odp".
    const unsigned bit = 1U << static_cast<unsigned>(kind);
    for (const FormatRow &row : kFormats)
        if (equalsNoCase(word, row.word) && (row.kinds & bit) != 0)
            return {row.mimeType, row.extension};
    return {kPdf, ".pdf"};
}

ExportFormat ChooseExportFormat(const GoogleSwitches &switches, std::string_view driveMimeType) {
    // The type of an uploaded Office file can contain ".document" too, so callers must pass
    // Google's own types only, as DriveFolderReader::download does by testing the prefix.
    if (findNoCase(driveMimeType, ".document") != std::string::npos)
        return MapExportFormat(switches.gExportDoc, DriveDocumentKind::Document);
    if (findNoCase(driveMimeType, ".spreadsheet") != std::string::npos)
        return MapExportFormat(switches.gExportSheet, DriveDocumentKind::Spreadsheet);
    if (findNoCase(driveMimeType, ".presentation") != std::string::npos)
        return MapExportFormat(switches.gExportSlides, DriveDocumentKind::Presentation);
    if (findNoCase(driveMimeType, ".drawing") != std::string::npos)
        return MapExportFormat(switches.gExportDrawing, DriveDocumentKind::Drawing);
    if (findNoCase(driveMimeType, ".form") == std::string::npos)
        com_Log("QP Info: Unknown source mimeType: %s, converting to zip", std::string(driveMimeType).c_str());
    return {kZip, ".zip"};
}

} // namespace qp::google
