// The daemon's configuration on a state object of the test's own: the ini's
// keys, bounds and fall-backs as one table of cases, the settings block
// against a Python struct layout, and the check that puts the block into
// every upload slot (read back with Python's zipfile).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "daemon/agent_config_block.h"
#include "daemon/daemon_config.h"
#include "daemon/daemon_folders.h"
#include "daemon/host_zip.h"
#include "platform/clock.h"
#include "platform/file_times.h"
#include "platform/filetime.h"
#include "platform/folders.h"
#include "platform/timezone.h"
#include "tests/support/test_support.h"

namespace qp::daemon {
namespace {

std::string agentConfigScript() { return test::sourceDir() + "/tests/servers/agent_config.py"; }

// "Field=value" lines as a map.
std::map<std::string, std::string> fieldsOf(const std::string &output) {
    std::map<std::string, std::string> fields;
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        // A last line without LF runs to the end of the output; start then becomes size + 1, which
        // ends the loop.
        if (end == std::string::npos)
            end = output.size();
        const std::string line = output.substr(start, end - start);
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos && line.rfind("member ", 0) != 0)
            fields[line.substr(0, equals)] = line.substr(equals + 1);
        start = end + 1;
    }
    return fields;
}

// The names come back in table order, so a comparison checks the order of the hosts as well as
// their names.
std::vector<std::string> hostNames(const DaemonState &state) {
    std::vector<std::string> names;
    for (const HostEntry &entry : state.hosts)
        names.push_back(entry.name);
    return names;
}

// The text is applied to a default state, so a setting the text does not name shows its default or
// the value derived for it. Tests that need an earlier state to carry over call applyDaemonIniText
// themselves.
DaemonState read(const std::string &text) {
    DaemonState state;
    applyDaemonIniText(state, text);
    return state;
}

// The folders, clock and time zone are installed process-wide as pointers to members of this
// fixture, so TearDown must take them out again before the members are destroyed. Each test gets a
// temporary folder of its own, with the daemon's folders already made in it.
class DaemonConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::setFolders(&folders_);
        platform::setClock(&clock_);
        platform::setTimeZoneSource(&utc_);
        // 1772856306 is 2026-03-07 04:05:06 UTC, the same moment writeIni counts its seconds from.
        clock_.setTicks(platform::ticksFromUnixSeconds(1772856306));
        // Folders remembered from an earlier test would point into a temporary folder that is not
        // this test's, so they are forgotten before the new ones are made. setFolders has to come
        // first, because InitDaemonFolders builds on the folders installed there.
        forgetDaemonFolders();
        ASSERT_TRUE(InitDaemonFolders(false).ok());
    }
    void TearDown() override {
        forgetDaemonFolders();
        platform::setFolders(nullptr);
        platform::setClock(nullptr);
        platform::setTimeZoneSource(nullptr);
    }
    // The path ends in a slash, so file names are appended to it directly.
    std::string data() const { return daemonFolders().data; }
    // The log is read again at each call, so a test sees the lines written up to that moment.
    std::string log() const { return test::readFile(data() + "qpcd.log"); }
    // Writes the ini dated `second` seconds after a fixed start, so each
    // write is newer than the last.
    void writeIni(const std::string &text, int second) {
        // The date is set after the write, because writing gives the file the real time of day,
        // which the manual clock does not govern. With second 1 and then 2 the file is dated
        // 04:05:07 and then 04:05:08, however fast the test runs.
        test::writeFile(data() + "qpcd.ini", text);
        // A failed ASSERT leaves only this helper; the calling test goes on with its next line.
        ASSERT_TRUE(
            platform::setFileTimes(data() + "qpcd.ini", platform::ticksFromUnixSeconds(1772856306 + second)).ok());
    }
    // The members of a zip as Python's zipfile lists them ("name sha256"),
    // and its decoded qpcd.cfg; fails the test when it is not a sound zip.
    struct ZipView {
        // Names without their hashes, in the order the script prints them, so a test can tell a
        // replaced member from one that kept its place.
        std::vector<std::string> members;
        std::map<std::string, std::string> config;
    };
    ZipView zipView(const std::string &path) {
        // The script's "zip" mode prints the member lines and the decoded fields into one output,
        // which is taken apart twice below.
        test::CommandResult run = test::runCommand({test::python3(), agentConfigScript(), "zip", path});
        // EXPECT rather than ASSERT, since gtest's fatal checks can stand only in functions that
        // return void. After a failure the view is still filled from whatever output there is.
        EXPECT_EQ(run.exitCode, 0) << path << ": " << run.output << run.errors;
        ZipView view;
        std::size_t start = 0;
        while (start < run.output.size()) {
            std::size_t end = run.output.find('\n', start);
            // When no LF is left, end is npos and substr stops at the end of the output by itself.
            const std::string line = run.output.substr(start, end - start);
            // In "member qpcd.cfg 3f..." the name starts at 7, past "member ", and the next blank
            // is at 15, so 15 - 7 = 8 characters are taken: "qpcd.cfg". The hash is dropped.
            if (line.rfind("member ", 0) == 0)
                view.members.push_back(line.substr(7, line.find(' ', 7) - 7));
            start = end == std::string::npos ? run.output.size() : end + 1;
        }
        view.config = fieldsOf(run.output);
        return view;
    }

    // Must stay declared before folders_, whose initializer asks it for paths; members are built
    // in the order of declaration.
    test::TempDir root_;
    platform::FixedFolders folders_{"/nowhere/", root_.file("data/"), root_.path(), root_.path()};
    // Time moves only when a test sets it, so log lines and dates do not depend on how long a test
    // takes.
    platform::ManualClock clock_;
    platform::FixedTimeZoneSource utc_{platform::ZoneRules{}};
};

