// The distinguished folders of the logon.
#include "connectors/ews/distinguished_folders.h"

#include <filesystem>
#include <fstream>

#include "base/ascii.h"
#include "base/text_buffer.h"
#include "qp/com_log.h"
#include "qp/com_utils.h"

namespace qp::ews {

namespace {

// Asks for a fixed set of distinguished folders and reads their display names from the stored
// answer. Request and answer are tied together by position alone: the name at index i is taken for
// entry i of kFolders. The names fill folder settings that are still empty and, with d264, a table
// pairing English names with the server's. The server's major version is read separately from a
// stored answer, and the debug copy helper serves other writers too.
constexpr std::size_t kNameLimit = 250;
constexpr std::size_t kLineLimit = 2000;

struct Distinguished {
    const char *id;
    const char *english;
};
// The order is shared by the request, the list of names and the index constants below. Moving or
// inserting an entry means adjusting kCalendar, kContacts and kTasks.
constexpr Distinguished kFolders[] = {
    {"inbox", "Inbox"},       {"drafts", "Drafts"},     {"deleteditems", "Trash"}, {"journal", "Journal"},
    {"notes", "Notes"},       {"outbox", "Outbox"},     {"sentitems", "Sent"},     {"junkemail", "Junk"},
    {"calendar", "Calendar"}, {"contacts", "Contacts"}, {"tasks", "Tasks"},
};
constexpr std::size_t kCalendar = 8, kContacts = 9, kTasks = 10;

bool readLine(std::istream &in, std::string &line) {
    if (!std::getline(in, line))
        return false;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    // What exceeds the limit is dropped; the next call starts at the next line, not at the cut-off
    // rest.
    if (line.size() > kLineLimit)
        line.resize(kLineLimit);
    return true;
}

} // namespace

std::string distinguishedFoldersBody() {
    std::string body = "<FolderShape>\n<t:BaseShape>Default</t:BaseShape>\n</FolderShape>\n<FolderIds>\n";
    for (const Distinguished &folder : kFolders)
        body += std::string("<t:DistinguishedFolderId Id=\"") + folder.id + "\"/>\n";
    body += "</FolderIds>\n";
    return body;
}

std::string debugFolder(const EwsState &state) {
    return state.logon.gLogDir + "debug/" + state.settings.gDebugSubfolder + "/";
}

// A failure to create the folder is not reported itself; the copy then fails and no line is
// logged, so debugging cannot stop the job.
void copyToDebugFolder(const EwsState &state, const std::string &file, const std::string &name, const char *lineStart) {
    std::error_code ignored;
    std::filesystem::create_directories(debugFolder(state), ignored);
    const std::string copy = debugFolder(state) + name;
    if (com_fcopy(file.c_str(), copy.c_str()) >= 0)
        com_Log("%s%s", lineStart, copy.c_str());
}

void ReadDistinguishedFolders(EwsState &state, const std::string &responseFile) {
    EwsSettings &s = state.settings;
    if (s.mailDebug)
        copyToDebugFolder(state, responseFile, "distinguished_folders.xml",
                          "debug: copied distinguished folder list to ");
    std::ifstream in(responseFile, std::ios::binary);
    std::vector<std::string> names;
    std::string line;
    while (names.size() < std::size(kFolders) && readLine(in, line)) {
        if (!startsWithNoCase(line, "<m:ResponseCode"))
            continue;
        std::string code;
        if (!readLine(in, code))
            break;
        // The placeholder is stored like a name so that a folder the server refused still takes up
        // its index.
        std::string name = "Not Found";
        if (code == "NoError") {
            while (readLine(in, line)) {
                // The tag must fill the line exactly; the name is read from the line after it and
                // cut to 250 bytes.
                if (line == "<t:DisplayName>") {
                    if (readLine(in, line))
                        name = cutUtf8(line, kNameLimit);
                    break;
                }
                // The next answer message: this one named no folder.
                if (startsWithNoCase(line, "<m:ResponseCode"))
                    break;
            }
        }
        names.push_back(name);
    }
    // A name that is already set wins over the server's. The placeholder and an index beyond a
    // short answer leave the setting empty.
    auto setIfEmpty = [&](std::string &target, std::size_t index) {
        if (target.empty() && index < names.size() && names[index] != "Not Found")
            target = names[index];
    };
    setIfEmpty(s.CalendarFolderName, kCalendar);
    setIfEmpty(s.ContactsFolderName, kContacts);
    setIfEmpty(s.TasksFolderName, kTasks);
    if (!s.d264)
        return;
    auto &table = state.logon.distinguishedFolders;
    for (std::size_t i = 0; i < names.size() && table.size() < kMaxDistinguishedFolders; ++i) {
        // Unlike the settings, the table gets a row for a folder not found, with the English name
        // on both sides.
        const std::string listed = names[i] == "Not Found" ? std::string(kFolders[i].english) : names[i];
        table.push_back({kFolders[i].english, listed});
        com_Log("debug: English folder name=%s, foreign folder name=%s", kFolders[i].english, listed.c_str());
    }
}

int serverMajorVersion(const std::string &responseFile) {
    std::ifstream in(responseFile, std::ios::binary);
    std::string line;
    while (readLine(in, line)) {
        const std::size_t major = line.find("MajorVersion");
        // Both words must stand on the same line. A line that has just one of them is passed over.
        if (line.find("ServerVersionInfo") == std::string::npos || major == std::string::npos)
            continue;
        const std::size_t quote = line.find('"', major);
        if (quote == std::string::npos)
            return 0;
        int version = 0;
        // Digits are read up to the first other character: MajorVersion="15" gives 1, then 15. The
        // bound stops after at most five significant digits, so a long run cannot overflow. No
        // digits, like no matching line, gives 0.
        for (std::size_t i = quote + 1; i < line.size() && line[i] >= '0' && line[i] <= '9' && version < 10000; ++i)
            version = version * 10 + (line[i] - '0');
        return version;
    }
    return 0;
}

} // namespace qp::ews
