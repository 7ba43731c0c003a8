// Reading the job control file's data-type flags, sides and batch line.
#include "runner/job_control_file.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "qp/com_job.h"
#include "runner/runner_log.h"
#include "runner/runner_text.h"

namespace qp::runner {

namespace {

// Global slot of the vault mode (a Google Vault source).
constexpr int kVaultModeSlot = 17;

// A place past the end of the line reads as 0, so the short line "1 0" leaves calendar and tasks
// off.
int flagAt(std::string_view line, std::size_t at) { return at < line.size() ? decimalValue(line.substr(at)) : 0; }

// A tag line that begins with a digit is a legacy system number (sections
// [EmailFrom] to [TaskTo] only).
std::string resolveLegacyTag(SideSection section, const std::string &tagLine) {
    // Relies on the order of the SideSection values: the sections that allow a legacy number must
    // come no later than TaskTo. Only the first character is tested for a digit.
    if (static_cast<int>(section) > static_cast<int>(SideSection::TaskTo) || tagLine.empty() || tagLine[0] < '0' ||
        tagLine[0] > '9')
        return tagLine;
    return std::string(legacyTag(section, decimalValue(tagLine)));
}

} // namespace

MigratingFlags parseMigratingLine(std::string_view line) {
    MigratingFlags flags;
    flags.email = flagAt(line, 0);
    flags.contacts = flagAt(line, 2);
    flags.calendar = flagAt(line, 4);
    flags.tasks = flagAt(line, 6);
    int *later[] = {&flags.driveFiles, &flags.sharedDrives, &flags.rules};
    // `last` is the place of the flag read most recently, starting at tasks. In "1 0 0 0 1 1" the
    // blank at 7 leads to drive files at 8 and the blank at 9 to shared drives at 10; the line
    // ends there, so rules is not read.
    std::size_t last = 6;
    for (int *flag : later) {
        // The first missing flag ends the loop, because each place is counted from the flag before
        // it.
        if (last + 1 >= line.size() || line[last + 1] != ' ')
            break;
        last += 2;
        *flag = flagAt(line, last);
    }
    return flags;
}

bool GenericLoadSpec(JobFileReader &reader, RunnerState &state, SideSection section, SideSpec &side) {
    // Cleared first, so that each early return below leaves only what this call has read.
    side = SideSpec{};
    // "[EmailFrom" also finds "[EmailFromX]": the header only has to begin
    // the line.
    std::string header(1, '[');
    header += sideSectionName(section);
    reader.rewind();
    if (!reader.findLineStarting(header))
        return true;
    std::string tag;
    // The tag is read without the job, while the four texts below are given it for their
    // placeholders.
    if (fgets_terminate(reader, tag, kSideLineLimit, nullptr) == LineRead::End)
        return true;
    // Resolved before the tests below, so that they see the tag a legacy number stands for and not
    // its digits.
    tag = resolveLegacyTag(section, tag);
    if (tag.empty() && (state.settings.inventoryMode || state.settings.logonTestMode))
        tag = "UNLISTED";
    if (section == SideSection::EmailFrom && tag == "GVAULT")
        com_SetGlobal(kVaultModeSlot, 1, "");
    side.tag = tag;
    side.position = findTagPosition(systemTagList(section), tag);
    // Overrides whatever position the lookup gave. A missing section has position 0 too, so only
    // the tag tells the two apart.
    if (tag == "UNLISTED")
        side.position = 0;

    // The lines after the tag have no labels and are told apart by order alone; both arrays must
    // keep the file's order and stay in step.
    std::string *texts[] = {&side.Database, &side.UserId, &side.Password, &side.Misc};
    const char *names[] = {"Database", "UserId", "Password", "Misc"};
    for (int i = 0; i < 4; ++i) {
        LineRead read = fgets_terminate(reader, *texts[i], kSideLineLimit, &state.job);
        // A file that ends early is not a failure: the texts not reached stay empty and the side
        // counts as read.
        if (read == LineRead::End)
            return true;
        if (read == LineRead::TooLong) {
            // The text itself may be a secret: name the field, never quote it.
            RunnerLog(state,
                      "QP Error: the %s text of [%s] is longer than %zu characters once its placeholders are replaced",
                      names[i], std::string(sideSectionName(section)).c_str(), kSideLineLimit);
            return false;
        }
    }
    std::string check;
    if (fgets_terminate(reader, check, kSideLineLimit, nullptr) != LineRead::End)
        side.CheckValue = decimalValue(check);
    return true;
}

// Read without placeholder replacement, since this line is what supplies the "$var" values.
void ReadBatchDataLine(JobFileReader &reader, RunnerState &state) {
    int jobNumber = state.settings.jobNumber;
    reader.rewind();
    if (jobNumber <= 0 || !reader.findLine("[BatchData]"))
        return;
    std::string line;
    // The number counts from 1, and each pass overwrites `line`: for job 3 the third line after
    // the header is the one that remains.
    for (int i = 0; i < jobNumber; ++i)
        if (fgets_terminate(reader, line, kOtherLineLimit, nullptr) == LineRead::End)
            return;
    // Every field counts, the last one too (it has no tab after it).
    std::size_t start = 0;
    // Empty fields count, so "A<TAB><TAB>C" sets the first three variables to "A", "" and "C".
    // With fewer fields than variables, the remaining variables keep the values they had.
    for (std::string &variable : state.job.batchVariables) {
        std::size_t tab = line.find('\t', start);
        variable = line.substr(start, tab == std::string::npos ? std::string::npos : tab - start);
        if (tab == std::string::npos)
            break;
        start = tab + 1;
    }
}

// The order matters: the batch line fills the "$var" values in state.job, which GenericLoadSpec
// then needs when it reads the logon texts with their placeholders replaced.
int ReadJobControlFile(RunnerState &state) {
    const std::string &path = state.settings.jobFilePath;
    RunnerLog(state, "opening configuration file %s", path.c_str());
    verbosePrint(state, "Opening configuration file %s\n", path.c_str());
    JobFileReader reader;
    if (!reader.open(path)) {
        // Saved at once, because later library calls may change errno.
        const int error = errno;
        state.jobFileReadFailure = std::strerror(error);
        RunnerLog(state, "QP Error: Cannot open JobControlFile, errno=%d (%s: %s)", error, path.c_str(),
                  state.jobFileReadFailure.c_str());
        return 0;
    }
    if (state.settings.localRun && state.settings.jobNumber != 0)
        ReadBatchDataLine(reader, state);

    // Needed because reading the batch line may have moved past [Migrating].
    reader.rewind();
    std::string line;
    if (!reader.findLine("[Migrating]")) {
        state.jobFileReadFailure = "it has no [Migrating] section";
        RunnerLog(state,
                  "QP Error: %s has no [Migrating] section: it must name the data types to migrate, for example "
                  "\"[Migrating]\" followed by \"1 0 0 0\" for email",
                  path.c_str());
        return 0;
    }
    if (!reader.nextLine(line, kSideLineLimit)) {
        state.jobFileReadFailure = "it ends right after its [Migrating] header";
        RunnerLog(state,
                  "QP Error: %s ends right after [Migrating]: the line of data-type flags (such as 1 0 0 0) is "
                  "missing",
                  path.c_str());
        return 0;
    }
    // The line is kept as written beside its parsed flags.
    state.job.migratingLine = line;
    state.job.migrating = parseMigratingLine(line);

    // Stops at the first side that fails, and the sides read before it stay filled in state.job.
    // GenericLoadSpec has already logged which text was too long, so only the reason is stored
    // here.
    for (SideSection section : kSideSections)
        if (!GenericLoadSpec(reader, state, section, state.job.side(section))) {
            state.jobFileReadFailure = "a logon text of [" + std::string(sideSectionName(section)) + "] is too long";
            return 0;
        }

    const JobDescription &job = state.job;
    auto at = [&](SideSection s) { return job.side(s).position; };
    RunnerLog(state, "EmailFromIdx=%d, ABFromIdx=%d, CalFromIdx=%d, TaskFromIdx=%d, FilesFromIdx=%d, RulesFromIdx=%d",
              at(SideSection::EmailFrom), at(SideSection::ABFrom), at(SideSection::CalFrom), at(SideSection::TaskFrom),
              at(SideSection::FilesFrom), at(SideSection::RulesFrom));
    RunnerLog(state, "EmailToIdx=%d, ABToIdx=%d, CalToIdx=%d, TaskToIdx=%d, FilesToIdx=%d, RulesToIdx=%d",
              at(SideSection::EmailTo), at(SideSection::ABTo), at(SideSection::CalTo), at(SideSection::TaskTo),
              at(SideSection::FilesTo), at(SideSection::RulesTo));
    return 1;
}

} // namespace qp::runner
