// Opening and closing the mail-file store connector.
#include "connectors/qppop/session.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "connectors/qppop/kerio_store.h"
#include "platform/ascii.h"
#include "platform/clock.h"
#include "platform/directory_search.h"
#include "platform/folders.h"
#include "platform/text_buffer.h"
#include "platform/timezone.h"
#include "qp/com_job.h"
#include "qp/com_log.h"
#include "qp/com_time.h"
#include "qp/com_utils.h"
#include "qp/message_record.h"
#include "qp/time_types.h"

namespace qp::qppop {

namespace {

constexpr const char *kKerioExamplePath = "c:\\program files\\kerio\\mailserver\\store\\mail\\servername\\username";

std::string textOf(const char *text) { return text ? std::string(text) : std::string(); }

void setText(char *buffer, std::string_view text) {
    if (buffer)
        (void)copyToBuffer(buffer, kLogonTextSize, text);
}

std::string withSlash(std::string path) {
    if (path.empty() || path.back() != '/')
        path += '/';
    return path;
}

// The per-user application-data folder, "/" at the end.
std::string applicationDataFolder() { return withSlash(platform::folders().homeFolder()); }

// A line of a text file without its line end; false at the end of the file.
// Lines longer than `limit` characters are read in pieces, as fgets does.
bool readLine(std::FILE *file, std::size_t limit, std::string &line) {
    std::vector<char> buffer(limit + 2);
    if (!std::fgets(buffer.data(), static_cast<int>(buffer.size()), file))
        return false;
    line.assign(buffer.data());
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    return true;
}

} // namespace

std::string localOffsetText(int bias) {
    int east = -bias;
    char text[16];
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
    while (readLine(file, 250, line))
        if (list.size() < kMaxExclusions)
            list.push_back(line);
    std::fclose(file);
    return list;
}

void readSwitches(StoreState &state, const std::vector<std::string> &tokens) {
    StoreSwitches &s = state.switches;
    auto next = [&](std::size_t i) { return i + 1 < tokens.size() ? tokens[i + 1] : std::string(); };
    struct Flag {
        const char *name;
        bool StoreSwitches::*flag;
        bool value;
    };
    static const Flag kFlags[] = {
        {"/D335", &StoreSwitches::D335, true},         {"/MSGDATE", &StoreSwitches::MSGDATE, true},
        {"/UNIX", &StoreSwitches::UNIX, true},         {"/LOGUUID", &StoreSwitches::LOGUUID, true},
        {"/UNDELETE", &StoreSwitches::UNDELETE, true}, {"/D169", &StoreSwitches::D169, true},
        {"/D188", &StoreSwitches::D188, true},         {"/UTF8", &StoreSwitches::UTF8, true},
        {"/CP850", &StoreSwitches::CP850, true},       {"/D253", &StoreSwitches::HtmlMetaCharset, false},
        {"/DEBUG", &StoreSwitches::DEBUG, true},       {"/NDCI", &StoreSwitches::NDCI, true},
        {"/MIM", &StoreSwitches::MIM, true},           {"/D22", &StoreSwitches::D22, true},
        {"/D293", &StoreSwitches::D293, true},         {"/D204", &StoreSwitches::D204, true},
        {"/OL", &StoreSwitches::OL, true},             {"/EML", &StoreSwitches::EML, true},
        {"/IML", &StoreSwitches::IML, true},           {"/DEDUP", &StoreSwitches::DEDUP, true},
        {"/CMS", &StoreSwitches::CMS, true},           {"/EIH", &StoreSwitches::EIH, true},
        {"/D68", &StoreSwitches::D68, true},           {"/D74", &StoreSwitches::D74, true},
        {"/D81", &StoreSwitches::D81, true},           {"/D110", &StoreSwitches::D110, true},
        {"/D240", &StoreSwitches::WriteTree, false},   {"/D86", &StoreSwitches::D86, true},
        {"/LSUB", &StoreSwitches::LSUB, true},         {"/D85", &StoreSwitches::D85, true},
        {"/D119", &StoreSwitches::D119, true},         {"/D205", &StoreSwitches::D205, true},
        {"/D218", &StoreSwitches::D218, true},
    };
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const std::string &token = tokens[i];
        bool known = false;
        for (const Flag &f : kFlags)
            if (token == f.name) {
                s.*(f.flag) = f.value;
                known = true;
            }
        if (known)
            continue;
        if (token == "/MHS") {
            s.MHS = true;
            state.MessageExtension.clear();
            s.EML = false;
        } else if (token == "/PELLAN") {
            s.PELLAN = true;
            state.ExclusionList = readExclusionFile(next(i));
        } else if (token == "/DE") {
            state.MessageExtension.clear();
            std::string value = next(i);
            if (!value.empty() && value.front() != '/')
                state.MessageExtension = value;
            s.EML = false;
        } else if (token == "/CHARSET") {
            // As the engine reads it: a " GW" suffix is no part of the name.
            std::string value = next(i);
            std::size_t groupWise = findNoCase(value, " GW");
            if (groupWise != std::string::npos)
                value.resize(groupWise);
            if (!value.empty() && value.front() != '/')
                state.DefaultCharset = value;
        } else if (token == "/ATTACHDIR") {
            std::string value = next(i);
            if (!value.empty())
                state.AttachmentDirectory = withSlash(value);
        } else if (token == "/GN") {
            std::string value = next(i);
            if (!value.empty())
                state.RootName = value;
            for (char &c : state.RootName)
                if (c == '_')
                    c = ' ';
        }
    }
}

