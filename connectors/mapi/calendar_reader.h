// The calendar reader of the Outlook and Exchange connector: every entry
// of a calendar folder (FolderType 2) as a record of ObjectType 2 for the
// writer, with its attendees, attachments (hidden ones without a content
// id left out), body, categories and recurrence. Entries pass, in order,
// the upcoming-only test of the calendar logon, the class test, the
// duplicate test against "Calendar", the calendar date range and the
// own-item selection of /VIAQP. Under /D179 (or for a Notes target and a
// monthly rule the Notes writer cannot keep) a series is expanded by the
// engine into single entries.
#pragma once

#include "connectors/mapi/exh_state.h"
#include "connectors/mapi/mail_folder_reader.h"

namespace qp::exh {

// The contents-table rows one query reads.
inline constexpr int kCalendarRowsPerQuery = 50;

// `ReadCalendarFolder` for the folder-table entry `folder`: always 0 (a
// folder that cannot be opened or read ends quietly). *itemsOut receives
// the entries handed to the writer (an expanded series counts once),
// *attachmentsOut 0.
int ReadCalendarFolder(ExhState &state, const ConvertFolderRequest &request, const FolderEntry &folder);

} // namespace qp::exh
