// Finding the user's Thunderbird profile for the logon dialog's default.
#include "connectors/qpnet/profile_discovery.h"

#include <cstdlib>
#include <fstream>

#include "base/ascii.h"
#include "base/text_lines.h"
#include "platform/directory_search.h"
#include "platform/folders.h"
#include "qp/com_log.h"

namespace qp::qpnet {

namespace {

constexpr std::string_view kPrefsFileName = "prefs.js";

// The number after a key: its leading decimal digits with a sign, 0 when
// there are none. Only zero or not matters to the callers.
long leadingNumber(std::string_view text) { return std::strtol(std::string(text).c_str(), nullptr, 10); }

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The folder part of a path, "/" at the end ("" when it has none).
std::string folderOf(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Whether a directory can be listed, as the dialog's proposal needs. An
// empty text lists the root folder.
bool listable(const std::string &directory) { return platform::searchDirectory(directory + "/", "*.*").ok(); }

// "<profile>/Mail/Local Folders" becomes "<profile>": the text up to its
// second-to-last "/". A text with fewer than two stays as it is.
std::string profileOfLocalFolders(const std::string &directory) {
    const std::size_t last = directory.rfind('/');
    if (last == std::string::npos || last == 0)
        return directory;
    const std::size_t before = directory.rfind('/', last - 1);
    return before == std::string::npos ? directory : directory.substr(0, before);
}

} // namespace

int ReadProfilesIni(const std::string &iniPath, std::string &prefsPath) {
    std::ifstream in(iniPath, std::ios::binary);
    if (!in)
        return 0;
    const std::size_t nameLength = std::string_view("profiles.ini").size();
    const std::string profilesFolder =
        iniPath.size() >= nameLength ? iniPath.substr(0, iniPath.size() - nameLength) : "";
    bool relative = true;
    bool isDefault = false;
    std::string profilePath;
    std::string line;
    while (readLine(in, line, kProfilesIniLineLimit)) {
        if (line.empty()) {
            if (!profilePath.empty() && isDefault)
                break;
            continue;
        }
        if (startsWith(line, "IsRelative="))
            relative = leadingNumber(std::string_view(line).substr(11)) != 0;
        else if (startsWith(line, "Default="))
            isDefault = leadingNumber(std::string_view(line).substr(8)) != 0;
        else if (startsWith(line, "Path="))
            profilePath =
                (relative ? profilesFolder : std::string()) + line.substr(5) + "/" + std::string(kPrefsFileName);
    }
    prefsPath = profilePath;
    return 1;
}

int ParseUserPref(std::string_view line, std::string &name, std::string &value) {
    if (!startsWith(line, "user_pref("))
        return 0;
    std::size_t quotes[4];
    std::size_t from = 0;
    for (std::size_t &quote : quotes) {
        quote = line.find('"', from);
        if (quote == std::string_view::npos)
            return 0;
        from = quote + 1;
    }
    name = line.substr(quotes[0] + 1, quotes[1] - quotes[0] - 1);
    value = line.substr(quotes[2] + 1, quotes[3] - quotes[2] - 1);
    return 1;
}

void UnescapePrefPath(std::string &text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\'))
            out.push_back(text[i]);
    text = out;
}

void ParsePrefs(const std::string &prefsPath, std::string &directory) {
    std::ifstream in(prefsPath, std::ios::binary);
    if (!in) {
        com_Log("QP Warning: Cannot open prefs file %s", prefsPath.c_str());
        return;
    }
    std::string serverKey = "server2";
    std::string absolute, relative, fallback;
    std::string line, name, value;
    while (readLine(in, line, kPrefsLineLimit)) {
        if (!ParseUserPref(line, name, value))
            continue;
        const std::string server = "mail.server." + serverKey + ".directory";
        if (equalsNoCase(name, "mail.accountmanager.localfoldersserver")) {
            serverKey = value;
            continue;
        }
        UnescapePrefPath(value);
        if (equalsNoCase(name, server))
            absolute = value;
        if (equalsNoCase(name, server + "-rel"))
            relative = value;
        if (equalsNoCase(name, "mail.server.server1.directory"))
            fallback = value;
    }

    // "[ProfD]Mail/Local Folders": the text after the bracket is relative to
    // the folder of prefs.js.
    std::string resolvedRelative;
    const std::size_t bracket = relative.find(']');
    if (bracket != std::string::npos)
        resolvedRelative = folderOf(prefsPath) + relative.substr(bracket + 1);

    // An empty absolute directory lists the root folder and is taken: the
    // proposal then falls back to the home folder.
    if (listable(absolute))
        directory = absolute;
    else if (!resolvedRelative.empty() && listable(resolvedRelative))
        directory = resolvedRelative;
    else if (listable(fallback))
        directory = fallback;
    else
        directory.clear();
}

int GetDefaultNSDir(std::string &rootDirectory, std::string &prefsPath, bool debug) {
    if (debug)
        com_Log("debug: at GetDefaultNSDir");
    prefsPath.clear();
    const std::string base = platform::withTrailingSlash(platform::folders().homeFolder());
    const std::string iniPath = base + std::string(kProfilesIniName);
    if (debug)
        com_Log("debug: ProfileName=%s", iniPath.c_str());
    std::string found;
    const int scanned = ReadProfilesIni(iniPath, found);
    if (debug)
        com_Log("debug: return from scan=%d, PrefsPath=%s", scanned, found.c_str());
    if (scanned == 0) {
        rootDirectory = base;
        return 1;
    }
    prefsPath = found;
    ParsePrefs(prefsPath, rootDirectory);
    if (debug)
        com_Log("debug: after parseprefs, NSRootDir=%s", rootDirectory.c_str());
    if (!rootDirectory.empty())
        rootDirectory = profileOfLocalFolders(rootDirectory);
    if (rootDirectory.empty())
        rootDirectory = base;
    return 1;
}

} // namespace qp::qpnet
