// Finding the user's Thunderbird profile for the logon dialog's default:
// profiles.ini in "~/.thunderbird/" names the profiles, and the chosen
// profile's prefs.js names its local-folders directory. Nothing else uses
// it; jobs name their directories themselves.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qp::qpnet {

// Most characters of a profiles.ini line and of a prefs.js line; the rest
// of a longer line is passed over.
inline constexpr std::size_t kProfilesIniLineLimit = 254;
inline constexpr std::size_t kPrefsLineLimit = 1023;
// Where profiles.ini lies in the home folder.
inline constexpr std::string_view kProfilesIniName = ".thunderbird/profiles.ini";

// `GetDefaultNSDir`: the proposed profile directory into `rootDirectory`
// (the home folder, "/" at the end, when no profile is found) and the
// chosen profile's prefs.js path into `prefsPath` (empty when none). A
// missing prefs.js leaves `rootDirectory` as the caller had it (an empty
// one becomes the home folder) after its warning line. `debug` adds the
// "debug:" lines. Returns 1.
int GetDefaultNSDir(std::string &rootDirectory, std::string &prefsPath, bool debug = false);

// `ReadProfilesIni`: the prefs.js path of the profile that profiles.ini at
// `iniPath` chooses (empty when it names none): the first profile marked
// Default=1 that a blank line follows, else the last Path= of the file. 0
// when the file cannot be opened, else 1.
int ReadProfilesIni(const std::string &iniPath, std::string &prefsPath);

// `ParsePrefs`: the local-folders directory that the prefs.js file at
// `prefsPath` names, into `directory`: the first of the absolute
// directory, the profile-relative one and server1's directory that can be
// listed (empty when none). A file that cannot be opened logs "QP Warning:
// Cannot open prefs file <path>" and leaves `directory` unchanged.
void ParsePrefs(const std::string &prefsPath, std::string &directory);

// `ParseUserPref`: 1 when `line` begins with "user_pref(" and holds two
// quoted texts, the first the name and the second the value (no escapes
// are read); else 0.
int ParseUserPref(std::string_view line, std::string &name, std::string &value);

// `UnescapePrefPath`: every run of backslashes becomes one.
void UnescapePrefPath(std::string &text);

} // namespace qp::qpnet
