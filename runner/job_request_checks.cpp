// Checks of what the job control file asks for.
#include "runner/job_request_checks.h"

#include <string>

#include "runner/control_file_reader.h"
#include "runner/runner_log.h"
#include "runner/system_tags.h"

namespace qp::runner {

namespace {

// Ties one [Migrating] flag to the two sections that must each name a system once that flag is
// set. checkJobRequest reads the flag through the member pointer, so a single loop serves every
// row, and checkSide puts `word` into its error lines.
struct ConnectorDataType {
    const char *word; // "email", "contacts"...
    int MigratingFlags::*flag;
    SideSection source;
    SideSection target;
};

// Drive files, shared drives and rules have no row, so a job that enables only those passes
// without a check of its sides or folder sections.
constexpr ConnectorDataType kConnectorDataTypes[] = {
    {"email", &MigratingFlags::email, SideSection::EmailFrom, SideSection::EmailTo},
    {"contacts", &MigratingFlags::contacts, SideSection::ABFrom, SideSection::ABTo},
    {"calendar", &MigratingFlags::calendar, SideSection::CalFrom, SideSection::CalTo},
    {"tasks", &MigratingFlags::tasks, SideSection::TaskFrom, SideSection::TaskTo},
};

// Whether a line of the file equals `header` (or, with `prefixOnly`, begins
// with it), as the section readers find their sections.
bool hasSection(const std::string &path, const std::string &header, bool prefixOnly) {
    // Each call opens the file anew, so the sections may stand in any order. A file that cannot be
    // opened counts as lacking the section.
    JobFileReader reader;
    if (!reader.open(path))
        return false;
    return prefixOnly ? reader.findLineStarting(header) : reader.findLine(header);
}

bool anyDataType(const MigratingFlags &m) {
    return m.email || m.contacts || m.calendar || m.tasks || m.driveFiles || m.sharedDrives || m.rules;
}

// One side of an enabled data type: its section must be there and name a
// system of its list.
bool checkSide(const RunnerState &state, SideSection section, const char *word) {
    const std::string &path = state.settings.jobFilePath;
    const std::string name(sideSectionName(section));
    const SideSpec &side = state.job.side(section);
    // A position other than 0 means the tag was found in its list. Everything below only decides
    // which one of three errors explains a 0.
    if (side.position != 0)
        return true;
    // The closing bracket is left out of the prefix, so a header line with more text after the
    // name still counts.
    if (!hasSection(path, "[" + name, true)) {
        RunnerLog(state, "QP Error: %s has no [%s] section, which migrating %s needs", path.c_str(), name.c_str(),
                  word);
        return false;
    }
    if (side.tag.empty() || side.tag == "UNLISTED") {
        RunnerLog(state, "QP Error: [%s] of %s names no system (tag \"%s\"): %s cannot be migrated", name.c_str(),
                  path.c_str(), side.tag.c_str(), word);
        return false;
    }
    RunnerLog(state,
              "QP Error: [%s] of %s names the system tag \"%s\", which that section does not know: %s "
              "cannot be migrated",
              name.c_str(), path.c_str(), side.tag.c_str(), word);
    return false;
}

} // namespace

bool migratingLineUnderstood(std::string_view line) {
    std::size_t end = line.find_last_not_of(" \t");
    // An empty or blank line must be refused here: npos + 1 wraps to 0, and the loop would accept
    // the empty rest.
    if (end == std::string_view::npos)
        return false;
    line = line.substr(0, end + 1);
    // Even places must hold a digit and odd places one blank. "1 0 0" passes, "10 0" fails at
    // index 1, and "1  0" fails at index 2. A leading blank fails at index 0.
    for (std::size_t i = 0; i < line.size(); ++i) {
        const bool flagPlace = i % 2 == 0;
        const char c = line[i];
        if (flagPlace ? (c < '0' || c > '9') : c != ' ')
            return false;
    }
    return true;
}

bool checkJobRequest(const RunnerState &state) {
    const std::string &path = state.settings.jobFilePath;
    const JobDescription &job = state.job;
    // These first two faults return at once, because the later checks depend on usable flags; from
    // there on faults are gathered in `sound`.
    if (!migratingLineUnderstood(job.migratingLine)) {
        RunnerLog(state,
                  "QP Error: the [Migrating] line \"%s\" of %s is not understood: write single-digit flags "
                  "separated by blanks (email, contacts, calendar, tasks...), such as 1 0 0 0",
                  job.migratingLine.c_str(), path.c_str());
        return false;
    }
    if (!anyDataType(job.migrating)) {
        RunnerLog(state,
                  "QP Error: the [Migrating] line \"%s\" of %s enables no data type: there is nothing to "
                  "migrate",
                  job.migratingLine.c_str(), path.c_str());
        return false;
    }

    const CommandLineSettings &s = state.settings;
    bool sound = true;
    bool connectorTypes = false;
    for (const ConnectorDataType &type : kConnectorDataTypes) {
        if (!(job.migrating.*type.flag))
            continue;
        connectorTypes = true;
        if (s.logonTestMode)
            continue;
        // checkSide stands left of && so that it runs even when `sound` is already false; a job
        // with both sides wrong gets both errors logged in one run.
        sound = checkSide(state, type.source, type.word) && sound;
        sound = checkSide(state, type.target, type.word) && sound;
    }

    if (connectorTypes && !s.inventoryMode && !s.logonTestMode) {
        static constexpr const char *kFolderSections[][2] = {
            {"[FolderConvert]", "it selects the folders to migrate; an empty section selects every folder"},
            {"[FolderExclude]", "it ends [FolderConvert]; an empty section excludes no folder"},
            {"[FolderMap]", "it ends [FolderExclude]; an empty section renames no folder"},
        };
        for (const auto &[header, why] : kFolderSections) {
            // Here the whole line must equal the header, unlike the prefix search for the side
            // sections.
            if (hasSection(path, header, false))
                continue;
            RunnerLog(state, "QP Error: %s has no %s section: %s", path.c_str(), header, why);
            sound = false;
        }
    }
    return sound;
}

} // namespace qp::runner
