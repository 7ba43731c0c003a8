// Opening and closing the mail-file store connector.
#include "connectors/qppop/session.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "base/ascii.h"
#include "base/database_text.h"
#include "base/text_buffer.h"
#include "base/text_lines.h"
#include "connectors/kit/switch_table.h"
#include "connectors/qppop/kerio_store.h"
#include "platform/clock.h"
#include "platform/directory_search.h"
#include "platform/folders.h"
#include "platform/timezone.h"
#include "qp/com_job.h"
#include "qp/com_log.h"
#include "qp/com_time.h"
#include "qp/com_utils.h"
#include "qp/message_record.h"
#include "qp/time_types.h"

namespace qp::qppop {

namespace {

// Sample text for the logon dialog. logonParameters puts it in the default database buffer, for
// AdrType 0 whatever the buffer held, otherwise only when it is empty.
constexpr const char *kKerioExamplePath = "c:\\program files\\kerio\\mailserver\\store\\mail\\servername\\username";

// Turns a null pointer into an empty string, so the logon code can compare and log the caller's
// texts without testing each pointer.
std::string textOf(const char *text) { return text ? std::string(text) : std::string(); }

// A null buffer is skipped, so callers may pass on whatever pointers they were given. The size
// does not travel with the pointer: each buffer handed in must have room for kLogonTextSize bytes.
void setText(char *buffer, std::string_view text) {
    if (buffer)
        (void)copyToBuffer(buffer, kLogonTextSize, text);
}

// Later code appends file names directly to such paths, so the slash must be there. An empty path
// becomes "/".
std::string withSlash(std::string path) {
    if (path.empty() || path.back() != '/')
        path += '/';
    return path;
}

// The per-user application-data folder, "/" at the end.
std::string applicationDataFolder() { return withSlash(platform::folders().homeFolder()); }

} // namespace

std::string localOffsetText(int bias) {
    int east = -bias;
    char text[16];
    // The sign comes from the hours, and ".2" pads both numbers to two digits: a bias of 300 gives
    // east -300, hours -5, minutes 0, so "-0500".
    std::snprintf(text, sizeof text, "%+.2d%.2d", east / 60, std::abs(bias) % 60);
    return text;
}

std::vector<std::string> readExclusionFile(const std::string &path) {
    std::vector<std::string> list;
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file) {
        com_Log("QP Warning: cannot open Pellan exclusion file");
        return list;
    }
    std::string line;
    // Reading goes on to the end of the file after the list is full, but further lines are
    // dropped. Empty lines are not filtered out here, unlike in the user list of writerLogon.
    while (readLinePiece(file, 251, line))
        if (list.size() < kMaxExclusions)
            list.push_back(line);
    std::fclose(file);
    return list;
}

