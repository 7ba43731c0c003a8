// The file-sync program's configuration sections and command line.
#include "runner/drive_config.h"

#include <cstdio>

#include "platform/filetime.h"

namespace qp::runner {

namespace {

constexpr const char *kUserAgent = "ISV|Quorvane Corporation|ZURered/3.0";

// The date of a range end, or "" when the end is open (its year is 1601).
std::string endDate(const FILETIME &end) {
    SYSTEMTIME t{};
    // A FILETIME of zero falls in 1601, so an unset end counts as open, and so does one that
    // cannot be converted.
    if (!platform::fileTimeToSystemTime(end, &t) || t.wYear == 1601)
        return {};
    char text[32];
    std::snprintf(text, sizeof text, "%d-%02d-%02d", t.wYear, t.wMonth, t.wDay);
    return text;
}

void append(std::vector<std::string> &to, const std::vector<std::string> &words) {
    to.insert(to.end(), words.begin(), words.end());
}

} // namespace

// Joins the lines in the order they were added. The masked form hides secrets behind a fixed five
// stars, which do not show the length; an empty secret stays empty, so a missing token can still
// be noticed.
std::string MigratorConfig::text(bool masked) const {
    std::string out;
    for (const Line &l : lines_) {
        out += l.prefix;
        out += masked && l.secret && !l.value.empty() ? std::string("*****") : l.value;
        if (l.lineEnd)
            out += '\n';
    }
    return out;
}

// A key file takes precedence: when one is set, the account to impersonate is written and the
// token is left out. The closing blank line separates this section from the one added next.
void addGoogleSource(MigratorConfig &config, const GoogleDriveSide &side) {
    config.line("[Source]");
    config.line("type = drive");
    config.value("scope", side.scope);
    if (!side.keyFile.empty()) {
        config.value("service_account_file", side.keyFile);
        config.value("impersonate", side.impersonate);
    } else {
        config.secret("token", side.token);
    }
    if (!side.teamDrive.empty())
        config.value("team_drive", side.teamDrive);
    config.blankLine();
}

void addGoogleTarget(MigratorConfig &config, const GoogleDriveSide &side) {
    config.line("[Target]");
    config.line("type = drive");
    // Unlike the source, whose scope comes from the side's settings, the target has a fixed one.
    config.value("scope", "drive");
    if (!side.keyFile.empty()) {
        config.value("service_account_file", side.keyFile);
        config.value("impersonate", side.impersonate);
    } else {
        config.secret("token", side.token);
    }
    if (!side.teamDrive.empty())
        config.raw("team_drive = ", side.teamDrive, false);
}

void addPassThroughTarget(MigratorConfig &config, std::string_view sharedDrive, std::string_view keyFile,
                          std::string_view impersonate) {
    config.line("[Target]");
    config.line("type = drive");
    config.value("team_drive", sharedDrive);
    config.value("scope", "drive");
    config.value("service_account_file", keyFile);
    config.value("impersonate", impersonate);
}

// Writes both sections with the same key file and impersonated account. Only the source names the
// shared drive, so the files go from there to a target that has no team_drive setting.
void addSecondPhaseSections(MigratorConfig &config, std::string_view sharedDrive, std::string_view keyFile,
                            std::string_view impersonate) {
    config.line("[Source]");
    config.line("type = drive");
    config.raw("team_drive=", sharedDrive, true);
    config.value("scope", "drive");
    config.value("service_account_file", keyFile);
    config.value("impersonate", impersonate);
    config.blankLine();
    config.line("[Target]");
    config.line("type = drive");
    config.value("scope", "drive");
    config.value("service_account_file", keyFile);
    config.value("impersonate", impersonate);
}

// The caller picks the section name, so this serves either side; it has to be "Source" or "Target"
// to match the prefixes migratorArguments puts before the paths.
void addOneDrive(MigratorConfig &config, std::string_view section, const OneDriveSide &side) {
    config.line("[" + std::string(section) + "]");
    config.line("type = onedrive");
    config.value("region", side.region);
    config.value("drive_type", side.driveType);
    // With client credentials the tenant takes the place of the token; the client id and secret
    // are written either way.
    if (side.clientCredentials) {
        config.line("client_credentials = true");
        config.value("tenant", side.tenant);
    } else {
        config.secret("token", side.token);
    }
    config.value("drive_id", side.driveId);
    config.value("client_id", side.clientId);
    config.secret("client_secret", side.clientSecret);
    config.blankLine();
}

// The section holds no folder: the path itself follows "Source:" or "Target:" on the command line.
void addLocalFolder(MigratorConfig &config, std::string_view section) {
    config.line("[" + std::string(section) + "]");
    config.line("type = local");
}

// Only the first entry of a ";" list counts: "personal|abc;business|def" gives type "personal" and
// id "abc". Without a "|" the whole entry is the id and the type is "business", so an empty text
// gives an empty id.
void readDriveText(std::string_view drives, std::string &driveType, std::string &driveId) {
    std::string_view first = drives.substr(0, drives.find(';'));
    std::size_t bar = first.find('|');
    if (bar == std::string_view::npos) {
        driveType = "business";
        driveId = std::string(first);
        return;
    }
    driveType = std::string(first.substr(0, bar));
    driveId = std::string(first.substr(bar + 1));
}

DateFilter dateFilterFor(const FILETIME &start, const FILETIME &end) {
    DateFilter filter;
    const std::string from = endDate(start), to = endDate(end);
    // Both ends must be set before they are compared, since an open end's 1601 date would make a
    // plain range look inverted. The comparison uses full ticks, so times on the same day count
    // too. An inverted range returns no filter words, only the flag.
    if (!from.empty() && !to.empty() && platform::toTicks(start) > platform::toTicks(end)) {
        filter.inverted = true;
        return filter;
    }
    // The switches count age, so the ends swap: the range's end is the minimum age and its start
    // the maximum. January 1 to June 30, 2023 gives --min-age 2023-06-30 --max-age 2023-01-01.
    if (!to.empty())
        filter.words = {"--min-age", to};
    if (!from.empty())
        append(filter.words, {"--max-age", from});
    return filter;
}

// Builds one string rather than a word list because migratorArguments passes it as the single
// value of --metadata-mapper. The quotes keep a path with spaces together as one word.
std::string mapperCommand(const MapperOptions &o) {
    auto quoted = [](const std::string &text) { return "\"" + text + "\""; };
    std::string command = quoted(o.program) + " -TranslationCsv " + quoted(o.translationTable);
    if (o.dataDebug)
        command += " -datadebug";
    if (o.ttDebug)
        command += " -ttdebug";
    if (o.skipIfOwner)
        command += " -skipifowner";
    if (o.skipIfNoTranslation)
        command += " -skipifnotranslation";
    command += " -logfilepath " + quoted(o.logFile) + " -userdir " + quoted(o.userFolder);
    return command;
}

// Each element is one argument, so paths need no quotes here. The program and its mode come first,
// the two locations last.
std::vector<std::string> migratorArguments(const MigratorCommand &c) {
    std::vector<std::string> args = {c.program, c.mode, "--config", c.configPath};
    const std::vector<std::string> serverSide = c.serverSideAcrossConfigs
                                                    ? std::vector<std::string>{"--server-side-across-configs"}
                                                    : std::vector<std::string>{};
    const std::vector<std::string> logFile = {"--log-file", c.logPath};
    const std::vector<std::string> logLevel = {"--log-level", "DEBUG"};
    const std::vector<std::string> stats = {"--stats", "5s", "--stats-file-name-length", "0", "--stats-one-line-date"};
    // The permission words and the mapper command are used only when metadata is copied. The date
    // filter is passed in both cases, though at a different place.
    if (c.metadata) {
        append(args, c.permissionWords);
        append(args, c.options);
        append(args, serverSide);
        append(args, logFile);
        append(args, logLevel);
        append(args, c.dateFilter);
        append(args, stats);
        append(args, {"--metadata-mapper", c.mapperCommand});
    } else {
        append(args, c.options);
        append(args, serverSide);
        append(args, c.dateFilter);
        append(args, logFile);
        append(args, logLevel);
        append(args, stats);
    }
    // "Source:" and "Target:" refer to the configuration sections of those names in the file given
    // with --config.
    append(args, {"--temp-dir", c.workFolder, "--use-json-log", "--user-agent", kUserAgent, "Source:" + c.sourcePath,
                  "Target:" + c.targetPath});
    return args;
}

} // namespace qp::runner
