// Reading "qpcd.ini" into the daemon's state and the check that puts the
// settings block into every upload slot.
#include "daemon/daemon_config.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/ascii.h"
#include "daemon/agent_config_block.h"
#include "daemon/agent_protocol.h"
#include "daemon/daemon_folders.h"
#include "daemon/daemon_log.h"
#include "daemon/host_zip.h"
#include "platform/file_times.h"

namespace qp::daemon {

namespace {

// Gives a view into the caller's text, not a copy, so it is valid only as long as that text is.
// Blanks inside the text stay.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Leading decimal digits (after an optional sign), held within int32;
// anything else gives 0.
std::int32_t numberOf(std::string_view text) {
    bool negative = false;
    std::size_t at = 0;
    if (at < text.size() && (text[at] == '-' || text[at] == '+'))
        negative = text[at++] == '-';
    std::int64_t value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        value = value * 10 + (text[at] - '0');
        // Holding the value at the limit after each digit keeps the int64 from overflowing however
        // long the number is. "99999999999" gives 2147483647, with a "-" in front -2147483647;
        // "900s" gives 900.
        if (value > INT32_MAX)
            value = INT32_MAX;
    }
    return static_cast<std::int32_t>(negative ? -value : value);
}

// The first character is raised to upper case before the search, so `letters` must be given in
// upper case: "TY" accepts "true" and "yes". An empty value is a no.
bool startsWithAnyOf(std::string_view value, const char *letters) {
    if (value.empty())
        return false;
    const char first = upperAscii(value.front());
    return std::strchr(letters, first) != nullptr;
}

// The fallback replaces zero, negative values and text without a number, since numberOf turns the
// last into 0.
std::int32_t atLeastOne(std::int32_t value, std::int32_t fallBack) { return value < 1 ? fallBack : value; }

} // namespace

std::string defaultDaemonIniText() {
    return "MaxSimultaneous=1\n"
           "StalledAfter=600\n"
           "DeadAfter=600\n"
           "ShutdownAfter=0\n"
           "Timeout=900\n"
           "Host=127.0.0.1\n";
}

// Works on a copy, so the caller's state is untouched until it takes the result of finish().
// Clearing the hosts means that a host still listed starts again as active, with its contacted and
// runningJobs counts at 0.
DaemonIniReader::DaemonIniReader(const DaemonState &start) : state_(start) {
    state_.hosts.clear();
    state_.settings.proxyText.clear();
    state_.jobsPerUploadGiven = false;
}

void DaemonIniReader::feed(std::string_view bytes) {
    for (char c : bytes) {
        if (c == '\n') {
            // Only the line end goes: LF, or CR LF.
            std::string_view text = line_;
            // In a cut line the last character kept is not the one before the LF, so a CR there
            // belongs to the text and stays.
            if (!text.empty() && text.back() == '\r' && !overLong_)
                text.remove_suffix(1);
            line(text);
            line_.clear();
            overLong_ = false;
        } else if (line_.size() < kIniLineLimit) {
            line_ += c;
        } else {
            // Characters past the limit are dropped up to the next LF, so the rest of a long line
            // is not read as a line of its own.
            overLong_ = true;
        }
    }
}

