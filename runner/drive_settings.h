// The small decisions of a drive migration: what kind of side a job tag
// names, how a OneDrive side's credentials and cloud are read, how texts
// are made safe for the file-sync program's configuration and command line,
// and which metadata options a pair of sides gets.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qp::runner {

// The kinds of drive a side can be; any other tag gives no configuration.
enum class DriveKind { Other, GoogleDrive, OneDrive, LocalFolder };

// The kind of drive a [FilesFrom] or [FilesTo] tag names: DRIVE, GAPPSA and
// GOOGLE are Google Drive; ONEDRIVE, M365 and any tag beginning with EWS
// (letter case aside) OneDrive; FS a local folder.
DriveKind driveKindOf(std::string_view tag);

// Whether the side's key goes into a key file for the file-sync program
// (tags DRIVE and GAPPSA).
bool takesKeyFile(std::string_view tag);

// `EncodeBlanks`: every blank becomes "=20" (the metadata mapper reads its
// paths so). The result holds at most 4999 characters; a longer text is
// cut.
std::string EncodeBlanks(std::string_view text);

// `SplitClientCredentials`: "tenant|client id|client secret" (each "|" may
// be "/" in a text without one): the text is split at its first "|" (else
// its first "/"), the rest again. Returns 1 when all three parts are
// non-empty, else 0 (the parts found are still set).
int SplitClientCredentials(std::string_view text, std::string &tenant, std::string &clientId,
                           std::string &clientSecret);

// `CloudRegion`: the OneDrive region of a cloud name: "worldwide" gives
// "global", "gcchigh" "us", "dod" "dod", "china" "cn" (letter case aside);
// any other Database leaves `region` unchanged.
void CloudRegion(std::string_view database, std::string &region);

// The words of the /RCOPTIONS text: split at blanks and tabs, a pair of
// double quotes grouping what stands between them into the word (the
// quotes themselves are dropped). Each word becomes one argument of the
// file-sync program; no shell ever reads them.
std::vector<std::string> optionWords(std::string_view text);

// Whether a text holds a carriage return or a line feed: such a text would
// add lines of its own to the configuration file.
bool holdsLineBreak(std::string_view text);

// The account folder name of a run (the debug copies' folder and the
// mapper's user folder): every blank, "\", "/" and ":" becomes "-", and
// so does every dot of a "..", so the name stays one folder level.
std::string accountFolderName(std::string_view name);

// The metadata permissions option words for a pair of sides: both Google,
// Google to OneDrive, OneDrive to Google, both OneDrive; none when either
// side is another kind.
std::vector<std::string> metadataPermissionWords(DriveKind source, DriveKind target);

} // namespace qp::runner