namespace {

// A flag of the store's switches set to `Value`.
template <bool StoreSwitches::*Flag, bool Value = true>
void setStoreFlag(StoreState &state, std::string_view) {
    // The flag is a template argument, so each table row gets its own plain function with the
    // common handler signature. The switch's value text is ignored. With Value false the switch
    // turns its flag off, as /D253 and /D240 do.
    state.switches.*Flag = Value;
}

// Shares MessageExtension and the eml flag with /DE, and eml with /EML. Where a job gives several
// of these, the handler that runs last decides the shared fields.
void setMhs(StoreState &state, std::string_view) {
    state.switches.mhs = true;
    state.MessageExtension.clear();
    state.switches.eml = false;
}

// The flag is set even when the file cannot be opened; the exclusion list is then on but empty. A
// further /PELLAN replaces the list and does not add to it.
void setPellan(StoreState &state, std::string_view value) {
    state.switches.pellan = true;
    state.ExclusionList = readExclusionFile(std::string(value));
}

// A value that begins with "/" counts as no extension. The old extension and the eml flag are
// cleared in either case, so a bare /DE leaves both unset.
void setMessageExtension(StoreState &state, std::string_view value) {
    state.MessageExtension.clear();
    if (!value.empty() && value.front() != '/')
        state.MessageExtension = value;
    state.switches.eml = false;
}

void setCharset(StoreState &state, std::string_view given) {
    // As the engine reads it: a " GW" suffix is no part of the name.
    std::string value(given);
    // The cut is made at the first " GW" in any case of letters, and everything after it goes too:
    // "iso-8859-1 gw" is found at 10 and becomes "iso-8859-1".
    std::size_t groupWise = findNoCase(value, " GW");
    if (groupWise != std::string::npos)
        value.resize(groupWise);
    // Unlike /DE, an unusable value leaves the earlier charset in place.
    if (!value.empty() && value.front() != '/')
        state.DefaultCharset = value;
}

// A leading "/" is accepted here, unlike for /DE and /CHARSET, because an absolute path begins
// with one.
void setAttachmentDirectory(StoreState &state, std::string_view value) {
    if (!value.empty())
        state.AttachmentDirectory = withSlash(std::string(value));
}

// Underscores become blanks, so a name with blanks can be given as one word: "Old_Mail" gives "Old
// Mail". An empty value keeps the present name.
void setRootName(StoreState &state, std::string_view value) {
    if (!value.empty())
        state.RootName = value;
    for (char &c : state.RootName)
        if (c == '_')
            c = ' ';
}

// Each row pairs a switch with the handler that changes the state. Some names begin with another
// one, such as /DEBUG and /DEDUP with /DE, so look at how applySwitchTable matches names before
// adding or moving rows.
constexpr connector::SwitchRow<StoreState> kSwitchTable[] = {
    {"/D335", setStoreFlag<&StoreSwitches::d335>},
    {"/MSGDATE", setStoreFlag<&StoreSwitches::msgDate>},
    {"/UNIX", setStoreFlag<&StoreSwitches::unixLines>},
    {"/LOGUUID", setStoreFlag<&StoreSwitches::logUuid>},
    {"/UNDELETE", setStoreFlag<&StoreSwitches::undelete>},
    {"/D169", setStoreFlag<&StoreSwitches::d169>},
    {"/D188", setStoreFlag<&StoreSwitches::d188>},
    {"/UTF8", setStoreFlag<&StoreSwitches::utf8>},
    {"/CP850", setStoreFlag<&StoreSwitches::cp850>},
    {"/D253", setStoreFlag<&StoreSwitches::htmlMetaCharset, false>},
    {"/DEBUG", setStoreFlag<&StoreSwitches::debug>},
    {"/NDCI", setStoreFlag<&StoreSwitches::ndci>},
    {"/MIM", setStoreFlag<&StoreSwitches::mim>},
    {"/D22", setStoreFlag<&StoreSwitches::d22>},
    {"/D293", setStoreFlag<&StoreSwitches::d293>},
    {"/D204", setStoreFlag<&StoreSwitches::d204>},
    {"/OL", setStoreFlag<&StoreSwitches::ol>},
    {"/EML", setStoreFlag<&StoreSwitches::eml>},
    {"/IML", setStoreFlag<&StoreSwitches::iml>},
    {"/DEDUP", setStoreFlag<&StoreSwitches::dedup>},
    {"/CMS", setStoreFlag<&StoreSwitches::cms>},
    {"/EIH", setStoreFlag<&StoreSwitches::eih>},
    {"/D68", setStoreFlag<&StoreSwitches::d68>},
    {"/D74", setStoreFlag<&StoreSwitches::d74>},
    {"/D81", setStoreFlag<&StoreSwitches::d81>},
    {"/D110", setStoreFlag<&StoreSwitches::d110>},
    {"/D240", setStoreFlag<&StoreSwitches::writeTree, false>},
    {"/D86", setStoreFlag<&StoreSwitches::d86>},
    {"/LSUB", setStoreFlag<&StoreSwitches::lsub>},
    {"/D85", setStoreFlag<&StoreSwitches::d85>},
    {"/D119", setStoreFlag<&StoreSwitches::d119>},
    {"/D205", setStoreFlag<&StoreSwitches::d205>},
    {"/D218", setStoreFlag<&StoreSwitches::d218>},
    {"/MHS", setMhs},
    {"/PELLAN", setPellan},
    {"/DE", setMessageExtension},
    {"/CHARSET", setCharset},
    {"/ATTACHDIR", setAttachmentDirectory},
    {"/GN", setRootName},
};

} // namespace

