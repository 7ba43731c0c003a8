// The pieces of a drive migration that decide texts: credentials, clouds,
// option words, the mapper's paths and folder names, the date filter, and
// the configuration sections and argument vectors the file-sync program
// gets (golden texts).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runner/drive_config.h"
#include "runner/drive_settings.h"
#include "tests/support/utc_times.h"

namespace qp::runner {
namespace {

using Words = std::vector<std::string>;

// The result is 1 only when all three parts hold text; a missing or empty part gives 0. The parts
// that were found are still handed back, so callers must test the result rather than the strings.
TEST(DriveSettings, SplitClientCredentials) {
    struct Case {
        const char *name, *text;
        int result;
        const char *tenant, *clientId, *secret;
    };
    // A bar anywhere makes the bar the separator, and slashes then belong to the parts:
    // "ten/ant|id|sec" yields tenant "ten/ant". Slashes split only when the text has no bar, as in
    // "contoso.example/app-id/secret". Without either mark the whole text lands in the tenant.
    const Case cases[] = {
        {"bars", "contoso.example|app-id|s3cr/et", 1, "contoso.example", "app-id", "s3cr/et"},
        {"slashes", "contoso.example/app-id/secret", 1, "contoso.example", "app-id", "secret"},
        {"barAfterSlash", "ten/ant|id|sec", 1, "ten/ant", "id", "sec"},
        {"twoParts", "contoso.example|app-id", 0, "contoso.example", "app-id", ""},
        {"emptyMiddle", "contoso.example||secret", 0, "contoso.example", "", "secret"},
        {"onePart", "token-without-marks", 0, "token-without-marks", "", ""},
    };
    for (const Case &c : cases) {
        // The "x" seeds show that each output is overwritten even on failure:
        // "token-without-marks" must leave id and secret empty, not "x".
        std::string tenant = "x", id = "x", secret = "x";
        EXPECT_EQ(SplitClientCredentials(c.text, tenant, id, secret), c.result) << c.name;
        EXPECT_EQ(tenant, c.tenant) << c.name;
        EXPECT_EQ(id, c.clientId) << c.name;
        EXPECT_EQ(secret, c.secret) << c.name;
    }
}

TEST(DriveSettings, CloudRegionAndKinds) {
    const std::pair<const char *, const char *> regions[] = {
        {"worldwide", "global"}, {"GCCHigh", "us"}, {"DoD", "dod"}, {"china", "cn"}, {"contoso", "kept"}, {"", "kept"}};
    for (const auto &[database, region] : regions) {
        // The value starts as "kept" because an unknown or empty cloud name must leave the
        // caller's region as it was, neither clearing it nor falling back to "global".
        std::string value = "kept";
        CloudRegion(database, value);
        EXPECT_EQ(value, region) << database;
    }
    // Letter case matters for some tags: "m365" and "ews" are accepted in lower case, while "FS"
    // is the local folder and "fs" is not. Unknown and empty tags end as Other.
    const std::pair<const char *, DriveKind> kinds[] = {{"DRIVE", DriveKind::GoogleDrive},
                                                        {"GAPPSA", DriveKind::GoogleDrive},
                                                        {"GOOGLE", DriveKind::GoogleDrive},
                                                        {"ONEDRIVE", DriveKind::OneDrive},
                                                        {"m365", DriveKind::OneDrive},
                                                        {"EWSOAUTH", DriveKind::OneDrive},
                                                        {"ews", DriveKind::OneDrive},
                                                        {"FS", DriveKind::LocalFolder},
                                                        {"fs", DriveKind::Other},
                                                        {"ZIMBRA", DriveKind::Other},
                                                        {"", DriveKind::Other}};
    for (const auto &[tag, kind] : kinds)
        EXPECT_EQ(driveKindOf(tag), kind) << tag;
    // Both tags map to the Google kind, so the kind alone cannot tell whether a side signs in with
    // a key file; the tag has to be asked.
    EXPECT_TRUE(takesKeyFile("GAPPSA"));
    EXPECT_FALSE(takesKeyFile("GOOGLE"));
}

// Every /RCOPTIONS word is one argument; quotes group, and nothing in a
// word (";", "$(", "`") means more than its characters.
TEST(DriveSettings, OptionWords) {
    // Quotes are dropped and may open in the middle of a word: --x="a b"c becomes the one word
    // --x=a bc. An empty pair still counts as a word, so an option can be given an empty value. A
    // quote that is never closed runs to the end of the text instead of failing.
    const std::pair<const char *, Words> cases[] = {
        {"", {}},
        {"  --fast-list\t--checkers 4 ", {"--fast-list", "--checkers", "4"}},
        {"--exclude \"My Files/**\" --x=\"a b\"c", {"--exclude", "My Files/**", "--x=a bc"}},
        {"--a \"\" --b", {"--a", "", "--b"}},
        {"--bwlimit 1M; touch /tmp/pwned $(id) `id`", {"--bwlimit", "1M;", "touch", "/tmp/pwned", "$(id)", "`id`"}},
        {"--open \"never closed", {"--open", "never closed"}},
    };
    for (const auto &[text, words] : cases)
        EXPECT_EQ(optionWords(text), words) << text;
}

TEST(DriveSettings, BlanksFoldersAndLineBreaks) {
    EXPECT_EQ(EncodeBlanks("/srv/tables/user map.csv"), "/srv/tables/user=20map.csv");
    // Each blank grows to three characters, so 3000 blanks would need 9000. Within 4999 there is
    // room for 1666 whole groups, and 1666 * 3 = 4998; the one character left over stays unused
    // because a split "=20" could not be decoded.
    EXPECT_EQ(EncodeBlanks(std::string(3000, ' ')).size(), 4998u) << "cut at a whole =20 within 4999";
    EXPECT_EQ(accountFolderName("ann lee@example.com"), "ann-lee@example.com");
    // Colon, backslash and slash each turn into a dash, and so does each dot of a ".." pair. After
    // "data" that makes four dashes: slash, two dots, slash. The name therefore stays a single
    // folder level and cannot climb to a parent.
    EXPECT_EQ(accountFolderName("C:\\data/../x"), "C--data----x");
    // Dots are replaced in pairs from the left, so the third one remains. A single dot is harmless
    // and must survive, as in "example.com" above.
    EXPECT_EQ(accountFolderName("..."), "--.");
    // The configuration is written as one key per line, so a value with either break character
    // would spill into a line of its own. Carriage return counts as well as line feed.
    EXPECT_TRUE(holdsLineBreak("a\nb"));
    EXPECT_TRUE(holdsLineBreak("a\rb"));
    EXPECT_FALSE(holdsLineBreak("a b"));
}

TEST(DriveSettings, DriveText) {
    // Only the first entry counts: reading stops at the first semicolon, so "b!other" is ignored.
    // The bar separates type from id; without a bar the whole entry is the id and the type
    // defaults to "business".
    const std::tuple<const char *, const char *, const char *> cases[] = {
        {"personal|ABC;x", "personal", "ABC"},
        {"business|b!ann-drive;business|b!other;", "business", "b!ann-drive"},
        {"documentLibrary|b!team-library", "documentLibrary", "b!team-library"},
        {"plainid;", "business", "plainid"},
    };
    for (const auto &[text, type, id] : cases) {
        std::string driveType, driveId;
        readDriveText(text, driveType, driveId);
        EXPECT_EQ(driveType, type) << text;
        EXPECT_EQ(driveId, id) << text;
    }
}

TEST(DriveSettings, DateFilter) {
    using qp::test::utc;
    // 1601-01-01 is the zero point of FILETIME, so this value has all bits zero and stands for an
    // end of the range that was not set.
    const FILETIME open = utc(1601, 1, 1);
    struct Case {
        const char *name;
        FILETIME start, end;
        bool inverted;
        Words words;
    };
    // The ends look swapped but are not: rclone's --min-age drops files newer than its date, so it
    // takes the end of the range, and --max-age drops older ones, so it takes the start. An open
    // end adds no words.
    const Case cases[] = {
        {"bothEnds",
         utc(2021, 3, 4),
         utc(2022, 11, 30, 23, 59),
         false,
         {"--min-age", "2022-11-30", "--max-age", "2021-03-04"}},
        {"openStart", open, utc(2020, 1, 2), false, {"--min-age", "2020-01-02"}},
        {"openEnd", utc(2019, 7, 8), open, false, {"--max-age", "2019-07-08"}},
        {"inverted", utc(2023, 1, 1), utc(2022, 1, 1), true, {}},
        {"bothOpen", open, open, false, {}},
    };
    for (const Case &c : cases) {
        DateFilter filter = dateFilterFor(c.start, c.end);
        // An inverted range and a fully open one both give no words. Only this flag tells them
        // apart, so a caller that skips it would run an inverted range with no date limit at all.
        EXPECT_EQ(filter.inverted, c.inverted) << c.name;
        EXPECT_EQ(filter.words, c.words) << c.name;
    }
}

TEST(DriveSettings, MetadataPermissionsPerSidePair) {
    using K = DriveKind;
    // The source side needs "read" and the target side "write,failok". Both sides share one
    // backend here, and a backend option on rclone's command line applies to every remote of that
    // type, so the rights are joined in a single option.
    EXPECT_EQ(metadataPermissionWords(K::GoogleDrive, K::GoogleDrive),
              (Words{"--drive-metadata-owner", "read", "--drive-metadata-permissions", "read,write,failok"}));
    // With different backends each side gets its own option. The owner words appear only when
    // Google is the source.
    EXPECT_EQ(metadataPermissionWords(K::GoogleDrive, K::OneDrive),
              (Words{"--drive-metadata-owner", "read", "--drive-metadata-permissions", "read",
                     "--onedrive-metadata-permissions", "write,failok"}));
    EXPECT_EQ(metadataPermissionWords(K::OneDrive, K::GoogleDrive),
              (Words{"--onedrive-metadata-permissions", "read", "--drive-metadata-permissions", "write,failok"}));
    EXPECT_EQ(metadataPermissionWords(K::OneDrive, K::OneDrive),
              (Words{"--onedrive-metadata-permissions", "read,write,failok"}));
    // A local folder on either side switches the permission words off entirely, even when the
    // other side could supply or take them.
    EXPECT_TRUE(metadataPermissionWords(K::LocalFolder, K::OneDrive).empty());
    EXPECT_TRUE(metadataPermissionWords(K::GoogleDrive, K::LocalFolder).empty());
}

// Golden configurations: each side's form, and the masked debug copy.
TEST(DriveConfig, GoogleSections) {
    MigratorConfig config;
    // The fields are, in order, scope, key file, impersonated account, token and shared drive. An
    // empty field writes no line, so the key file and the token are alternatives chosen by which
    // one is filled.
    addGoogleSource(config, {"drive.readonly", "/w/fromJsonFile.js", "ann@example.com", "", "0AFsharedA"});
    addGoogleTarget(config, {"drive", "", "", R"({"access_token":"ya29.x"})", "0AFsharedB"});
    // The comparison is exact to the byte, including the end: the text closes without a line break
    // after the target's team_drive, whereas the configuration further down closes with one.
    EXPECT_EQ(config.text(), "[Source]\ntype = drive\nscope = drive.readonly\nservice_account_file = "
                             "/w/fromJsonFile.js\nimpersonate = ann@example.com\nteam_drive = 0AFsharedA\n\n"
                             "[Target]\ntype = drive\nscope = drive\ntoken = {\"access_token\":\"ya29.x\"}\n"
                             "team_drive = 0AFsharedB");
    // The two checks belong together: the first proves the token's value is gone from the masked
    // copy, the second that its key is still there to show a token was set.
    EXPECT_EQ(config.text(true).find("ya29"), std::string::npos);
    EXPECT_NE(config.text(true).find("token = *****\n"), std::string::npos);

    // The sign-in forms trade sides here, and the empty shared drive must leave out the team_drive
    // line on both.
    MigratorConfig refreshSource;
    addGoogleSource(refreshSource, {"drive", "", "", "{\"refresh_token\":\"1//r\"}", ""});
    addGoogleTarget(refreshSource, {"drive", "/w/toJsonFile.js", "bob@example.com", "", ""});
    EXPECT_EQ(refreshSource.text(), "[Source]\ntype = drive\nscope = drive\ntoken = {\"refresh_token\":\"1//r\"}\n\n"
                                    "[Target]\ntype = drive\nscope = drive\nservice_account_file = /w/toJsonFile.js\n"
                                    "impersonate = bob@example.com\n");
}

TEST(DriveConfig, ServerSideMoveSections) {
    MigratorConfig first;
    addGoogleSource(first, {"drive", "/w/fromJsonFile.js", "ann@a.example", "", ""});
    // In the first phase the source's account writes into the shared drive, so both sections carry
    // the same key file and the same impersonated account.
    addPassThroughTarget(first, "0AFpass", "/w/fromJsonFile.js", "ann@a.example");
    EXPECT_EQ(first.text(), "[Source]\ntype = drive\nscope = drive\nservice_account_file = /w/fromJsonFile.js\n"
                            "impersonate = ann@a.example\n\n[Target]\ntype = drive\nteam_drive = 0AFpass\n"
                            "scope = drive\nservice_account_file = /w/fromJsonFile.js\nimpersonate = ann@a.example\n");
    MigratorConfig second;
    // The second phase reads from the same shared drive, now as the target's account on both
    // sides. It gets a configuration of its own, since its sections reuse the names Source and
    // Target. Its team_drive line has no blanks around the equals sign, and the golden text holds
    // it to that.
    addSecondPhaseSections(second, "0AFpass", "/w/toJsonFile.js", "ann@b.example");
    EXPECT_EQ(second.text(), "[Source]\ntype = drive\nteam_drive=0AFpass\nscope = drive\n"
                             "service_account_file = /w/toJsonFile.js\nimpersonate = ann@b.example\n\n"
                             "[Target]\ntype = drive\nscope = drive\nservice_account_file = /w/toJsonFile.js\n"
                             "impersonate = ann@b.example\n");
}

TEST(DriveConfig, OneDriveAndLocalSections) {
    MigratorConfig config;
    // The true flag selects the client credentials form: client_credentials and tenant lines are
    // written, and no token line.
    OneDriveSide credentials{"us", "business", "b!ann", true, "contoso.example", "", "app-id", "app-secret"};
    addOneDrive(config, "Source", credentials);
    // With the flag false, the token line takes the place of those two; the client id and secret
    // are written in either form.
    OneDriveSide token{"global", "personal", "ABC", false, "", R"({"access_token":"EwB"})", "built-in", "built-in-s"};
    addOneDrive(config, "Target", token);
    // Sections are appended in call order with no check for a name already present, so this adds a
    // second [Target] after the first.
    addLocalFolder(config, "Target");
    EXPECT_EQ(config.text(), "[Source]\ntype = onedrive\nregion = us\ndrive_type = business\n"
                             "client_credentials = true\ntenant = contoso.example\ndrive_id = b!ann\n"
                             "client_id = app-id\nclient_secret = app-secret\n\n"
                             "[Target]\ntype = onedrive\nregion = global\ndrive_type = personal\n"
                             "token = {\"access_token\":\"EwB\"}\ndrive_id = ABC\nclient_id = built-in\n"
                             "client_secret = built-in-s\n\n[Target]\ntype = local\n");
    const std::string masked = config.text(true);
    // The search text runs on into the next header to prove that masking stops at the end of the
    // line and does not swallow the blank line or the section after it.
    EXPECT_NE(masked.find("client_secret = *****\n\n[Target]"), std::string::npos);
    EXPECT_EQ(masked.find("app-secret"), std::string::npos);
    EXPECT_EQ(masked.find("EwB"), std::string::npos);
    EXPECT_NE(masked.find("tenant = contoso.example"), std::string::npos);
}

// Golden argument vectors: the plain form and the metadata form.
TEST(DriveConfig, ArgumentVectors) {
    MigratorCommand c;
    c.program = "/opt/q/rclone";
    c.mode = "copy";
    c.configPath = "/w/rcconfig.conf";
    c.options = {"--checkers", "4"};
    c.dateFilter = {"--min-age", "2022-11-30"};
    c.logPath = "/j/5_rc.log";
    c.workFolder = "/w";
    c.sourcePath = "/src/My Docs";
    // An empty path still yields "Target:", which names the root of that remote. The blank in the
    // source path needs no quotes, as each vector element reaches the program as one argument.
    c.targetPath = "";
    const Words tail = {
        "--temp-dir",          "/w",     "--use-json-log", "--user-agent", "ISV|Quorvane Corporation|ZURered/3.0",
        "Source:/src/My Docs", "Target:"};
    Words plain = {"/opt/q/rclone",
                   "copy",
                   "--config",
                   "/w/rcconfig.conf",
                   "--checkers",
                   "4",
                   "--min-age",
                   "2022-11-30",
                   "--log-file",
                   "/j/5_rc.log",
                   "--log-level",
                   "DEBUG",
                   "--stats",
                   "5s",
                   "--stats-file-name-length",
                   "0",
                   "--stats-one-line-date"};
    plain.insert(plain.end(), tail.begin(), tail.end());
    EXPECT_EQ(migratorArguments(c), plain);

    // The metadata form is more than the plain form with additions. Permission words go ahead of
    // the options, the date filter moves from before the log words to after them, and the mapper
    // comes after the stats words.
    c.metadata = true;
    c.serverSideAcrossConfigs = true;
    c.options = {"--metadata"};
    c.permissionWords = {"--onedrive-metadata-permissions", "read,write,failok"};
    // The paths are encoded before they enter the command, so "user map.csv" arrives as
    // "user=20map.csv". Each true flag adds its word and the false one leaves no trace.
    MapperOptions m{"/opt/q/fieldmapper",
                    EncodeBlanks("/t/user map.csv"),
                    true,
                    true,
                    false,
                    true,
                    EncodeBlanks("/w/fieldmapper.log"),
                    "ann@example.com"};
    // The command stays a single argument despite its blanks and quotes, because rclone splits the
    // value of --metadata-mapper itself.
    c.mapperCommand = mapperCommand(m);
    EXPECT_EQ(c.mapperCommand, "\"/opt/q/fieldmapper\" -TranslationCsv \"/t/user=20map.csv\" -datadebug -ttdebug "
                               "-skipifnotranslation -logfilepath \"/w/fieldmapper.log\" -userdir \"ann@example.com\"");
    Words metadata = {"/opt/q/rclone",
                      "copy",
                      "--config",
                      "/w/rcconfig.conf",
                      "--onedrive-metadata-permissions",
                      "read,write,failok",
                      "--metadata",
                      "--server-side-across-configs",
                      "--log-file",
                      "/j/5_rc.log",
                      "--log-level",
                      "DEBUG",
                      "--min-age",
                      "2022-11-30",
                      "--stats",
                      "5s",
                      "--stats-file-name-length",
                      "0",
                      "--stats-one-line-date",
                      "--metadata-mapper",
                      c.mapperCommand};
    metadata.insert(metadata.end(), tail.begin(), tail.end());
    EXPECT_EQ(migratorArguments(c), metadata);
}

} // namespace
} // namespace qp::runner