TEST_F(DaemonConfigTest, KeysBoundsAndFallBacks) {
    // 7 + 1100 = 1107 characters, so the line is too long for the reader even before "ProxyUrl="
    // is put in front.
    const std::string longUrl = "http://" + std::string(1100, 'x');
    struct Case {
        const char *what;
        std::string text;
        std::function<void(const DaemonState &)> check;
    };
    // Without a JobsPerUpload line the value is MaxSimultaneous times the number of host lines. A
    // given value below 1 does not go back to that product: with one host and MaxSimultaneous=5,
    // JobsPerUpload=0 gives the fixed 10, not 5.
    const std::vector<Case> cases = {
        {"two hosts, MaxSimultaneous 3, no JobsPerUpload", "MaxSimultaneous=3\r\nHost=a\r\nHost=b\r\n",
         [](const DaemonState &s) {
             // 3 uploads at a time x 2 host lines = 6.
             EXPECT_EQ(s.settings.jobsPerUpload, 6);
             EXPECT_EQ(hostNames(s), (std::vector<std::string>{"a", "b"}));
         }},
        {"a repeated host: one entry, two host lines", "MaxSimultaneous=2\nHost=a\nHostName=a\n",
         [](const DaemonState &s) {
             // Host and HostName are the same key, and the second "a" adds no entry to the table.
             // It still counts as a host line for the product: 2 x 2 = 4, not 2 x 1.
             EXPECT_EQ(hostNames(s), (std::vector<std::string>{"a"}));
             EXPECT_EQ(s.settings.jobsPerUpload, 4);
         }},
        {"MaxSimultaneous 500", "MaxSimultaneous=500\n",
         [](const DaemonState &s) { EXPECT_EQ(s.settings.maxSimultaneous, 100); }},
        {"MaxSimultaneous 0", "MaxSimultaneous=0\n",
         [](const DaemonState &s) { EXPECT_EQ(s.settings.maxSimultaneous, 1); }},
        {"a proxy with a scheme and a port",
         "MaxSimultaneous=2\nHost=a\nProxyUrl=http://proxy.example:8080\nProxyUsername=ann\nProxyPassword=s3cret\n",
         [](const DaemonState &s) {
             EXPECT_EQ(s.settings.proxyText, "host=http://proxy.example;port=8080;user=ann;password=s3cret");
             EXPECT_EQ(s.settings.jobsPerUpload, 2); // the proxy changes nothing else
         }},
        {"a proxy whose only colon is the scheme's", "ProxyUrl=http://proxy.example\n",
         [](const DaemonState &s) { EXPECT_EQ(s.settings.proxyText, "host=http://proxy.example;user=;password="); }},
        {"a given JobsPerUpload, and below 1", "JobsPerUpload=0\nHost=a\nMaxSimultaneous=5\n",
         [](const DaemonState &s) { EXPECT_EQ(s.settings.jobsPerUpload, 10); }},
        {"fall-backs below 1",
         "StalledAfter=0\nDeadAfter=-4\nShutdownAfter=-1\nTimeout=0\nCheckConfigFrequency=0\nMonitorFrequency=0\n"
         "KeepAliveFrequency=0\nUploadFrequency=0\nAgentScanJobsFrequency=0\n",
         [](const DaemonState &s) {
             // Zero and negative numbers both count as below 1, and each key has a fall-back of
             // its own. ShutdownAfter differs from the rest: its fall-back is 0, so -1 becomes 0
             // and a given 0 would look the same.
             EXPECT_EQ(s.settings.stalledAfter, 180);
             EXPECT_EQ(s.settings.deadAfter, 600);
             EXPECT_EQ(s.settings.shutdownAfter, 0);
             EXPECT_EQ(s.settings.timeout, 300);
             EXPECT_EQ(s.settings.checkConfigFrequency, 30);
             EXPECT_EQ(s.settings.monitorFrequency, 3);
             EXPECT_EQ(s.settings.keepAliveFrequency, 300);
             EXPECT_EQ(s.settings.uploadFrequency, 30);
             EXPECT_EQ(s.settings.agentScanJobsFrequency, 30);
         }},
        {"LF line ends lose only the LF", "Host=127.0.0.1\nMaxSimultaneous=3\n",
         [](const DaemonState &s) {
             // A reader that took two characters off each line, as for CR LF, would leave
             // "127.0.0." here and no number at all for MaxSimultaneous.
             EXPECT_EQ(hostNames(s), (std::vector<std::string>{"127.0.0.1"}));
             EXPECT_EQ(s.settings.maxSimultaneous, 3);
         }},
        {"a last line without a line end", "Timeout=77",
         [](const DaemonState &s) { EXPECT_EQ(s.settings.timeout, 77); }},
        {"names in any case, blanks and tabs trimmed", " maxSIMULTANEOUS \t=\t 4 \r\n\tHOST = b \r\n",
         [](const DaemonState &s) {
             // Blanks and tabs go on both sides of the name and of the value, and the CR before
             // the LF does not end up in either.
             EXPECT_EQ(s.settings.maxSimultaneous, 4);
             EXPECT_EQ(hostNames(s), (std::vector<std::string>{"b"}));
         }},
        {"unknown keys and lines without =", "Colour=blue\nHost a\n[section]\n\nTimeout=55\n",
         [](const DaemonState &s) {
             // "Host a" has no '=' and so names no host. None of the odd lines stops the reading,
             // since the Timeout after them still counts.
             EXPECT_TRUE(s.hosts.empty());
             EXPECT_EQ(s.settings.timeout, 55);
         }},
        {"numbers followed by text", "Timeout=120s\nStalledAfter=abc\nDeadAfter=99999999999\n",
         [](const DaemonState &s) {
             // A number is read up to the first character that is not part of it, so "120s" is
             // 120. "abc" holds no number and ends at the fall-back 180, while a number too large
             // for 32 bits stops at the largest one instead of wrapping round.
             EXPECT_EQ(s.settings.timeout, 120);
             EXPECT_EQ(s.settings.stalledAfter, 180);
             EXPECT_EQ(s.settings.deadAfter, INT32_MAX);
         }},
        {"a line over 1023 characters",
         "ProxyUrl=" + longUrl + "\nTimeout=5" + std::string(1020, ' ') + "Host=evil\nHost=a\n",
         [](const DaemonState &s) {
             // The limit counts the whole line, key included: "ProxyUrl=" takes 9 of the 1023
             // characters and leaves 1014 for the value.
             EXPECT_EQ(s.settings.proxyUrl.size(), 1023u - 9u);
             // "Timeout=5" and 1020 blanks make 1029 characters, so "Host=evil" lies past the cut.
             // It must be dropped up to the line end and not be read as a line of its own; the
             // next real line gives host "a".
             EXPECT_EQ(s.settings.timeout, 5);
             EXPECT_EQ(hostNames(s), (std::vector<std::string>{"a"}));
         }},
        {"uiVersion: unknown ignored, long ones cut", "uiVersion=4.5.6\nuiVersion=UNKNOWN\n",
         [](const DaemonState &s) { EXPECT_EQ(s.settings.uiVersion, "4.5.6"); }},
        {"uiVersion cut to 31", "uiVersion=" + std::string(40, 'v') + "\n",
         [](const DaemonState &s) { EXPECT_EQ(s.settings.uiVersion, std::string(31, 'v')); }},
        {"64bit Y then N stays 1", "64bit=Y\n64bit=N\n",
         [](const DaemonState &s) { EXPECT_EQ(s.settings.is64Bit, 1); }},
        {"64bit no: stays 0", "64bit=no\n", [](const DaemonState &s) { EXPECT_EQ(s.settings.is64Bit, 0); }},
        {"LogToPipe and SendLastRecordOnly", "LogToPipe=1\nSendLastRecordOnly=true\n",
         [](const DaemonState &s) {
             // Both "1" and "true" switch a flag on.
             EXPECT_TRUE(s.settings.logToPipe);
             EXPECT_TRUE(s.settings.sendLastRecordOnly);
         }},
        {"at most 100 host lines",
         [] {
             // The text is built by a lambda called on the spot, since the table needs a finished
             // string.
             std::string text = "MaxSimultaneous=2\n";
             for (int i = 0; i < 150; ++i)
                 text += "Host=h" + std::to_string(i) + "\n";
             return text;
         }(),
         [](const DaemonState &s) {
             // Lines h0 to h99 are taken and the other 50 ignored. They do not count for the
             // product either: 2 x 100 = 200, not 2 x 150.
             EXPECT_EQ(s.hosts.size(), 100u);
             EXPECT_EQ(s.hosts.back().name, "h99");
             EXPECT_EQ(s.settings.jobsPerUpload, 200);
         }},
        {"a host name cut to its field", "Host=" + std::string(300, 'n') + "\n",
         [](const DaemonState &s) { EXPECT_EQ(hostNames(s), (std::vector<std::string>{std::string(255, 'n')})); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a fresh state, so no case can lean on the one before. The checks
        // use EXPECT, so one failing case does not hide the rest.
        c.check(read(c.text));
    }
}

TEST_F(DaemonConfigTest, CrLfAndLfFilesReadAlikeInAnyChunks) {
    const std::string lf = "MaxSimultaneous=7\nTimeout=44\nHost=a\nHost=b\nProxyUrl=http://p:1\nuiVersion=9\n64bit=T\n";
    std::string crlf;
    // Each LF becomes CR LF and everything else stays, so the two texts differ in their line ends
    // alone.
    for (char c : lf)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const DaemonState fromLf = read(lf);
    // The reader is given the state to start from, takes the text through feed and hands the
    // result back from finish.
    DaemonIniReader reader{DaemonState{}};
    for (char c : crlf) // one byte at a time: a CR LF split across chunks
        reader.feed(std::string_view(&c, 1));
    const DaemonState fromCrLf = reader.finish();
    EXPECT_EQ(hostNames(fromLf), hostNames(fromCrLf));
    // Comparing the encoded blocks compares the settings they carry in one step. The hosts are not
    // part of DaemonSettings and are compared by name above.
    EXPECT_EQ(encodeAgentConfigBlock(fromLf.settings), encodeAgentConfigBlock(fromCrLf.settings));
    // Two reads that both lost everything would also be equal, so a few values are checked against
    // the text itself.
    EXPECT_EQ(fromLf.settings.maxSimultaneous, 7);
    EXPECT_EQ(fromCrLf.settings.proxyText, "host=http://p;port=1;user=;password=");
}

TEST_F(DaemonConfigTest, KeysMissingFromTheFileKeepTheirValuesAndTheHostTableIsRebuilt) {
    DaemonState state;
    applyDaemonIniText(state, "Timeout=900\nHost=a\nHost=b\n64bit=Y\n");
    state.hosts[1].active = 0; // disabled by a host test
    // This text leaves out Timeout, which must keep 900, and says 64bit=N, which cannot take back
    // the earlier Y.
    applyDaemonIniText(state, "Host=b\nHost=c\n64bit=N\n");
    EXPECT_EQ(state.settings.timeout, 900);
    EXPECT_EQ(state.settings.is64Bit, 1);
    // Host "a" is gone and "b" moves from index 1 to 0: the table holds what the latest text
    // lists, in its order.
    ASSERT_EQ(hostNames(state), (std::vector<std::string>{"b", "c"}));
    // "b" was switched off above and is active again, because its entry is made new and not
    // carried over.
    EXPECT_EQ(state.hosts[0].active, 1);
}

TEST_F(DaemonConfigTest, TheProxyPasswordIsHiddenInTheLogAndKeptInTheBlock) {
    // Applying the text is what writes the "Setting /PROXY" line, so the log can be checked
    // straight after.
    DaemonState state = read("ProxyUrl=https://proxy.example:3128\nProxyUsername=ann\nProxyPassword=s3cret\n");
    EXPECT_NE(log().find("Setting /PROXY host=https://proxy.example;port=3128;user=ann;password=*****"),
              std::string::npos)
        << log();
    // The line above is searched for its masked form; this makes sure the password stands nowhere
    // else in the log either.
    EXPECT_EQ(log().find("s3cret"), std::string::npos);
    const auto block = encodeAgentConfigBlock(state.settings);
    // The string is built from a bare pointer and so reads up to the first zero byte, which relies
    // on the block ending the proxy text with one.
    const std::string proxy(reinterpret_cast<const char *>(block.data() + kAgentConfigProxyOffset));
    EXPECT_EQ(proxy, "host=https://proxy.example;port=3128;user=ann;password=s3cret");
}

TEST_F(DaemonConfigTest, TheBlockMatchesThePythonLayout) {
    // Each number differs from its neighbours, so two fields swapped between the C++ and the
    // Python layout show up as wrong values.
    DaemonSettings s;
    s.maxSimultaneous = 1;
    s.stalledAfter = 2;
    s.deadAfter = 3;
    s.shutdownAfter = 4;
    s.timeout = 5;
    s.checkConfigFrequency = 6;
    s.monitorFrequency = 7;
    s.keepAliveFrequency = 8;
    s.uploadFrequency = 9;
    // A negative number shows whether both sides treat the field as signed.
    s.jobsPerUpload = -10;
    // Four different bytes show the byte order: read the right way round they are 16909060, the
    // other way round 67305985.
    s.agentScanJobsFrequency = 0x01020304;
    s.sendLastRecordOnly = true;
    // The expected 511 characters and a closing zero fill 512 bytes. The version below works the
    // same way: 40 characters are cut to 31 and a zero follows.
    s.proxyText = std::string(600, 'p'); // longer than its field
    s.uiVersion = std::string(40, 'u');
    s.is64Bit = 1;
    const std::string path = daemonFolders().temp + "qpcd.cfg";
    ASSERT_TRUE(writeAgentConfigFile(path, s).ok());
    // The size is fixed, so the overlong texts above must not make the file grow.
    EXPECT_EQ(std::filesystem::file_size(path), 1364u);
    test::CommandResult run = test::runCommand({test::python3(), agentConfigScript(), "decode", path});
    // ASSERT, since the fields of a failed run would say nothing about the layout.
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    const std::map<std::string, std::string> expected = {{"MaxSimultaneous", "1"},
                                                         {"StalledAfter", "2"},
                                                         {"DeadAfter", "3"},
                                                         {"ShutdownAfter", "4"},
                                                         {"Timeout", "5"},
                                                         {"CheckConfigFrequency", "6"},
                                                         {"MonitorFrequency", "7"},
                                                         {"KeepAliveFrequency", "8"},
                                                         {"UploadFrequency", "9"},
                                                         {"JobsPerUpload", "-10"},
                                                         {"AgentScanJobsFrequency", "16909060"},
                                                         {"SendLastRecordOnly", "1"},
                                                         {"reserved", "0"},
                                                         {"ProxyText", std::string(511, 'p')},
                                                         {"ProxyTerminated", "1"},
                                                         {"uiVersion", std::string(31, 'u')},
                                                         {"uiVersionTerminated", "1"},
                                                         {"Is64Bit", "1"}};
    // Whole maps are compared, so a field the script prints beyond the expected ones fails the
    // test just as a missing one does.
    EXPECT_EQ(fieldsOf(run.output), expected);
}

TEST_F(DaemonConfigTest, AMissingIniIsCreatedAndEveryCheckPutsOneFreshBlockIntoEverySlot) {
    DaemonState state;
    // SetUp makes the folders but no ini, so this call has to create the default file and then
    // read it.
    ReadDaemonConfig(state);
    EXPECT_EQ(test::readFile(data() + "qpcd.ini"), defaultDaemonIniText());
    ASSERT_EQ(hostNames(state), (std::vector<std::string>{"127.0.0.1"}));
    // 900 comes from the file just created; the fall-back for a Timeout below 1 would be 300.
    // StalledAfter below is likewise 600 and not 180.
    EXPECT_EQ(state.settings.timeout, 900);
    EXPECT_EQ(state.settings.jobsPerUpload, 1);
    // The number in the slot's name is the host's index in the table, so the single default host
    // has HostZip0.zip.
    ZipView first = zipView(data() + "HostZip0.zip");
    EXPECT_EQ(first.members, (std::vector<std::string>{"qpcd.cfg"}));
    EXPECT_EQ(first.config["Timeout"], "900");
    EXPECT_EQ(first.config["StalledAfter"], "600");

    // A job placed in the slot stays; the block is replaced, not added.
    test::writeFile(daemonFolders().temp + "job", "jobtype=1\r\n");
    ASSERT_TRUE(putFileIntoHostZip(data() + "HostZip0.zip", daemonFolders().temp + "job", "12.job").ok());
    // The block is put into the slot at each check, not just after a change of the ini, and two
    // checks must still leave a single copy.
    ReadDaemonConfig(state); // unchanged ini
    ReadDaemonConfig(state);
    // "12.job" now comes first although qpcd.cfg was there before it: the old block was taken out
    // and the new one added at the end.
    EXPECT_EQ(zipView(data() + "HostZip0.zip").members, (std::vector<std::string>{"12.job", "qpcd.cfg"}));

    // A missing slot is made again at the next check.
    std::filesystem::remove(data() + "HostZip0.zip");
    // The ini is still unchanged here, so making the slot again cannot depend on a reread.
    ReadDaemonConfig(state);
    EXPECT_EQ(zipView(data() + "HostZip0.zip").members, (std::vector<std::string>{"qpcd.cfg"}));
    EXPECT_NE(log().find("Hosts updated with new configuration:"), std::string::npos);
    EXPECT_NE(log().find("   Host Name=127.0.0.1"), std::string::npos);
    // No HostZip0.zip.new may be left beside the slot once the checks are done.
    EXPECT_FALSE(std::filesystem::exists(data() + "HostZip0.zip.new"));
}

TEST_F(DaemonConfigTest, AChangedIniRebuildsTheTableAndReachesEverySlot) {
    writeIni("MaxSimultaneous=2\r\nHost=a\r\nHost=b\r\n", 1);
    DaemonState state;
    ReadDaemonConfig(state);
    // ASSERT, because the next line reaches for the second entry.
    ASSERT_EQ(state.hosts.size(), 2u);
    state.hosts[1].active = 0;
    ReadDaemonConfig(state); // unchanged: the disabled host stays disabled
    EXPECT_EQ(state.hosts[1].active, 0);
    // Dated one second later than the first, which marks the ini as changed even if both writes
    // fall into the same real second.
    writeIni("MaxSimultaneous=3\r\nHost=a\r\nHost=b\r\nUploadFrequency=45\r\n", 2);
    ReadDaemonConfig(state);
    // Rereading rebuilds the table, so a host switched off before the change takes part again.
    EXPECT_EQ(state.hosts[1].active, 1);
    for (int n = 0; n < 2; ++n) {
        ZipView view = zipView(data() + "HostZip" + std::to_string(n) + ".zip");
        EXPECT_EQ(view.members, (std::vector<std::string>{"qpcd.cfg"}));
        EXPECT_EQ(view.config["MaxSimultaneous"], "3");
        EXPECT_EQ(view.config["UploadFrequency"], "45");
        // No JobsPerUpload is given, so it follows the new MaxSimultaneous: 3 x 2 hosts = 6, where
        // the first ini gave 4.
        EXPECT_EQ(view.config["JobsPerUpload"], "6");
    }
}

TEST_F(DaemonConfigTest, AnIniThatCannotBeReadOrCreatedChangesNothing) {
    struct Case {
        const char *what;
        // Puts something unusable at the ini's path, which is free when it is called.
        std::function<void(const std::string &)> make;
        const char *logged;
    };
    const std::vector<Case> cases = {
        {"a folder: it opens, but reads fail", [](const std::string &path) { std::filesystem::create_directory(path); },
         "Unable to read config file"},
        {"a link to nowhere: missing, and cannot be created",
         [this](const std::string &path) { std::filesystem::create_symlink(root_.file("nowhere/qpcd.ini"), path); },
         " for writing"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string ini = data() + "qpcd.ini";
        // Clears away what the case before left. For a link this removes the link itself and does
        // not follow it.
        std::filesystem::remove_all(ini);
        c.make(ini);
        DaemonState state;
        // Marks that differ from what any read would give: the created default ini has Timeout 900
        // and host 127.0.0.1. If either value changed, the failed read would have touched the
        // state.
        state.settings.timeout = 123;
        state.hosts.push_back(HostEntry{"kept", 1, 0, 0});
        ReadDaemonConfig(state);
        EXPECT_EQ(state.settings.timeout, 123);
        EXPECT_EQ(hostNames(state), (std::vector<std::string>{"kept"}));
        // The state does hold a host, yet no slot is made for it: a check that cannot read the ini
        // ends before the slots.
        EXPECT_FALSE(std::filesystem::exists(data() + "HostZip0.zip"));
        // The log grows over both cases, so each one looks for a message of its own.
        EXPECT_NE(log().find(c.logged), std::string::npos) << log();
    }
}

TEST_F(DaemonConfigTest, ASlotThatIsNotAZipIsPutAsideAndAFreshOneBegins) {
    writeIni("Host=a\n", 1);
    test::writeFile(data() + "HostZip0.zip", "not a zip at all");
    // The first name for a damaged slot is already taken, so the new one must go to "-2" and leave
    // the earlier file as it was.
    test::writeFile(data() + "HostZip0.damaged", "an earlier one");
    DaemonState state;
    ReadDaemonConfig(state);
    EXPECT_EQ(test::readFile(data() + "HostZip0.damaged"), "an earlier one");
    // The bytes are kept unchanged under the new name, so whatever was in the slot can still be
    // looked at.
    EXPECT_EQ(test::readFile(data() + "HostZip0.damaged-2"), "not a zip at all");
    // The same check that puts the bad file aside also makes the new slot and fills it.
    EXPECT_EQ(zipView(data() + "HostZip0.zip").members, (std::vector<std::string>{"qpcd.cfg"}));
    EXPECT_NE(log().find(data() + "HostZip0.zip is not a zip file; renamed to " + data() + "HostZip0.damaged-2"),
              std::string::npos)
        << log();
}

} // namespace
} // namespace qp::daemon