void DaemonIniReader::line(std::string_view text) {
    // The first "=" splits the line, so a value may itself contain "=". Lines without one, such as
    // blank lines, have no effect.
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos)
        return;
    const std::string_view key = trimmed(text.substr(0, equals));
    const std::string_view value = trimmed(text.substr(equals + 1));
    DaemonSettings &s = state_.settings;
    auto is = [&](const char *name) { return equalsNoCase(key, name); };
    if (is("MaxSimultaneous")) {
        const std::int32_t n = numberOf(value);
        // Held within 1 to 100: "0" and "abc" give 1, "250" gives 100.
        s.maxSimultaneous = n < 1 ? 1 : (n > 100 ? 100 : n);
    } else if (is("StalledAfter")) {
        // The fallback applies to a key that is present with an unusable value: "StalledAfter=0"
        // gives 180, not the value of the last read. A key that is absent leaves the setting
        // alone.
        s.stalledAfter = atLeastOne(numberOf(value), 180);
    } else if (is("DeadAfter")) {
        s.deadAfter = atLeastOne(numberOf(value), 600);
    } else if (is("ShutdownAfter")) {
        // With 0 as the fallback, 0 is a valid setting here and negative values become 0.
        s.shutdownAfter = atLeastOne(numberOf(value), 0);
    } else if (is("Timeout")) {
        s.timeout = atLeastOne(numberOf(value), 300);
    } else if (is("CheckConfigFrequency")) {
        s.checkConfigFrequency = atLeastOne(numberOf(value), 30);
    } else if (is("MonitorFrequency")) {
        s.monitorFrequency = atLeastOne(numberOf(value), 3);
    } else if (is("KeepAliveFrequency")) {
        s.keepAliveFrequency = atLeastOne(numberOf(value), 300);
    } else if (is("UploadFrequency")) {
        s.uploadFrequency = atLeastOne(numberOf(value), 30);
    } else if (is("JobsPerUpload")) {
        s.jobsPerUpload = atLeastOne(numberOf(value), 10);
        state_.jobsPerUploadGiven = true;
    } else if (is("AgentScanJobsFrequency")) {
        s.agentScanJobsFrequency = atLeastOne(numberOf(value), 30);
    } else if (is("ProxyUrl")) {
        s.proxyUrl = value;
    } else if (is("ProxyUsername")) {
        s.proxyUsername = value;
    } else if (is("ProxyPassword")) {
        s.proxyPassword = value;
    } else if (is("uiVersion")) {
        // "unknown" keeps the version already held. Other values are cut to 31 characters, which
        // leaves room for the terminator in the block's field.
        if (!equalsNoCase(value, "unknown"))
            s.uiVersion = value.substr(0, kUiVersionSize - 1);
    } else if (is("64bit")) {
        if (startsWithAnyOf(value, "TY"))
            s.is64Bit = 1;
    } else if (is("LogToPipe")) {
        // Unlike a missing key, a value that starts with none of these letters turns the switch
        // off.
        s.logToPipe = startsWithAnyOf(value, "1TY");
    } else if (is("SendLastRecordOnly")) {
        s.sendLastRecordOnly = startsWithAnyOf(value, "1TY");
    } else if (is("Host") || is("HostName")) {
        if (hostLines_ >= static_cast<int>(kMaxHosts))
            return;
        // Counts lines, not table entries: a repeated host adds to this number as well, and
        // finish() uses it for the JobsPerUpload default.
        ++hostLines_;
        const std::string name(value.substr(0, kHostNameSize - 1));
        for (HostEntry &entry : state_.hosts) {
            // Names are compared exactly, after the cut to 255 bytes. A repeated name makes no
            // second entry, so each host keeps one place in the table.
            if (entry.name == name) {
                entry.active = 1;
                return;
            }
        }
        if (state_.hosts.size() < kMaxHosts) {
            state_.hosts.push_back(HostEntry{name, 1, 0, 0});
            DaemonLog("Added %s to host table", name.c_str());
        }
    }
}

DaemonState DaemonIniReader::finish() {
    // The last line of the text may lack its LF; it is still held in `line_` and is applied here.
    if (!line_.empty() || overLong_) {
        std::string_view text = line_;
        line(text);
        line_.clear();
        overLong_ = false;
    }
    DaemonSettings &s = state_.settings;
    // Built after the last line because the three proxy keys may come in any order. The log gets
    // the form with the hidden password.
    if (!s.proxyUrl.empty()) {
        s.proxyText = proxyTextOf(s, false);
        DaemonLog("Setting /PROXY %s", proxyTextOf(s, true).c_str());
    }
    // Has to wait for the end of the text too, since MaxSimultaneous or further hosts may follow.
    // Three Host lines with MaxSimultaneous=4 give 12.
    if (!state_.jobsPerUploadGiven)
        s.jobsPerUpload = hostLines_ * s.maxSimultaneous;
    return state_;
}

std::string proxyTextOf(const DaemonSettings &settings, bool hidePassword) {
    std::string address = settings.proxyUrl;
    // A ":" from the seventh character on: the one after a scheme
    // ("http://") is passed over.
    const std::size_t colon = address.size() > 6 ? address.find(':', 6) : std::string::npos;
    if (colon != std::string::npos)
        address = address.substr(0, colon) + ";port=" + address.substr(colon + 1);
    return "host=" + address + ";user=" + settings.proxyUsername +
           ";password=" + (hidePassword ? std::string("*****") : settings.proxyPassword);
}

void applyDaemonIniText(DaemonState &state, std::string_view text) {
    DaemonIniReader reader(state);
    reader.feed(text);
    state = reader.finish();
}