int probeLogon(StoreState &state, char *userId, char *password, char *database, char *misc, int adrType) {
    const platform::ZoneRules zone = platform::localZone();
    state.LocalBias = zone.bias;
    state.DstOffset = zone.daylightBias;
    int bias = zone.bias;
    const FILETIME now = record::fileTime(platform::clock().nowTicks());
    if (com_DateIsDST(&now, nullptr))
        bias += zone.daylightBias;
    state.LocalOffsetText = localOffsetText(bias);
    state.RootName = "root";

    std::vector<std::string> tokens;
    char token[1024];
    for (int i = 0; com_GetParm(i, token); ++i)
        tokens.emplace_back(token);
    readSwitches(state, tokens);

    if (password)
        password[0] = '\0';
    if (adrType != 0)
        return LogonContinue;
    if (misc)
        misc[0] = '\0';
    if (userId && userId[0] == '\0')
        setText(userId, "userid");
    if (database && database[0] == '\0')
        setText(database, applicationDataFolder());
    return LogonContinue;
}

namespace {

// The writer's side of a directory logon: the output folder, and under
// /D293 one folder per user of "pstusers.txt".
int writerLogon(StoreState &state) {
    if (!com_ValidateOutputDir(state.UserDirectory.c_str(), 1)) {
        com_mkdir(state.UserDirectory.c_str());
        if (!com_ValidateOutputDir(state.UserDirectory.c_str(), 1))
            return LogonBadDatabase;
    }
    if (!state.switches.D293)
        return LogonOk;
    const std::string usersPath = state.UserDirectory + "pstusers.txt";
    std::FILE *users = std::fopen(usersPath.c_str(), "rb");
    if (!users) {
        com_Log("QP Warning: unable to open pst user file: %s", usersPath.c_str());
        return LogonBadDatabase;
    }
    const std::string csvPath = state.UserDirectory + "pstusers.csv";
    std::FILE *csv = std::fopen(csvPath.c_str(), "ab");
    if (!csv) {
        std::fclose(users);
        com_Log("QP Warning: unable to open %s", csvPath.c_str());
        return LogonBadDatabase;
    }
    std::string line;
    while (state.PstUserList.size() < kMaxPstUsers && readLine(users, 250, line))
        if (!line.empty())
            state.PstUserList.push_back(line);
    std::fclose(users);
    com_Log("PST Users:");
    for (const std::string &user : state.PstUserList) {
        com_Log("    %s", user.c_str());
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

int realLogon(StoreState &state, char *userId, char *database, char *logonInfo, int reader, int adrType,
              const char *tag) {
    state.NotesBuffer.reserve(kNotesBufferSize);
    com_Log("Running qppop.so, compile time %s", __DATE__ " " __TIME__);
    const std::string db = textOf(database);

    if (state.switches.MHS && reader) {
        // MHS message files need their own reader, which this build does not have yet.
        com_Log("QP Error: MHS message files (/MHS) cannot be read by this build of qppop");
        return LogonBadDatabase;
    }
    if (textOf(tag) == "EMLK") {
        com_Log("Logon for Kerio Folders, db=%s", db.c_str());
        if (state.switches.MSGDATE && !state.switches.D335)
            com_Log("QP Info: Message date filter is in use - note this may not work if you have copied your "
                    "messages to a new location!");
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

    com_Log("Logon for MBOX SMTP: DB=%s, UserId=%s", db.c_str(), textOf(userId).c_str());
    if (logonInfo)
        logonInfo[0] = '\0';
    state.UserDirectory = withSlash(db);
    setText(database, state.UserDirectory);
    if (reader) {
        auto entries = platform::searchDirectory(state.UserDirectory, "*.*");
        return entries.ok() && !entries->empty() ? LogonOk : LogonBadDatabase;
    }
    return writerLogon(state);
}

void logonParameters(int dataType, int adrType, const char *tag, char *userLabel, char *passwordLabel,
                     char *databaseLabel, char *miscLabel, char *checkLabel, char *defaultUser,
                     char *defaultPassword, char *defaultDatabase, char *defaultMisc, char *browseFilter,
                     char *switchList) {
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
    settings.RawMessageCopy = s.D81 ? 1 : 0;
    settings.RawCopyAddCR = s.UNIX;
    settings.KeepDeletedMessages = s.UNDELETE;
    settings.LogSubjects = s.LSUB;
    settings.RecipientExclusionList.on = s.PELLAN;
    settings.RecipientExclusionList.addresses = state.ExclusionList;
    settings.QpUmlautLatin1 = s.D188;
    settings.HtmlMetaCharset = s.HtmlMetaCharset;
    settings.RecipientLimit = state.RecipientCap;
    settings.AttachmentFolder = state.AttachmentDirectory;
    settings.KeepTextOutsideParts = state.Utf16FileSeen;
    settings.SourceIsUtf8 = s.UTF8;
    settings.IcsInputCp850 = s.CP850;
    settings.LocalBias = state.LocalBias;
    settings.LocalDaylightBias = state.DstOffset;
    settings.ZoneText = state.LocalOffsetText;
    // The charset of messages that name none: /CHARSET's, else UTF-8 under
    // /UTF8 (raw UTF-8 header texts are read as UTF-8 in any case).
    settings.DefaultCharset = !state.DefaultCharset.empty() ? state.DefaultCharset : s.UTF8 ? "utf-8" : "";
    // Options no switch of this connector turns on stay off.
    settings.SkipSpamMessages = false;
    settings.DropCalendarParts = false;
    settings.FindUuencodedText = false;
    settings.DropBrokenHtml = false;
}

} // namespace qp::qppop
