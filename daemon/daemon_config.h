// The daemon's configuration: "qpcd.ini" in its data folder (key=value
// lines; docs/formats/daemon-config.md), read into one DaemonState with
// its host table, and on every check the settings block "qpcd.cfg" put
// into every host's upload slot. The state lives as long as the service;
// tests build their own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qp::daemon {

inline constexpr std::size_t kMaxHosts = 100;
inline constexpr std::size_t kHostNameSize = 256;  // the name field, terminator included
inline constexpr std::size_t kIniLineLimit = 1023; // characters of a line that are read
inline constexpr std::size_t kUiVersionSize = 32;  // the block's field, terminator included
inline constexpr std::size_t kProxyTextSize = 512; // the block's field, terminator included
inline constexpr const char *kDaemonIniName = "qpcd.ini";
inline constexpr const char *kAgentConfigName = "qpcd.cfg";

// The settings, with their values at service start.
struct DaemonSettings {
    std::int32_t maxSimultaneous = 0;
    std::int32_t stalledAfter = 0;
    std::int32_t deadAfter = 0;
    std::int32_t shutdownAfter = 0;
    std::int32_t timeout = 0;
    std::int32_t checkConfigFrequency = 30;
    std::int32_t monitorFrequency = 0;
    std::int32_t keepAliveFrequency = 0;
    std::int32_t uploadFrequency = 30;
    std::int32_t jobsPerUpload = 10;
    std::int32_t agentScanJobsFrequency = 30;
    std::int32_t is64Bit = 0;
    bool logToPipe = false;
    bool sendLastRecordOnly = false;
    std::string proxyUrl, proxyUsername, proxyPassword;
    std::string uiVersion;
    std::string proxyText; // built from the three proxy keys at each read
};

struct HostEntry {
    std::string name; // as written in the file, at most 255 bytes
    std::int32_t active = 0;
    std::int32_t contacted = 0;
    std::int32_t runningJobs = 0;
};

// What the daemon keeps of its configuration for the life of the service.
struct DaemonState {
    DaemonSettings settings;
    std::vector<HostEntry> hosts;    // at most kMaxHosts, in the order of the file
    std::uint64_t iniWriteTime = 0;  // FILETIME ticks of the ini last read; 0 before the first
    std::uint64_t skipWriteTime = 0; // of the skip-subjects file last sent; 0 before the first
    bool jobsPerUploadGiven = false; // the last read held a JobsPerUpload key
};

// The text of a new "qpcd.ini".
std::string defaultDaemonIniText();

// Reads an ini's bytes as they come, in chunks of any size, into a copy of
// the state; finish() gives the new state.
class DaemonIniReader {
public:
    explicit DaemonIniReader(const DaemonState &start);
    void feed(std::string_view bytes);
    DaemonState finish();

private:
    void line(std::string_view text);

    DaemonState state_;
    std::string line_;
    bool overLong_ = false; // the rest of a line past kIniLineLimit is dropped
    int hostLines_ = 0;
};

// Applies the lines of an ini (LF or CR LF line ends, each line read up to
// kIniLineLimit characters) to `state`: the host table and the proxy text
// are rebuilt, keys the text does not hold keep their values, the
// JobsPerUpload default applies. Logs "Added %s to host table" and
// "Setting /PROXY %s" (the password as "*****").
void applyDaemonIniText(DaemonState &state, std::string_view text);

// The proxy text for the agents, and the same with the password hidden.
std::string proxyTextOf(const DaemonSettings &settings, bool hidePassword);

// The check: re-reads "qpcd.ini" (creating it with the defaults when
// missing) when it is newer than the last read, logs the settings, and
// puts a fresh "qpcd.cfg" into "HostZip<n>.zip" of every host. An ini that
// cannot be read, created or reopened ends the check and changes nothing.
void ReadDaemonConfig(DaemonState &state);

} // namespace qp::daemon
