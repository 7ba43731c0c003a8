// The Vault export source: with the tag "GVAULT" (or /D244) the reader
// does not read a mailbox item by item. Its logon finds or creates the
// matter "Quorvane Exports"; its one folder "Google Vault Data" has Vault
// export the account's mail (or a group's archive) as MBOX or PST, waits
// for the export, downloads the archive from Cloud Storage and unpacks
// the mailbox file into the folder the file-store target publishes as
// GlobalTargetDir, beside the export's metadata file, and deletes the
// export. Only the item counts reach the engine.
#pragma once

#include <string>

#include "connectors/google/gmail_reader.h"
#include "connectors/google/google_state.h"
#include "qp/connector.h"

namespace qp::google {

// The matter name and description the exports are kept under.
inline constexpr const char *kVaultMatterName = "Quorvane Exports";
inline constexpr const char *kVaultMatterDescription = "Exports created by Quorvane Migration Console";

// The results of CreateVaultExport (and of ConvertFolder for the Vault folder).
enum VaultExportResult {
    kVaultExported = 0,
    kVaultNotCreated = 1,    // Vault refused to create the export
    kVaultNoStatus = 2,      // the creation answer was not JSON, or the status could not be read
    kVaultNotCompleted = 3,  // the export ended (or was given up) in a status other than COMPLETED
    kVaultNoSink = 4,        // the final status has no "cloudStorageSink"
    kVaultNoFiles = 5,       // the sink has no "files"
    kVaultNoDownload = 6,    // the archive could not be downloaded
    kVaultNotZip = 7,        // the archive is not a zip archive
    kVaultNoMailbox = 8,     // the archive holds no ".mbox" or ".pst" entry
    kVaultNoOutput = 9,      // an output file could not be made (or there is no output folder)
    kVaultBadNestedZip = 10, // a nested archive could not be opened or read
};

// The matter, in the logon of a Vault reader after its sign-in: found over
// every page of the matter list (undeleted and reopened as needed) or
// created, into gMatterId. 0, or LogonNoConnection after its "QP Error:"
// line.
int PrepareVaultMatter(GoogleState &state);

// One export of `account`'s `corpus` ("MAIL" or "GROUPS"), unpacked into
// `targetDir` (ending in "/"). `count` receives the number of exported
// items on success; only FolderItemCount of `record` is written. The
// status callback hears one call per exported item. Returns a
// VaultExportResult; every failure leaves the export in Vault and no
// partial file under an output name (files are written under a work name
// and renamed when whole).
int CreateVaultExport(GoogleState &state, const std::string &corpus, const std::string &account,
                      const std::string &targetDir, int &count, MessageRecord *record, StatusCallback statusCallback);

// ConvertFolder's Vault branch.
ConvertOutcome ConvertVaultFolder(GoogleState &state, const ConvertRequest &request);

// Installs the logon's matter step.
void installVaultHooks(GoogleState &state);

} // namespace qp::google