// Resets nothing itself: defaults such as RootName must be in `state` before the call.
void readSwitches(StoreState &state, const std::vector<std::string> &tokens) {
    connector::applySwitchTable<StoreState>(kSwitchTable, state, tokens);
}

int probeLogon(StoreState &state, char *userId, char *password, char *database, char *misc, int adrType) {
    const platform::ZoneRules zone = platform::localZone();
    state.LocalBias = zone.bias;
    state.DstOffset = zone.daylightBias;
    // The standard bias and the daylight shift are stored separately above, while this sum is the
    // offset in force now. With -60 for both during daylight time it is -120, and the text becomes
    // "+0200".
    int bias = zone.bias;
    const FILETIME now = record::fileTime(platform::clock().nowTicks());
    if (com_DateIsDST(&now, nullptr))
        bias += zone.daylightBias;
    state.LocalOffsetText = localOffsetText(bias);
    // Set before the switches are read, so that /GN can replace it.
    state.RootName = "root";

    readSwitches(state, connector::jobParameterTokens());

    // Blanked for every AdrType, before the early return; realLogon takes no password.
    if (password)
        password[0] = '\0';
    if (adrType != 0)
        return LogonContinue;
    if (misc)
        misc[0] = '\0';
    // Defaults go only into empty buffers, so that texts the caller already filled in are kept.
    if (userId && userId[0] == '\0')
        setText(userId, "userid");
    if (database && database[0] == '\0')
        setText(database, applicationDataFolder());
    return LogonContinue;
}

namespace {

// Why message files cannot be written into `folder`, which could not be
// made or written: the file system's own reason where it gives one.
std::string folderFault(const std::string &folder) {
    std::error_code error;
    // Trying to create the folder again is how the reason is obtained: a folder that already
    // exists gives no error, so the later checks handle that case. The call may really create the
    // folder, although the logon still fails.
    std::filesystem::create_directories(folder, error);
    if (error)
        return error.message();
    if (!std::filesystem::is_directory(folder, error))
        return "it is not a folder";
    return "files cannot be created in it";
}

// The writer's side of a directory logon: the output folder, and under
// /D293 one folder per user of "pstusers.txt".
int writerLogon(StoreState &state) {
    // The result of com_mkdir is not looked at; the second validation decides whether the folder
    // can be used.
    if (!com_ValidateOutputDir(state.UserDirectory.c_str(), 1)) {
        com_mkdir(state.UserDirectory.c_str());
        if (!com_ValidateOutputDir(state.UserDirectory.c_str(), 1)) {
            com_Log("QP Error: cannot write message files into %s: %s", state.UserDirectory.c_str(),
                    folderFault(state.UserDirectory).c_str());
            return LogonBadDatabase;
        }
    }
    if (!state.switches.d293)
        return LogonOk;
    // UserDirectory already ends in "/", set by realLogon. Under /D293 a missing list fails the
    // logon, even though the output folder itself is usable.
    const std::string usersPath = state.UserDirectory + "pstusers.txt";
    std::FILE *users = std::fopen(usersPath.c_str(), "rb");
    if (!users) {
        com_Log("QP Warning: unable to open pst user file: %s", usersPath.c_str());
        return LogonBadDatabase;
    }
    const std::string csvPath = state.UserDirectory + "pstusers.csv";
    // Opened for appending, so rows of earlier runs stay and a repeated run adds its rows after
    // them. It is opened before any user is read, so a failure here leaves PstUserList unchanged.
    std::FILE *csv = std::fopen(csvPath.c_str(), "ab");
    if (!csv) {
        std::fclose(users);
        com_Log("QP Warning: unable to open %s", csvPath.c_str());
        return LogonBadDatabase;
    }
    std::string line;
    // The limit is tested before reading, so no line is taken and then dropped. Empty lines do not
    // count towards it.
    while (state.PstUserList.size() < kMaxPstUsers && readLinePiece(users, 251, line))
        if (!line.empty())
            state.PstUserList.push_back(line);
    std::fclose(users);
    com_Log("PST Users:");
    for (const std::string &user : state.PstUserList) {
        com_Log("    %s", user.c_str());
        // com_Remove_BadChars works in place on a NUL-ended buffer, hence the copy. The list, the
        // log and the first CSV column keep the name as given; only the folder name is cleaned.
        std::vector<char> cleaned(user.begin(), user.end());
        cleaned.push_back('\0');
        com_Remove_BadChars(cleaned.data());
        const std::string folder = state.UserDirectory + cleaned.data();
        com_mkdir(folder.c_str());
        std::fprintf(csv, "%s,%s\n", user.c_str(), folder.c_str());
    }
    std::fclose(csv);
    return LogonOk;
}

} // namespace