namespace {

std::FILE *openIni(const std::string &path) { return std::fopen(path.c_str(), "rbe"); }

void logSettings(const DaemonState &state) {
    const DaemonSettings &s = state.settings;
    DaemonLog("Hosts updated with new configuration:");
    DaemonLog("   MaxSimultaneous=%d", s.maxSimultaneous);
    DaemonLog("   StalledAfter=%d", s.stalledAfter);
    DaemonLog("   DeadAfter=%d", s.deadAfter);
    DaemonLog("   ShutdownAfter=%d", s.shutdownAfter);
    DaemonLog("   CheckConfigFrequency=%d", s.checkConfigFrequency);
    DaemonLog("   UploadFrequency=%d", s.uploadFrequency);
    DaemonLog("   JobsPerUpload=%d", s.jobsPerUpload);
    DaemonLog("   AgentScanJobFrequency=%d", s.agentScanJobsFrequency);
    DaemonLog("   64bit=%d", s.is64Bit);
    DaemonLog("   Timeout=%d", s.timeout);
    for (const HostEntry &entry : state.hosts)
        if (entry.active)
            DaemonLog("   Host Name=%s", entry.name.c_str());
}

} // namespace

void ReadDaemonConfig(DaemonState &state) {
    const DaemonFolders &folders = daemonFolders();
    const std::string path = folders.data + kDaemonIniName;
    DaemonLog("Checking for updated config file %s", path.c_str());
    std::FILE *file = openIni(path);
    if (!file) {
        DaemonLog("Config file not found, err=%d", errno);
        DaemonLog("Creating config file %s", path.c_str());
        // "x" creates the file only when none exists, so an ini that is there but could not be
        // opened is not overwritten with the defaults.
        std::FILE *created = std::fopen(path.c_str(), "wxe");
        if (!created) {
            DaemonLog("Unable to open %s for writing", path.c_str());
            return;
        }
        const std::string text = defaultDaemonIniText();
        const bool written = std::fwrite(text.data(), 1, text.size(), created) == text.size();
        // The close is tested first, so it happens even after a short write. Its result counts
        // because buffered bytes may reach the disk only then.
        if (std::fclose(created) != 0 || !written) {
            DaemonLog("Unable to open %s for writing", path.c_str());
            return;
        }
        file = openIni(path);
        if (!file) {
            DaemonLog("Unable to open newly created config file %s, err=%d", path.c_str(), errno);
            return;
        }
    }
    // The time is taken before the content is read, so a change that moves it on during the read
    // is picked up by the next check.
    const auto writeTime = platform::fileLastWriteTicks(path);
    if (!writeTime.ok()) {
        DaemonLog("Unable to read config file %s: %s", path.c_str(), writeTime.message().c_str());
        std::fclose(file);
        return;
    }
    // iniWriteTime starts at 0, which makes the first check read the file; as long as the time
    // stays the same, later checks skip to the settings block.
    if (*writeTime > state.iniWriteTime) {
        DaemonLog("Detected new config file %s", path.c_str());
        DaemonIniReader reader(state);
        char chunk[4096];
        std::size_t got = 0;
        while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
            reader.feed(std::string_view(chunk, got));
        const bool failed = std::ferror(file) != 0;
        // errno is saved at once, as closing the file may change it.
        const int error = errno;
        std::fclose(file);
        if (failed) {
            DaemonLog("Unable to read config file %s: %s", path.c_str(), std::strerror(error));
            // `state` and its iniWriteTime are still the old ones here, so the next check tries
            // the same file again.
            return;
        }
        state = reader.finish();
        // Must follow the assignment above: the reader's copy carries the old time and would
        // overwrite the new one.
        state.iniWriteTime = *writeTime;
        // The agent protocol keeps its own copy of these three settings, which has to follow each
        // new read.
        AgentRequestSettings &request = agentProtocol().settings;
        request.maxSimultaneous = state.settings.maxSimultaneous;
        request.timeout = state.settings.timeout;
        request.is64Bit = state.settings.is64Bit;
        logSettings(state);
    } else {
        std::fclose(file);
    }

    // From here on the work is done at each check, whether or not the ini changed.
    const std::string blockPath = folders.temp + kAgentConfigName;
    if (Status written = writeAgentConfigFile(blockPath, state.settings); !written) {
        DaemonLog("Unable to write %s: %s", blockPath.c_str(), written.message().c_str());
        return;
    }
    // The slot number is the host's place in the table, so the order of `hosts` decides which zip
    // belongs to whom. A slot that fails does not keep the others from getting the block.
    for (std::size_t n = 0; n < state.hosts.size(); ++n)
        (void)putFileIntoHostZip(hostZipPath(n), blockPath, kAgentConfigName);
}

} // namespace qp::daemon
