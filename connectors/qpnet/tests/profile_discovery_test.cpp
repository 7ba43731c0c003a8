// Finding the logon dialog's default profile from profiles.ini and prefs.js
// files that each case writes into a home folder of its own.
#include "connectors/qpnet/profile_discovery.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::qpnet {
namespace {

namespace fs = std::filesystem;

// In every text of a case, "~" stands for the home folder (with its "/").
std::string atHome(std::string text, const std::string &home) {
    // The next search starts behind the text just put in, so a "~" in the home path itself is not
    // replaced again. With home "/t/h/", "~a~b" becomes "/t/h/a/t/h/b".
    for (std::size_t at = text.find('~'); at != std::string::npos; at = text.find('~', at + home.size()))
        text.replace(at, 1, home);
    return text;
}

// The keys of `files` are put behind the home path as they are. The file texts, `root`,
// `prefsPath` and `warning` go through atHome(), because the home folder is known only once the
// case runs.
struct DiscoveryCase {
    const char *name;
    // Files to write (path below the home folder -> text); a path that ends
    // in "/" is a folder to make.
    std::map<std::string, std::string> files;
    const char *root;      // the proposed directory
    const char *prefsPath; // the chosen prefs.js
    const char *warning;   // a "QP Warning:" line expected, or ""
};

// GoogleTest prints a parameter with this operator when there is one; without it, a failing case
// would be shown as the raw bytes of the struct.
std::ostream &operator<<(std::ostream &out, const DiscoveryCase &c) { return out << c.name; }

class ProfileDiscovery : public ::testing::TestWithParam<DiscoveryCase> {};

// HOME is set and all files are written before the one call under test. The two results and the
// log are then compared with the case, each expected text expanded for this run's home folder.
TEST_P(ProfileDiscovery, ProposesTheProfile) {
    const DiscoveryCase &c = GetParam();
    test::EngineJob job;
    test::TempDir home;
    test::ScopedEnv homeEnv("HOME", home.path());
    // The map hands out paths in sorted order, not in the order the case lists them:
    // ".../Mail/Local Folders/" comes before ".../prefs.js". Each entry makes the folders it
    // needs, so the order does not matter.
    for (const auto &[path, text] : c.files) {
        const std::string full = home.path() + path;
        if (full.back() == '/') {
            fs::create_directories(full);
            continue;
        }
        // create_directories accepts folders that are already there, so several files can share a
        // parent.
        fs::create_directories(fs::path(full).parent_path());
        test::writeFile(full, atHome(text, home.path()));
    }
    // `prefsPath` starts with a stale text, so a case that expects "" (NoProfilesIni) passes only
    // if the call really clears it.
    std::string root, prefsPath = "left over";
    // The answer is 1 in every case, also without a profile or with a missing prefs.js, so it says
    // nothing about whether a profile was found.
    EXPECT_EQ(GetDefaultNSDir(root, prefsPath), 1);
    // The home folder comes back with its trailing "/", because "~" stands for it with the slash,
    // while a proposed profile folder has none.
    EXPECT_EQ(root, atHome(c.root, home.path()));
    EXPECT_EQ(prefsPath, atHome(c.prefsPath, home.path()));
    // With an expected warning only its presence is checked. Without one, no log line may hold "QP
    // Warning" at all.
    if (*c.warning)
        EXPECT_TRUE(job.logHas(atHome(c.warning, home.path())));
    else
        for (const std::string &line : job.logLines())
            EXPECT_EQ(line.find("QP Warning"), std::string::npos) << line;
}

// This must stay above kDiscoveryCases: both are built at run time, in the order of their
// definitions, and the cases copy this string.
const std::string kIni = ".thunderbird/profiles.ini";

// `directory` is put between the quotes unchanged. A case that wants a backslash in the path must
// therefore pass it doubled, as a prefs.js file has it.
std::string localFoldersPref(const std::string &server, const std::string &directory) {
    return "user_pref(\"mail.server." + server + ".directory\", \"" + directory + "\");\n";
}

// The proposal is the listed directory less its last two parts:
// "~.thunderbird/p/Mail/pop.example.org" gives "~.thunderbird/p". When no directory can be listed
// it is the home folder, though the path of prefs.js is still reported. In
// RestOfALongLineIsPassedOver "Name=" and 249 letters make exactly 254 characters, so
// "Path=evil.p" is the part beyond the limit; taken as a line, it would replace "good.p".
const DiscoveryCase kDiscoveryCases[] = {
    {"NoProfilesIni", {}, "~", "", ""},
    {"SecondProfileMarkedDefault",
     {{kIni, "[Profile0]\nName=old\nIsRelative=1\nPath=old.p\n\n[Profile1]\nName=new\nIsRelative=1\nPath=new.p\n"
             "Default=1\n\n[General]\nStartWithLastProfile=1\n"},
      {".thunderbird/old.p/prefs.js", localFoldersPref("server2", "~.thunderbird/old.p/Mail/Local Folders")},
      {".thunderbird/old.p/Mail/Local Folders/", ""},
      {".thunderbird/new.p/prefs.js", localFoldersPref("server2", "~.thunderbird/new.p/Mail/Local Folders")},
      {".thunderbird/new.p/Mail/Local Folders/", ""}},
     "~.thunderbird/new.p",
     "~.thunderbird/new.p/prefs.js",
     ""},
    {"DefaultWithoutBlankLineTakesTheLastPath",
     {{kIni, "[Profile0]\nPath=a.p\nDefault=1\n[Profile1]\nPath=b.p\n"},
      {".thunderbird/b.p/prefs.js", localFoldersPref("server2", "~.thunderbird/b.p/Mail/Local Folders")},
      {".thunderbird/b.p/Mail/Local Folders/", ""}},
     "~.thunderbird/b.p",
     "~.thunderbird/b.p/prefs.js",
     ""},
    {"RelativePathWithSlashes",
     {{kIni, "[Profile0]\nIsRelative=1\nPath=Profiles/ab.default\n"},
      {".thunderbird/Profiles/ab.default/prefs.js",
       localFoldersPref("server2", "~.thunderbird/Profiles/ab.default/Mail/Local Folders")},
      {".thunderbird/Profiles/ab.default/Mail/Local Folders/", ""}},
     "~.thunderbird/Profiles/ab.default",
     "~.thunderbird/Profiles/ab.default/prefs.js",
     ""},
    {"AbsolutePath",
     {{kIni, "[Profile0]\nIsRelative=0\nPath=~elsewhere/p\n"},
      {"elsewhere/p/prefs.js", localFoldersPref("server2", "~elsewhere/p/Mail/Local Folders")},
      {"elsewhere/p/Mail/Local Folders/", ""}},
     "~elsewhere/p",
     "~elsewhere/p/prefs.js",
     ""},
    {"LocalFoldersOnServer3",
     {{kIni, "[Profile0]\nPath=p\n"},
      {".thunderbird/p/prefs.js", "user_pref(\"mail.accountmanager.localfoldersserver\", \"server3\");\n" +
                                      localFoldersPref("server2", "~imap/server2") +
                                      localFoldersPref("server3", "~.thunderbird/p/Mail/Local Folders")},
      {"imap/server2/", ""},
      {".thunderbird/p/Mail/Local Folders/", ""}},
     "~.thunderbird/p",
     "~.thunderbird/p/prefs.js",
     ""},
    {"DoubledBackslashesBecomeOne",
     {{kIni, "[Profile0]\nPath=p\n"},
      {".thunderbird/p/prefs.js", localFoldersPref("server2", "~we\\\\ird/Mail/Local Folders")},
      {"we\\ird/Mail/Local Folders/", ""}},
     "~we\\ird",
     "~.thunderbird/p/prefs.js",
     ""},
    {"RelativeDirectoryWhenTheAbsoluteIsGone",
     {{kIni, "[Profile0]\nPath=p\n"},
      {".thunderbird/p/prefs.js",
       localFoldersPref("server2", "/nonexistent/Mail/Local Folders") +
           "user_pref(\"mail.server.server2.directory-rel\", \"[ProfD]Mail/Local Folders\");\n"},
      {".thunderbird/p/Mail/Local Folders/", ""}},
     "~.thunderbird/p",
     "~.thunderbird/p/prefs.js",
     ""},
    // Without an absolute directory the empty text is taken (it lists the
    // root folder), and the proposal is the home folder.
    {"RelativeDirectoryAloneGivesHome",
     {{kIni, "[Profile0]\nPath=p\n"},
      {".thunderbird/p/prefs.js", "user_pref(\"mail.server.server2.directory-rel\", \"[ProfD]Mail/Local Folders\");\n"},
      {".thunderbird/p/Mail/Local Folders/", ""}},
     "~",
     "~.thunderbird/p/prefs.js",
     ""},
    {"Server1Fallback",
     {{kIni, "[Profile0]\nPath=p\n"},
      {".thunderbird/p/prefs.js", localFoldersPref("server2", "/nonexistent/a/b") +
                                      localFoldersPref("server1", "~.thunderbird/p/Mail/pop.example.org")},
      {".thunderbird/p/Mail/pop.example.org/", ""}},
     "~.thunderbird/p",
     "~.thunderbird/p/prefs.js",
     ""},
    {"NothingListable",
     {{kIni, "[Profile0]\nPath=p\n"}, {".thunderbird/p/prefs.js", localFoldersPref("server2", "/nonexistent/a/b")}},
     "~",
     "~.thunderbird/p/prefs.js",
     ""},
    {"CarriageReturnLineFeeds",
     {{kIni, "[Profile0]\r\nName=a\r\nIsRelative=1\r\nPath=a.p\r\nDefault=1\r\n\r\n[Profile1]\r\nPath=b.p\r\n"},
      {".thunderbird/a.p/prefs.js", "# Mozilla User Preferences\r\n\r\nuser_pref(\"mail.server.server2.directory\", "
                                    "\"~.thunderbird/a.p/Mail/Local Folders\");\r\n"},
      {".thunderbird/a.p/Mail/Local Folders/", ""}},
     "~.thunderbird/a.p",
     "~.thunderbird/a.p/prefs.js",
     ""},
    {"MissingPrefsFile",
     {{kIni, "[Profile0]\nPath=gone.p\n"}},
     "~",
     "~.thunderbird/gone.p/prefs.js",
     "QP Warning: Cannot open prefs file ~.thunderbird/gone.p/prefs.js"},
    // A line is read up to 254 characters; the rest of a longer one is not
    // taken for a line of its own.
    {"RestOfALongLineIsPassedOver",
     {{kIni, "[Profile0]\nPath=good.p\nName=" + std::string(249, 'x') + "Path=evil.p\n"},
      {".thunderbird/good.p/prefs.js", localFoldersPref("server2", "~.thunderbird/good.p/Mail/Local Folders")},
      {".thunderbird/good.p/Mail/Local Folders/", ""}},
     "~.thunderbird/good.p",
     "~.thunderbird/good.p/prefs.js",
     ""},
};

// The case names become part of the test names, so each must be unique and made of letters and
// digits only.
INSTANTIATE_TEST_SUITE_P(Qpnet, ProfileDiscovery, ::testing::ValuesIn(kDiscoveryCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The ini file has a "Path" line without any section header, and it still gives a profile: the
// scan answers 1. No prefs.js is written, so the last message also shows that the steps go on
// after the file could not be opened.
TEST(ProfileDiscoveryDebug, LogsEachStep) {
    test::EngineJob job;
    test::TempDir home;
    test::ScopedEnv homeEnv("HOME", home.path());
    fs::create_directories(home.path() + ".thunderbird");
    test::writeFile(home.path() + ".thunderbird/profiles.ini", "Path=p\n");
    std::string root, prefsPath;
    (void)GetDefaultNSDir(root, prefsPath, true);
    // home.path() ends in "/", so the names are joined without one.
    const std::string ini = home.path() + ".thunderbird/profiles.ini";
    EXPECT_TRUE(job.logHas("debug: at GetDefaultNSDir"));
    EXPECT_TRUE(job.logHas("debug: ProfileName=" + ini));
    EXPECT_TRUE(job.logHas("debug: return from scan=1, PrefsPath=" + home.path() + ".thunderbird/p/prefs.js"));
    EXPECT_TRUE(job.logHas("debug: after parseprefs, NSRootDir="));
}

// The directory is passed in and out. A caller that sets a fallback before the call keeps it when
// the file cannot be opened, and learns of the failure from the log alone.
TEST(PrefsFile, UnreadableFileLeavesTheDirectory) {
    test::EngineJob job;
    std::string directory = "/kept";
    ParsePrefs("/nonexistent/prefs.js", directory);
    EXPECT_EQ(directory, "/kept");
    EXPECT_TRUE(job.logHas("QP Warning: Cannot open prefs file /nonexistent/prefs.js"));
}

TEST(PrefsFile, UserPrefLines) {
    struct Case {
        const char *line;
        int result;
        const char *name, *value;
    };
    // The match is exact in case and starts at the first character, so a leading blank is refused;
    // the blank after the comma may be missing. Only quoted values count, which is why the port
    // 110 gives 0. Backslashes come back still doubled, since reducing them is left to
    // UnescapePrefPath().
    const Case cases[] = {
        {"user_pref(\"mail.server.server2.directory\", \"/home/ann/Mail\");", 1, "mail.server.server2.directory",
         "/home/ann/Mail"},
        {"user_pref(\"a\",\"\");", 1, "a", ""},
        {"user_pref(\"a\", \"C:\\\\Users\\\\ann\");", 1, "a", "C:\\\\Users\\\\ann"},
        {"user_pref(\"mail.server.server2.port\", 110);", 0, "", ""},
        {"user_pref(\"a\", \"unterminated);", 0, "", ""},
        {"pref(\"a\", \"b\");", 0, "", ""},
        {" user_pref(\"a\", \"b\");", 0, "", ""},
        {"USER_PREF(\"a\", \"b\");", 0, "", ""},
        {"", 0, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        // Both start empty, so a refused line must leave nothing behind, not even the name "a"
        // that could be read before the unterminated value.
        std::string name, value;
        EXPECT_EQ(ParseUserPref(c.line, name, value), c.result);
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(value, c.value);
    }
}

// A whole run becomes one backslash, not half as many: the four in the second case give one, where
// plain unescaping would give two. A single backslash stays, so a second call changes nothing.
TEST(PrefsFile, RunsOfBackslashesBecomeOne) {
    const std::pair<const char *, const char *> cases[] = {
        {"C:\\\\Users\\\\ann", "C:\\Users\\ann"}, {"a\\\\\\\\b", "a\\b"}, {"a\\b", "a\\b"}, {"\\\\", "\\"}, {"", ""}};
    for (const auto &[in, out] : cases) {
        std::string text = in;
        UnescapePrefPath(text);
        EXPECT_EQ(text, out) << in;
    }
}

} // namespace
} // namespace qp::qpnet