// The tag is tested first, so a Kerio logon ignores both `reader` and AdrType. The switches must
// already be in `state` from probeLogon, as this code reads msgDate, d335 and d293.
int realLogon(StoreState &state, char *userId, char *database, char *logonInfo, int reader, int adrType,
              const char *tag) {
    state.NotesBuffer.assign(kNotesBufferSize, '\0');
    com_Log("Running qppop.so, compile time %s", __DATE__ " " __TIME__);
    // Copied now because the caller's buffer is overwritten further down with the path in its
    // final form.
    const std::string db = textOf(database);

    if (textOf(tag) == "EMLK") {
        com_Log("Logon for Kerio Folders, db=%s", shownDatabaseText(db).c_str());
        if (state.switches.msgDate && !state.switches.d335)
            com_Log("QP Info: Message date filter is in use - note this may not work if you have copied your "
                    "messages to a new location!");
        // walkKerioStore receives only the state, so the root must be set first. KerioMode follows
        // only after a successful walk.
        state.KerioRoot = db;
        if (!walkKerioStore(state)) {
            com_Log("QP Error: user folder does not exist: %s", state.KerioRoot.c_str());
            return LogonBadDatabase;
        }
        state.KerioMode = true;
        return LogonOk;
    }
    if (adrType != 0)
        return LogonOk;

    com_Log("Logon for MBOX SMTP: DB=%s, UserId=%s", shownDatabaseText(db).c_str(), textOf(userId).c_str());
    if (logonInfo)
        logonInfo[0] = '\0';
    state.UserDirectory = withSlash(db);
    setText(database, state.UserDirectory);
    if (reader) {
        // A reader needs at least one entry: a folder that cannot be searched and one without a
        // match both fail the logon.
        auto entries = platform::searchDirectory(state.UserDirectory, "*.*");
        return entries.ok() && !entries->empty() ? LogonOk : LogonBadDatabase;
    }
    return writerLogon(state);
}

