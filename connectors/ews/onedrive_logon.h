// The logon's Microsoft Graph and OneDrive steps, for the logon to call:
// the OneDrive set-up of a writer that detaches attachments to OneDrive
// (the user principal name, the user's site, the drives, the attachment
// folder found or created, the engine's local detach folder as the
// fallback under /DETACHDYNAMIC), the Graph route's discovery, and the
// OneDrive mode's listing with the "Shared With Me" entry.
#pragma once

#include "connectors/ews/ews_state.h"

namespace qp::ews {

// How often an answer to the mySite look-up that is not JSON is asked for
// before it counts as a failed request.
inline constexpr int kMySiteAttempts = 3;

// The OneDrive set-up for detached attachments (gDetach on, after the
// sign-in; a source in OneDrive mode goes through it too, as the check
// that its drive can be reached). Settles gUPN (and, in Graph mode, gGraphUser) from the mailbox
// address, the drives URL (the user's, or me/drives for a consumer account
// or a user without a readable site), and gDriveFolderId: the attachment
// folder gAttachFolderName of the drive's root, created when missing
// (empty, the root itself, for the name "root" and in OneDrive mode). A
// folder that cannot be created switches gDetach off; under /DETACHDYNAMIC
// a user without OneDrive switches the engine to its local detach folder.
// Returns 0 to go on, or LogonNoConnection (4) after its "QP Error:" line.
int setUpOneDriveForAttachments(EwsState &state);

// The Graph route of the logon: the folder table from Graph (folders that
// did not fit are reported once). Returns 0, or LogonNoConnection (4) when
// the discovery failed.
int discoverGraphAtLogon(EwsState &state);

// OneDrive mode's folder table: the drive tree from "Root", the SharePoint
// libraries with /D319E, and with /D319 or a CheckValue of 1 the shared
// items ("sharedids.tmp") and their entry "Shared With Me" (id "shared").
// Returns 0, or LogonNoConnection (4) when the table is full or memory ran
// out.
int listOneDriveAtLogon(EwsState &state, int checkValue);

} // namespace qp::ews
