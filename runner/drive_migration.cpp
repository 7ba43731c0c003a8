// One drive migration run: checks and configuration, the file-sync program,
// its report, the second phase of a server-side move, the mapper's
// messages and the clean-up.
#include "runner/drive_migration.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "base/database_text.h"
#include "platform/clock.h"
#include "platform/folders.h"
#include "platform/private_file.h"
#include "platform/settings.h"
#include "qp/com_checks.h"
#include "qp/com_job.h"
#include "qp/com_loader.h"
#include "qp/com_log.h"
#include "qp/com_signin.h"
#include "qp/com_utils.h"
#include "runner/drive_config.h"
#include "runner/drive_settings.h"
#include "runner/file_migrator.h"
#include "runner/runner_log.h"
#include "runner/runner_utilities.h"
#include "runner/status_reporting.h"

namespace qp::runner {

namespace {

namespace fs = std::filesystem;

// The engine's global slots a run sets.
constexpr int kFilesTransferredSlot = 25;
constexpr int kTotalKilobytesSlot = 26;
constexpr int kSourceTagSlot = 27;
constexpr int kTargetTagSlot = 28;
constexpr int kAccountNameSlot = 29;
constexpr int kFileKilobytesSlot = 30;
// The status record's action code when the run has ended and its
// completion code.
constexpr std::int32_t kDriveRunEndedAction = 21;
constexpr std::int32_t kDriveRunEndedCompletion = 7;
// The installation setting of the default service-account address; the
// engine takes the key's own address when the one given begins like it.
constexpr const char *kDefaultServiceAccountSetting = "GoogleServiceAccount";
constexpr std::size_t kServiceAccountPrefixLength = 5;
// Longest piece of a mapper line that goes to the log in one entry. A longer line is cut, not
// dropped: 9000 characters become pieces of 4000, 4000 and 1000.
constexpr std::size_t kMaxMapperLine = 4000;
constexpr std::uint32_t kMinuteMilliseconds = 60'000;

// The NUL-terminated copy of `text` in a buffer of `size` bytes, for an
// export that writes into it. False when the text does not fit.
bool fillBuffer(std::vector<char> &buffer, std::string_view text, std::size_t size) {
    // The whole buffer is zeroed first, so a text that does not fit leaves an empty string behind.
    // Callers that ignore the result rely on this and look at the first byte instead. The NUL
    // needs its own byte: a size of 8 takes at most 7 characters.
    buffer.assign(size, '\0');
    if (text.size() >= size)
        return false;
    std::copy(text.begin(), text.end(), buffer.begin());
    return true;
}

// Takes off one final slash at most: "/data/" becomes "/data", while "/" alone stays, since
// without it the root folder would turn into an empty path.
std::string withoutFinalSlash(std::string path) {
    if (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// With nothing inside, the folder comes back as it was given, final slash included. Otherwise
// exactly one slash is put between the parts after a final one is removed: "/data/" and "x" give
// "/data/x".
std::string joinFolder(const std::string &folder, const std::string &inside) {
    return inside.empty() ? folder : withoutFinalSlash(folder) + "/" + inside;
}

// A position without a row gives an empty text, not a null pointer, because run() builds
// std::string members straight from the result.
const char *displayName(SideSection section, int position) {
    const SystemTagRow *row = tagRowAt(systemTagList(section), position);
    return row ? row->displayText.data() : "";
}

// The one run: the sides and what the run decides about them.
class DriveRun {
public:
    // The sides are references into the job, so a change to source_ or target_ outlives this run.
    // The work folder is copied and must end in "/", as workFile() appends the file name directly.
    explicit DriveRun(RunnerState &state)
        : state_(state), s_(state.switches), source_(state.job.side(SideSection::FilesFrom)),
          target_(state.job.side(SideSection::FilesTo)), work_(state.workFolder) {}

    // Covers the ways out that do not pass through finish(), such as the undo return or an
    // exception. After finish() the files are already gone and a second removal does nothing.
    ~DriveRun() { removeRunFiles(); }
    // A copy would share the work folder, and its destructor would delete the key and
    // configuration files while the first object still needs them.
    DriveRun(const DriveRun &) = delete;
    DriveRun &operator=(const DriveRun &) = delete;

    void run();

private:
    // The side roles: the failure code of each, and its words in lines.
    struct Role {
        const char *section; // "Source" or "Target"
        const char *word;    // "source" or "target"
        const char *report;  // the report line's "Fromdb:" or "Todb:"
        // Value put into the job's gFailed when a check of this side fails: 3 for the source, 4
        // for the target.
        int failure;
    };

    void decideServerSideMove();
    void takeDateFilter();
    void logonTest();
    bool writeKeyFiles();
    bool sourceSection();
    bool targetSection();
    bool checkTexts(const Role &role, std::initializer_list<std::pair<const char *, std::string_view>> texts);
    bool googleToken(const Role &role, const SideSpec &side, const std::string &sharedDrive, std::string &token);
    bool oneDriveSide(const Role &role, const SideSpec &side, const std::string &region, OneDriveSide &out);
    void decideAccountName();
    bool writeConfig(const std::string &name, const char *savedWhat);
    void startAndReport();
    void secondPhase();
    void mapperMessages();
    void finish();
    void removeRunFiles() const;
    std::string workFile(const char *name) const { return work_ + name; }
    // The mode is read from the password text itself: a Google service-account key is JSON that
    // names its type as "service_account", whereas a refresh key does not hold those words.
    bool serviceAccountMode(const SideSpec &side) const {
        return findNoCase(side.Password, "service_account") != std::string::npos;
    }

    RunnerState &state_;
    const RunnerSwitches &s_;
    SideSpec &source_;
    SideSpec &target_;
    std::string work_;
    std::string sourceName_, targetName_;
    DriveKind sourceKind_ = DriveKind::Other, targetKind_ = DriveKind::Other;
    Role sourceRole_{"Source", "source", "Fromdb:", 3};
    Role targetRole_{"Target", "target", "Todb:", 4};
    std::string sourcePath_, targetPath_;
    // userDriveMove_ is set only together with serverSideMove_. The first asks for a pass-through
    // drive and a second phase, the second just for the server-side option on the command line.
    bool serverSideMove_ = false, userDriveMove_ = false;
    std::vector<std::string> dateFilter_;
    std::string sourceRegion_, targetRegion_;
    std::string accountName_;
    // Names the subfolder for debug copies and is handed to the mapper as its user folder. It must
    // be set before writeConfig() and startAndReport().
    std::string accountFolder_;
    MigratorConfig config_;
    // Kept apart from gFailed, which belongs to the job and may already hold a failure from before
    // this run.
    bool failed_ = false; // a check of this run failed
    int filesBefore_ = 0; // files transferred in the job before this run
    // Kept after the first phase because the second one starts the program again with the same
    // vector; only the contents of the configuration file differ.
    std::vector<std::string> arguments_;
    std::string logPath_;
};

// The key files and the configuration hold credentials, so they go at the end of a run. A file
// that was never written is no error here, since the result of the removal is ignored. The rclone
// log is not in the list and stays.
void DriveRun::removeRunFiles() const {
    for (const char *name : {kMapperLogFile, kMigratorConfigFile, kTargetKeyFile, kSourceKeyFile})
        std::remove(workFile(name).c_str());
}

// Needs mode "move" and the tag "GAPPSA" on both sides. The target's Misc then decides: if set, it
// is the shared drive that user files pass through, in two phases. If it is empty, a run that
// migrates drive files gets no server-side move, and other runs get the one-phase form for shared
// drives.
void DriveRun::decideServerSideMove() {
    if (s_.rcMode != "move" || source_.tag != "GAPPSA" || target_.tag != "GAPPSA")
        return;
    if (state_.job.migrating.driveFiles && target_.Misc.empty())
        return;
    serverSideMove_ = true;
    userDriveMove_ = !target_.Misc.empty();
    RunnerLog(state_, userDriveMove_ ? "Google to Google Server Side Move (GGSSM) for user drives is enabled"
                                     : "Google to Google Server Side Move (GGSSM) for shared drives is enabled");
}

void DriveRun::takeDateFilter() {
    if (s_.fileDate.empty())
        return;
    // Both times start at zero, which as a FILETIME is the first day of 1601, the year
    // dateFilterFor() takes as an open end. An end that is not filled in therefore sets no limit.
    FILETIME start{}, end{};
    (void)com_GetDateRange(3, &start, &end);
    DateFilter filter = dateFilterFor(start, end);
    if (filter.inverted)
        RunnerLog(state_, "QP Warning: invalid date range - start must be earlier than end");
    // An inverted range arrives here without words, so after the warning the run goes on with no
    // date filter at all.
    dateFilter_ = std::move(filter.words);
}

// The configuration is read line by line, so a value with a line break would spill into a line of
// its own and be read as another setting or section. The first such text ends the check, and the
// log names the field but not its value.
bool DriveRun::checkTexts(const Role &role, std::initializer_list<std::pair<const char *, std::string_view>> texts) {
    for (const auto &[name, text] : texts)
        if (holdsLineBreak(text)) {
            RunnerLog(state_,
                      "QP Error: the %s side's %s holds a line break, which the rclone configuration cannot hold",
                      role.word, name);
            state_.gFailed = role.failure;
            failed_ = true;
            return false;
        }
    return true;
}

// Signs in to prove that the side's key works and to fetch its token. Both modes pass a buffer
// that the engine writes its answer into, and 0 means success. Any failure sets gFailed and
// failed_, so callers may carry on building their section and leave it to run() to stop later.
bool DriveRun::googleToken(const Role &role, const SideSpec &side, const std::string &sharedDrive, std::string &token) {
    int result = -1;
    std::vector<char> tokenBuffer;
    if (serviceAccountMode(side)) {
        RunnerLog(state_, "Getting Google service account token for %s system", role.word);
        std::string account = platform::settings().get(kDefaultServiceAccountSetting, "");
        account.resize(std::min(account.size(), kServiceAccountPrefixLength));
        std::vector<char> accountBuffer;
        (void)fillBuffer(accountBuffer, account, SignInNameBufferSize);
        (void)fillBuffer(tokenBuffer, sharedDrive.empty() ? std::string() : "shared;" + sharedDrive, SignInBufferSize);
        // In this mode the token buffer carries the request in and the answer out. For drive "abc"
        // it starts as "shared;abc"; an empty buffer although a drive was named means that the
        // text did not fit, and asking anyway would test the account without its drive.
        if (tokenBuffer[0] == '\0' && !sharedDrive.empty())
            result = -1; // a drive id too long for the request
        else
            result = com_GetServiceAccountToken(accountBuffer.data(), side.Password.c_str(), side.Database.c_str(),
                                                work_.c_str(), tokenBuffer.data());
    } else {
        // The prefix "RCLONE|" takes seven characters, hence the larger account buffer. If either
        // the account or the key does not fit, the call is skipped and the result stays at -1,
        // which counts as a failed sign-in.
        std::vector<char> accountBuffer, keyBuffer;
        (void)fillBuffer(accountBuffer, "RCLONE|" + side.Database, SignInNameBufferSize + 8);
        (void)fillBuffer(tokenBuffer, "", SignInBufferSize);
        if (fillBuffer(keyBuffer, side.Password, SignInBufferSize) && accountBuffer[0] != '\0')
            result = com_GoogleAuthenticate(accountBuffer.data(), tokenBuffer.data(), keyBuffer.data());
    }
    if (result != 0) {
        RunnerLog(state_, "QP Error: unable to validate Google service account or refresh key");
        state_.gFailed = role.failure;
        failed_ = true;
        return false;
    }
    token = tokenBuffer.data();
    return checkTexts(role, {{"token", token}});
}

// Finds the drive of one OneDrive user and fills the values for its section. A "|" in the password
// selects client credentials; without one the whole password is a refresh token. Unlike the Google
// calls, the lookup reports success with 1. On false the failure is already logged and recorded.
bool DriveRun::oneDriveSide(const Role &role, const SideSpec &side, const std::string &region, OneDriveSide &out) {
    std::string tenant, clientId, secret, refreshToken;
    if (side.Password.find('|') != std::string::npos) {
        if (!SplitClientCredentials(side.Password, tenant, clientId, secret)) {
            RunnerLog(state_, "QP Error: missing tenant|client_id|client_secret");
            state_.gFailed = role.failure;
            failed_ = true;
            return false;
        }
        out.clientCredentials = true;
    } else {
        refreshToken = side.Password;
    }
    // The engine wants writable buffers, and the values are read back from them after the call. A
    // tenant, client id or secret that is too long clears `fits`, and the lookup is then not
    // attempted.
    std::vector<char> tenantBuffer, idBuffer, secretBuffer, drives, tokenAnswer;
    bool fits = fillBuffer(tenantBuffer, tenant, SignInNameBufferSize) &&
                fillBuffer(idBuffer, clientId, SignInNameBufferSize) &&
                fillBuffer(secretBuffer, secret, SignInNameBufferSize);
    (void)fillBuffer(drives, "", SignInBufferSize);
    (void)fillBuffer(tokenAnswer, "", SignInBufferSize);
    if (!fits ||
        com_GetM365Drives(tenantBuffer.data(), idBuffer.data(), secretBuffer.data(), refreshToken.c_str(),
                          side.Database.c_str(), side.UserId.c_str(), drives.data(), tokenAnswer.data()) != 1) {
        RunnerLog(state_, "QP Error: unable to locate drive_id for %s %s", role.word, side.UserId.c_str());
        state_.gFailed = role.failure;
        failed_ = true;
        return false;
    }
    com_XMLRpt("%s%s", role.report, side.UserId.c_str());
    out.region = region;
    readDriveText(drives.data(), out.driveType, out.driveId);
    out.tenant = tenantBuffer.data();
    out.clientId = idBuffer.data();
    out.clientSecret = secretBuffer.data();
    if (!out.clientCredentials)
        out.token = tokenAnswer.data();
    // Looks at the values that came back from the lookup as well as those from the password, since
    // both kinds end up as lines of the configuration.
    return checkTexts(role, {{"tenant", out.tenant},
                             {"client id", out.clientId},
                             {"client secret", out.clientSecret},
                             {"token", out.token},
                             {"drive id", out.driveId},
                             {"drive type", out.driveType}});
}

// Signs in to one side, or looks for its folder, and moves no files; the outcome is left in the
// log and in gFailed. The source is tested unless it has neither password nor database, in which
// case the target's values are copied over it and a failure counts as 4 instead of 3.
void DriveRun::logonTest() {
    // A copy, so that changing the failure code below leaves sourceRole_ as it is.
    Role role = sourceRole_;
    if (source_.Password.empty() && source_.Database.empty()) {
        // The target is tested in the source's place, for the rest of the job.
        source_.tag = target_.tag;
        source_.Database = target_.Database;
        source_.UserId = target_.UserId;
        source_.Password = target_.Password;
        sourceName_ = targetName_;
        sourceKind_ = targetKind_;
        role.failure = 4;
        RunnerLog(state_, "Performing logon test for target system %s", sourceName_.c_str());
    } else {
        RunnerLog(state_, "Performing logon test for source system %s", sourceName_.c_str());
    }
    CloudRegion(source_.Database, sourceRegion_);
    switch (sourceKind_) {
    case DriveKind::LocalFolder: {
        std::string folder = withoutFinalSlash(source_.Database);
        RunnerLog(state_, "Testing directory %s", folder.c_str());
        // With the error_code form, a path that cannot be examined counts as no directory instead
        // of throwing.
        std::error_code error;
        if (folder.empty() || !fs::is_directory(folder, error)) {
            RunnerLog(state_, "QP Error: invalid directory");
            state_.gFailed = role.failure;
        } else {
            RunnerLog(state_, "Directory is OK");
        }
        break;
    }
    case DriveKind::OneDrive: {
        if (!checkTexts(role, {{"Database", source_.Database}, {"UserId", source_.UserId}}))
            break;
        // Filled and then dropped: the test needs just the sign-in and the lookup, and
        // oneDriveSide() records a failure itself.
        OneDriveSide side;
        (void)oneDriveSide(role, source_, sourceRegion_, side);
        break;
    }
    case DriveKind::GoogleDrive: {
        // Without a drive id, googleToken() would ask for the user's account alone. The
        // placeholder makes the request read "shared;FAKEDRIVEID", so the sign-in is still tested
        // as one for shared drives. It is written into the job's source side.
        if (state_.job.migrating.sharedDrives && source_.UserId.empty())
            source_.UserId = "FAKEDRIVEID";
        std::string token;
        (void)googleToken(role, source_, source_.UserId, token);
        break;
    }
    case DriveKind::Other: RunnerLog(state_, "Validation test passed"); break;
    }
}

// Must run before the program starts, since the Google sections name these files by path and do
// not carry the key itself. The password is the file's content. Sides whose tag takes no key file
// are passed over.
bool DriveRun::writeKeyFiles() {
    if (takesKeyFile(source_.tag) && !WriteTextFile(state_, workFile(kSourceKeyFile), source_.Password))
        return false;
    if (takesKeyFile(target_.tag) && !WriteTextFile(state_, workFile(kTargetKeyFile), target_.Password))
        return false;
    return true;
}

bool DriveRun::sourceSection() {
    const Role &role = sourceRole_;
    if (!checkTexts(role, {{"Database", source_.Database}, {"UserId", source_.UserId}, {"Misc", source_.Misc}}))
        return false;
    switch (sourceKind_) {
    case DriveKind::GoogleDrive: {
        // The first choice for the run's account name: the drive id when shared drives are
        // migrated and one is given, otherwise the database. decideAccountName() may still replace
        // it.
        accountName_ = state_.job.migrating.sharedDrives && !source_.UserId.empty() ? source_.UserId : source_.Database;
        GoogleDriveSide side;
        side.scope = s_.driveScope;
        side.teamDrive = source_.UserId;
        // The drive the sign-in is tested against, which can differ from the section's own. In a
        // move of user drives with no source drive id, it is the pass-through drive, because the
        // source's key has to reach that drive in phase one.
        std::string sharedDrive = !source_.UserId.empty() ? source_.UserId
                                  : userDriveMove_        ? target_.Misc
                                                          : std::string();
        std::string token;
        // After a failed sign-in the section is still added, with neither key file nor token, and
        // the method returns true. The target is thus tested in the same run and the debug copy
        // gets written; run() stops later because failed_ is set.
        if (googleToken(role, source_, sharedDrive, token)) {
            if (serviceAccountMode(source_)) {
                side.keyFile = workFile(kSourceKeyFile);
                side.impersonate = source_.Database;
            } else {
                side.token = token;
            }
        }
        addGoogleSource(config_, side);
        com_XMLRpt("%s%s", role.report, shownDatabaseText(source_.Database).c_str());
        return true;
    }
    case DriveKind::OneDrive: {
        accountName_ = source_.UserId;
        OneDriveSide side;
        if (!oneDriveSide(role, source_, sourceRegion_, side))
            return false;
        addOneDrive(config_, role.section, side);
        return true;
    }
    case DriveKind::LocalFolder:
        addLocalFolder(config_, role.section);
        // A local folder has no root of its own in the configuration, so its full path goes on the
        // command line. The cloud sides keep the plain folder name set in run().
        sourcePath_ = joinFolder(source_.Database, s_.sourceFolder);
        com_XMLRpt("%s%s", role.report, shownDatabaseText(source_.Database).c_str());
        return true;
    case DriveKind::Other: return true;
    }
    return true;
}

bool DriveRun::targetSection() {
    const Role &role = targetRole_;
    if (!checkTexts(role, {{"Database", target_.Database}, {"UserId", target_.UserId}, {"Misc", target_.Misc}}))
        return false;
    switch (targetKind_) {
    case DriveKind::GoogleDrive: {
        std::string sharedDrive = !target_.UserId.empty() ? target_.UserId
                                  : userDriveMove_        ? target_.Misc
                                                          : std::string();
        std::string token;
        // Also tested in a move of user drives, although phase one does not use the target's key.
        // A bad key is then found before files are moved to the pass-through drive, not after the
        // pause.
        const bool signedIn = googleToken(role, target_, sharedDrive, token);
        if (userDriveMove_) {
            // Phase one writes to the pass-through drive as the source user, hence the source's
            // key file here in the target section. Phase two swaps this for the target's key.
            addPassThroughTarget(config_, target_.Misc, workFile(kSourceKeyFile), source_.Database);
        } else {
            GoogleDriveSide side;
            side.scope = "drive";
            side.teamDrive = target_.UserId;
            if (serviceAccountMode(target_)) {
                side.keyFile = workFile(kTargetKeyFile);
                side.impersonate = target_.Database;
            } else if (signedIn) {
                side.token = token;
            }
            addGoogleTarget(config_, side);
        }
        com_XMLRpt("%s%s", role.report, shownDatabaseText(target_.Database).c_str());
        return true;
    }
    case DriveKind::OneDrive: {
        OneDriveSide side;
        if (!oneDriveSide(role, target_, targetRegion_, side))
            return false;
        addOneDrive(config_, role.section, side);
        return true;
    }
    case DriveKind::LocalFolder:
        addLocalFolder(config_, role.section);
        targetPath_ = joinFolder(target_.Database, s_.targetFolder);
        com_XMLRpt("%s%s", role.report, shownDatabaseText(target_.Database).c_str());
        return true;
    case DriveKind::Other: return true;
    }
    return true;
}

// The account name of the run (global slot 29) from both sides.
void DriveRun::decideAccountName() {
    // Starts from what sourceSection() left in accountName_. For shared drives that name stands
    // and the target just fills an empty one. Otherwise a name without "@" gives way to a cloud
    // target's user or database, so a copy from a local folder to OneDrive runs under the target's
    // user.
    if (state_.job.migrating.sharedDrives) {
        if (accountName_.empty() && (targetKind_ == DriveKind::GoogleDrive || targetKind_ == DriveKind::OneDrive))
            accountName_ = target_.UserId;
        if (accountName_.empty() && targetKind_ == DriveKind::GoogleDrive)
            accountName_ = target_.Database;
    } else if (accountName_.find('@') == std::string::npos) {
        if (targetKind_ == DriveKind::OneDrive)
            accountName_ = target_.UserId;
        else if (targetKind_ == DriveKind::GoogleDrive)
            accountName_ = target_.Database;
    }
    // Reached with an empty name mostly when local folders are involved. If it is still empty
    // afterwards, finish() sets no account globals.
    if (accountName_.empty()) {
        // The source's folder wins when both sides are local.
        if (targetKind_ == DriveKind::LocalFolder)
            accountName_ = target_.Database;
        if (sourceKind_ == DriveKind::LocalFolder)
            accountName_ = source_.Database;
    }
}

// Writes the configuration (owner-only) and, under /RCDEBUG or /DATADEBUG,
// its copy with "*****" for tokens and secrets into the account's debug
// folder as `name`, logging "<savedWhat> saved to <path>". False after "Cannot open <path>".
bool DriveRun::writeConfig(const std::string &name, const char *savedWhat) {
    const std::string path = workFile(kMigratorConfigFile);
    std::FILE *file = platform::createPrivateFile(path);
    if (!file) {
        RunnerLog(state_, "Cannot open %s", path.c_str());
        return false;
    }
    const std::string text = config_.text();
    // The write result is kept and the file closed before either is judged. The close flushes
    // buffered data and can fail by itself, for example on a full disk, and a shortened
    // configuration must not reach the program.
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    if (std::fclose(file) != 0 || !written) {
        RunnerLog(state_, "Cannot open %s", path.c_str());
        return false;
    }
    if (s_.rcDebug || s_.dataDebug) {
        const std::string folder = platform::folders().debugFolder() + accountFolder_ + "/";
        (void)com_mkdir(folder.c_str());
        std::FILE *copy = platform::createPrivateFile(folder + name);
        // The debug copy is a convenience: if it cannot be created, nothing is logged and the run
        // continues.
        if (copy) {
            const std::string masked = config_.text(true);
            std::fwrite(masked.data(), 1, masked.size(), copy);
            std::fclose(copy);
            RunnerLog(state_, "%s saved to %s", savedWhat, (folder + name).c_str());
        }
    }
    return true;
}

// Builds the command line from the switches and the decisions made earlier, runs the program, then
// publishes its counts to the log, the report, the engine's slots and the status record. The
// outcome is not returned; run() looks at gFailed afterwards.
void DriveRun::startAndReport() {
    MigratorCommand command;
    command.program = state_.settings.programFolder + kFileMigratorProgram;
    command.mode = s_.rcMode;
    command.configPath = workFile(kMigratorConfigFile);
    command.options = optionWords(s_.rcOptions);
    command.serverSideAcrossConfigs = serverSideMove_;
    command.dateFilter = dateFilter_;
    // For job 12 the name is "12_rc.log" in the job folder. secondPhase() uses the same path
    // again.
    logPath_ = state_.jobFolder + std::to_string(state_.settings.jobNumber) + "_rc.log";
    command.logPath = logPath_;
    command.workFolder = withoutFinalSlash(work_);
    command.sourcePath = sourcePath_;
    command.targetPath = targetPath_;
    // Switches to the command form with permissions and mapper. The word is looked for anywhere in
    // the options text, whatever its case.
    command.metadata = findNoCase(s_.rcOptions, "--metadata") != std::string::npos;
    if (command.metadata) {
        command.permissionWords = metadataPermissionWords(sourceKind_, targetKind_);
        MapperOptions mapper;
        mapper.program = state_.settings.programFolder + kMapperProgram;
        mapper.translationTable = EncodeBlanks(s_.translationTablePath);
        mapper.dataDebug = s_.rcDebug || s_.dataDebug;
        mapper.ttDebug = s_.ttDebug;
        mapper.skipIfOwner = s_.skipIfOwner;
        mapper.skipIfNoTranslation = s_.skipIfNoTranslation;
        mapper.logFile = EncodeBlanks(workFile(kMapperLogFile));
        mapper.userFolder = accountFolder_;
        command.mapperCommand = mapperCommand(mapper);
    }
    arguments_ = migratorArguments(command);

    std::remove(workFile(kMapperLogFile).c_str());
    if (!s_.sourceFolder.empty())
        RunnerLog(state_, "Source folder is %s, root name is %s", s_.sourceFolder.c_str(), s_.sourceRootName.c_str());
    // A log left at this path is removed first, so that what is found there afterwards comes from
    // this run.
    std::remove(logPath_.c_str());
    bool logOpened = false;
    int exitCode = 0;
    (void)RunFileMigrator(state_, arguments_, command.program, logPath_, logOpened, exitCode);

    FileMigratorCounts &c = state_.fileMigrator;
    (void)com_SetGlobal(kFilesTransferredSlot, c.FilesTransferred, "");
    RunnerLog(state_, "File migration is finished, total files transfered: %d, total KB transferred: %lld",
              c.FilesTransferred, static_cast<long long>(c.KBTransferred));
    for (const FolderTallyEntry &e : c.folders.entries())
        com_XMLRpt("Folder: %s{{%d,%d,%d,%d,%d}}", e.name.c_str(), e.copied, 0, e.upToDate, e.total, e.skipped);

    JobStatusRecord &r = state_.status.record;
    r.FolderText[0] = '\0';
    // The count has 64 bits and the record's field 32. A total above 2,147,483,647 KB is held at
    // that limit; a plain cast could turn it negative.
    r.TotalKB = static_cast<std::int32_t>(std::clamp<std::int64_t>(c.KBTransferred, INT32_MIN, INT32_MAX));
    r.ActionCode = kDriveRunEndedAction;
    r.CompletionCode = kDriveRunEndedCompletion;
    // Must be set before the rate below, which is in megabytes per hour: 2048 KB in 7200 seconds
    // gives 3600 / 7200 * 2048 / 1024 = 1.0.
    r.ElapsedSeconds = elapsedSeconds(state_);
    // A run within its first second has no rate yet (not an infinite one).
    r.DataRate = r.ElapsedSeconds > 0
                     ? 3600.0f / static_cast<float>(r.ElapsedSeconds) * static_cast<float>(r.TotalKB) / 1024.0f
                     : 0.0f;
    (void)WriteSlot(state_);
    (void)com_SetGlobal(kTotalKilobytesSlot, r.TotalKB, "");
}

// Moves the files on from the pass-through drive to the target user. The configuration is replaced
// at its old path, so the argument vector of phase one, with its mode, options and folders, serves
// unchanged. Both phases also share one log path, which is why the first log is set aside and
// joined again at the end.
void DriveRun::secondPhase() {
    if (state_.job.migrating.sharedDrives) {
        RunnerLog(state_, "Ended GGSSM for shared drives");
        return;
    }
    // The counter runs on through the job, so it is compared with its value at the start of this
    // run and not with zero: 40 before and 40 now means that nothing reached the pass-through
    // drive.
    if (state_.fileMigrator.FilesTransferred == filesBefore_) {
        RunnerLog(state_, "Ended phase one of GGSSM, however since no files were transferred, phase two will be "
                          "skipped");
        return;
    }
    RunnerLog(state_, "Ended phase one of GGSSM, waiting %d minutes for Google indexing to complete",
              s_.rcPauseMinutes);
    // Sleeps in steps of one minute and writes the status after each, so the elapsed time keeps
    // moving during a long pause. With 0 minutes the loop does nothing.
    for (int minute = 0; minute < s_.rcPauseMinutes; ++minute) {
        platform::clock().sleepMilliseconds(kMinuteMilliseconds);
        state_.status.record.ElapsedSeconds = elapsedSeconds(state_);
        (void)WriteSlot(state_);
    }
    RunnerLog(state_, "Finished pause, starting phase two of GGSSM");

    // Starts from an empty configuration; otherwise the sections of phase one would stay in front
    // of the new ones under the same names.
    config_ = MigratorConfig();
    addSecondPhaseSections(config_, target_.Misc, workFile(kTargetKeyFile), target_.Database);
    if (!writeConfig("config2.conf", "Phase two config file"))
        return;
    // Has to be copied before the removal below, as phase two logs to the same path.
    const std::string bothPhasesLog = state_.jobFolder + std::to_string(state_.settings.jobNumber) + "_rc2.log";
    (void)CopyFileBytes(state_, logPath_, bothPhasesLog);
    std::remove(logPath_.c_str());
    bool logOpened = false;
    int exitCode = 0;
    (void)RunFileMigrator(state_, arguments_, arguments_.front(), logPath_, logOpened, exitCode);
    RunnerLog(state_, "Finished phase two of GGSSM");

    // The job's log then holds both phases: the first, a line end, the second.
    std::FILE *both = std::fopen(bothPhasesLog.c_str(), "ab");
    if (both) {
        // Keeps the first line of the second log from running on from the last line of the first.
        std::fputc('\n', both);
        std::FILE *second = std::fopen(logPath_.c_str(), "rb");
        if (second) {
            char block[8192];
            for (std::size_t n; (n = std::fread(block, 1, sizeof block, second)) > 0;)
                std::fwrite(block, 1, n, both);
            std::fclose(second);
        }
        std::fclose(both);
    }
    // The joined text goes back under the job's usual log name, and the temporary "_rc2.log" is
    // removed.
    std::remove(logPath_.c_str());
    (void)CopyFileBytes(state_, bothPhasesLog, logPath_);
    std::remove(bothPhasesLog.c_str());
}

// Copies the mapper's ".fdm" files from the work folder into the run's log and deletes each one
// after reading. A file that cannot be opened is skipped and stays where it is.
void DriveRun::mapperMessages() {
    // Names are gathered before a file is opened or deleted, because removing entries while a
    // directory is being walked can upset the iteration. Sorting them gives a fixed order, which
    // the directory itself does not promise.
    std::vector<std::string> files;
    std::error_code error;
    for (fs::directory_iterator it(work_, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.' || !endsWithNoCase(name, ".fdm"))
            continue;
        // A separate error variable: a failed look at one entry must not set `error`, which would
        // end the whole loop.
        std::error_code kindError;
        if (it->is_regular_file(kindError))
            files.push_back(it->path().string());
    }
    if (files.empty()) {
        RunnerLog(state_, "QP Info: no fieldmapper log files found");
        return;
    }
    std::sort(files.begin(), files.end());
    for (const std::string &path : files) {
        std::FILE *file = std::fopen(path.c_str(), "rb");
        if (!file)
            continue;
        RunnerLog(state_, "mapper:");
        std::string line;
        auto flush = [&] {
            // Drops what stands before the first ": ", so "12:04 INFO: a: b" is logged as "a: b".
            // The colon in the time does not count, having no blank after it. A line without ": "
            // is logged whole.
            std::size_t colon = line.find(": ");
            const std::string text = colon == std::string::npos ? line : line.substr(colon + 2);
            RunnerLog(state_, "mapper: %s", text.c_str());
            line.clear();
        };
        for (int c; (c = std::getc(file)) != EOF;) {
            if (c == '\n') {
                // Files with Windows line ends would otherwise leave a carriage return at the end
                // of each logged line.
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                flush();
            } else {
                line += static_cast<char>(c);
                if (line.size() == kMaxMapperLine)
                    flush();
            }
        }
        // Logs a last line that has no line end.
        if (!line.empty())
            flush();
        std::fclose(file);
        std::remove(path.c_str());
    }
}

void DriveRun::finish() {
    // Comes before the early return, so the files go even when the run stopped at a check. The
    // globals and com_Terminate() below are reached only once an account name is known, which is
    // not yet so if a folder check or a key file failed.
    removeRunFiles();
    if (state_.settings.logonTestMode || accountName_.empty())
        return;
    (void)com_SetGlobal(kSourceTagSlot, 0, source_.tag.c_str());
    (void)com_SetGlobal(kTargetTagSlot, 0, target_.tag.c_str());
    (void)com_SetGlobal(kAccountNameSlot, 0, accountName_.c_str());
    (void)com_SetGlobal(kFileKilobytesSlot, static_cast<int>(state_.fileMigrator.KBTransferred), "");
    (void)com_Terminate();
}

void DriveRun::run() {
    // 1. Undo has nothing to take back on a drive.
    if (s_.undo) {
        RunnerLog(state_, "QP Info: unable to UNDO a files migration");
        return;
    }
    // 2-3. The sides, the folders inside them, a fresh status record.
    sourceName_ = displayName(SideSection::FilesFrom, source_.position);
    targetName_ = displayName(SideSection::FilesTo, target_.position);
    sourceKind_ = driveKindOf(source_.tag);
    targetKind_ = driveKindOf(target_.tag);
    // The defaults for cloud sides. For a local side its section method replaces them with the
    // full path.
    sourcePath_ = s_.sourceFolder;
    targetPath_ = s_.targetFolder;
    resetStatus(state_);
    filesBefore_ = state_.fileMigrator.FilesTransferred;

    // 4-5. A move on Google's side, the date filter.
    decideServerSideMove();
    takeDateFilter();
    // The regions from the switches are the starting values; CloudRegion() is then given them
    // together with the database text, before a OneDrive side reads them.
    sourceRegion_ = s_.rcM365Region;
    targetRegion_ = s_.rcM365Region2;

    // 6. A logon test looks at one side and ends.
    if (state_.settings.logonTestMode) {
        logonTest();
        removeRunFiles();
        return;
    }
    RunnerLog(state_, "Performing file migration from %s to %s", sourceName_.c_str(), targetName_.c_str());

    // 7-9. Regions, key files, the configuration.
    CloudRegion(source_.Database, sourceRegion_);
    CloudRegion(target_.Database, targetRegion_);
    // The folders go on the command line and are not among the fields that the section methods
    // check, so they are tested here.
    if (!checkTexts(sourceRole_, {{"source folder", s_.sourceFolder}}) ||
        !checkTexts(targetRole_, {{"target folder", s_.targetFolder}}))
        return finish();
    // From here on secrets may lie in the work folder, so each early return goes through finish().
    if (!writeKeyFiles())
        return finish();
    if (!sourceSection() || !targetSection())
        return finish();
    // Needs both sections to be done, because the source's section supplies the name it starts
    // from.
    decideAccountName();

    // 10-11. The account's folder name; the configuration and its copy.
    accountFolder_ = accountFolderName(sourceKind_ == DriveKind::OneDrive ? source_.UserId
                                       : sourceKind_ == DriveKind::Other  ? std::string()
                                                                          : source_.Database);
    // Written even when a sign-in has failed, so that a debug run still leaves its masked copy to
    // look at.
    if (!writeConfig("config.conf", "Config file"))
        return finish();

    // 12. Nothing runs after a failed check.
    if (failed_) {
        RunnerLog(state_, "Not starting file migration due to validation errors");
        return finish();
    }

    // 13-16. The run and its report; 17. the second phase of a move of
    // user drives; 18. the mapper's messages.
    const int failureBefore = state_.gFailed;
    // Cleared so that the test for phase two sees failures of this run alone. Afterwards an
    // earlier failure is put back if the run added none: 3 before and 0 now gives 3 again, whereas
    // a new code stays.
    state_.gFailed = 0;
    startAndReport();
    if (userDriveMove_ && state_.gFailed == 0)
        secondPhase();
    if (state_.gFailed == 0)
        state_.gFailed = failureBefore;
    // Called whether or not the run failed, so the mapper's messages reach the log in both cases.
    mapperMessages();
    finish();
}

} // namespace

void MigrateDriveFiles(RunnerState &state) {
    // Lives just for this call; its destructor removes the key and configuration files however
    // run() ends.
    DriveRun run(state);
    run.run();
}

} // namespace qp::runner