void logonParameters(int dataType, int adrType, const char *tag, char *userLabel, char *passwordLabel,
                     char *databaseLabel, char *miscLabel, char *checkLabel, char *defaultUser, char *defaultPassword,
                     char *defaultDatabase, char *defaultMisc, char *browseFilter, char *switchList) {
    // Only these texts are blanked for every case. The default user and misc texts are cleared for
    // AdrType 0 alone, and otherwise keep what the caller put there.
    for (char *text : {passwordLabel, miscLabel, checkLabel, defaultPassword, browseFilter, userLabel})
        setText(text, "");
    setText(switchList, dataType == 0 ? "/DE" : "");
    const bool kerio = textOf(tag) == "EMLK";
    if (adrType == 0) {
        setText(databaseLabel, kerio ? "Kerio User Dir:" : "User Directory:");
        setText(defaultUser, "");
        setText(defaultMisc, "");
        if (kerio)
            setText(defaultDatabase, kKerioExamplePath);
        else if (defaultDatabase && defaultDatabase[0] == '\0')
            setText(defaultDatabase, applicationDataFolder());
        setText(browseFilter, "D");
        return;
    }
    if (kerio) {
        setText(databaseLabel, "Kerio User Dir:");
        if (defaultDatabase && defaultDatabase[0] == '\0')
            setText(defaultDatabase, kKerioExamplePath);
        setText(browseFilter, "D,Vcard file (*.eml)|*.eml");
        return;
    }
    setText(databaseLabel, "");
}

// "/mail/exp32.exe" gives 1 and "/mail/" in `dir`; a bare "exp32.exe" gives 1 and an empty `dir`.
// A null path is read as an empty name and gives 0.
int testFile(const char *path, char *dir) {
    const std::string text = textOf(path);
    const std::size_t slash = text.rfind('/');
    const std::string name = slash == std::string::npos ? text : text.substr(slash + 1);
    if (!equalsNoCase(name, "EXP32.EXE"))
        return 0;
    if (dir)
        (void)copyToBuffer(dir, QP_PATH_BUFFER, slash == std::string::npos ? "" : text.substr(0, slash + 1));
    return 1;
}

// Switches, paths and KerioMode keep their values; only the lists and the buffer are emptied.
// clear() alone would keep the buffer's memory, so shrink_to_fit asks for its release.
void logoff(StoreState &state) {
    state.FolderList.clear();
    state.PstUserList.clear();
    state.ExclusionList.clear();
    state.NotesBuffer.clear();
    state.NotesBuffer.shrink_to_fit();
}

void applyParserSettings(const StoreState &state, toolkit::ToolkitSettings &settings) {
    const StoreSwitches &s = state.switches;
    settings.MessageSeparator = "From -";
    settings.RawMessageCopy = s.d81 ? 1 : 0;
    settings.RawCopyAddCR = s.unixLines;
    settings.KeepDeletedMessages = s.undelete;
    settings.LogSubjects = s.lsub;
    settings.RecipientExclusionList.on = s.pellan;
    settings.RecipientExclusionList.addresses = state.ExclusionList;
    settings.QpUmlautLatin1 = s.d188;
    settings.HtmlMetaCharset = s.htmlMetaCharset;
    settings.RecipientLimit = state.RecipientCap;
    settings.AttachmentFolder = state.AttachmentDirectory;
    // Utf16FileSeen, like CardsUtf8 below, is not set by any switch handler, so the result depends
    // on the state at the time of the call.
    settings.KeepTextOutsideParts = state.Utf16FileSeen;
    settings.SourceIsUtf8 = s.utf8 || state.CardsUtf8;
    settings.IcsInputCp850 = s.cp850;
    settings.LocalBias = state.LocalBias;
    settings.LocalDaylightBias = state.DstOffset;
    // The text made by probeLogon, with the daylight shift in force at that moment already
    // included; the two biases above are passed on separately.
    settings.ZoneText = state.LocalOffsetText;
    // The charset of messages that name none: /CHARSET's, else UTF-8 under
    // /UTF8 (raw UTF-8 header texts are read as UTF-8 in any case).
    settings.DefaultCharset = !state.DefaultCharset.empty() ? state.DefaultCharset : s.utf8 ? "utf-8" : "";
    // Options no switch of this connector turns on stay off.
    settings.SkipSpamMessages = false;
    settings.DropCalendarParts = false;
    settings.FindUuencodedText = false;
    settings.DropBrokenHtml = false;
}

} // namespace qp::qppop
