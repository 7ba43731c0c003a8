// What a drive migration hands the file-sync program rclone: the sections
// of its configuration file "rcconfig.conf" and its argument vector, built
// from values the run has already checked and signed in for.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "qp/time_types.h"

namespace qp::runner {

// The configuration being written. Secret values (tokens, client secrets)
// are marked, so that a debug copy can show "*****" in their place.
class MigratorConfig {
public:
    // A line as it stands ("[Source]", "type = drive").
    void line(std::string_view text) { add(std::string(text), {}, false, true); }
    // "<name> = <value>" and a line end.
    void value(std::string_view name, std::string_view value) { add(std::string(name) + " = ", value, false, true); }
    void secret(std::string_view name, std::string_view value) { add(std::string(name) + " = ", value, true, true); }
    // A line with its own separator ("team_drive=" + value); `lineEnd` false
    // leaves the file's last text without a line end.
    void raw(std::string_view prefix, std::string_view value, bool lineEnd) {
        add(std::string(prefix), value, false, lineEnd);
    }
    void blankLine() { add({}, {}, false, true); }

    // The file's text; `masked` puts "*****" in place of each secret value.
    std::string text(bool masked = false) const;

private:
    struct Line {
        std::string prefix;
        std::string value;
        bool secret;
        bool lineEnd;
    };
    void add(std::string prefix, std::string_view value, bool secret, bool lineEnd) {
        lines_.push_back({std::move(prefix), std::string(value), secret, lineEnd});
    }
    std::vector<Line> lines_;
};

// A Google Drive side. Service-account mode when `keyFile` is not empty
// (the key file's path and the account to impersonate); refresh-key mode
// otherwise (`token`: the token answer).
struct GoogleDriveSide {
    std::string scope;
    std::string keyFile;
    std::string impersonate;
    std::string token;
    std::string teamDrive; // a shared drive's id, or empty
};

// A OneDrive side: client-credentials mode or token mode (`token`: the
// token answer), with the drive and the application identity.
struct OneDriveSide {
    std::string region;
    std::string driveType;
    std::string driveId;
    bool clientCredentials = false;
    std::string tenant;
    std::string token;
    std::string clientId;
    std::string clientSecret;
};

// The source section of a Google Drive side (ends with an empty line).
void addGoogleSource(MigratorConfig &config, const GoogleDriveSide &side);
// The target section of a Google Drive side: a shared drive's line comes
// last, without a line end.
void addGoogleTarget(MigratorConfig &config, const GoogleDriveSide &side);
// The target of the first phase of a server-side move of user drives: the
// shared drive the files pass through, reached with the source's key as
// the source user.
void addPassThroughTarget(MigratorConfig &config, std::string_view sharedDrive, std::string_view keyFile,
                          std::string_view impersonate);
// Both sections of the second phase of that move: from the shared drive to
// the target user, with the target's key.
void addSecondPhaseSections(MigratorConfig &config, std::string_view sharedDrive, std::string_view keyFile,
                            std::string_view impersonate);
// A OneDrive section ("Source" or "Target"; ends with an empty line).
void addOneDrive(MigratorConfig &config, std::string_view section, const OneDriveSide &side);
// A local folder's section.
void addLocalFolder(MigratorConfig &config, std::string_view section);

// The drive text of a OneDrive lookup ("<type>|<id>;..."): cut at its first
// ";"; with a "|" the type and the id, else the type "business" and the
// whole text as the id.
void readDriveText(std::string_view drives, std::string &driveType, std::string &driveId);

// The date filter of /FILEDATE from the file date range: "--min-age" and
// the end date when the end is set, "--max-age" and the start date when the
// start is set (a year of 1601 is an open end). `inverted` when both ends
// are set and the start lies after the end: then there are no words.
struct DateFilter {
    bool inverted = false;
    std::vector<std::string> words;
};
DateFilter dateFilterFor(const FILETIME &start, const FILETIME &end);

// What the metadata mapper fieldmapper is told: one command text whose
// parts stand in plain double quotes where they are paths.
struct MapperOptions {
    std::string program; // the mapper's path
    std::string translationTable;
    bool dataDebug = false;
    bool ttDebug = false;
    bool skipIfOwner = false;
    bool skipIfNoTranslation = false;
    std::string logFile;
    std::string userFolder;
};
std::string mapperCommand(const MapperOptions &options);

// The parts of the file-sync program's command line.
struct MigratorCommand {
    std::string program;
    std::string mode; // copy, move or sync
    std::string configPath;
    std::vector<std::string> options; // the /RCOPTIONS words
    bool serverSideAcrossConfigs = false;
    std::vector<std::string> dateFilter;
    std::string logPath;
    std::string workFolder; // without its final "/"
    std::string sourcePath;
    std::string targetPath;
    bool metadata = false; // /RCOPTIONS names "--metadata"
    std::vector<std::string> permissionWords;
    std::string mapperCommand;
};

// The argument vector, program first, in the order the file-sync program
// is given its parts (the metadata form moves the date filter after the
// log options and adds the permissions and the mapper).
std::vector<std::string> migratorArguments(const MigratorCommand &command);

} // namespace qp::runner
