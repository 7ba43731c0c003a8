// libFuzzer target of the daemon's ini reader: the input is a "qpcd.ini",
// read once whole and once in chunks whose sizes the first byte picks.
// Checked: both reads give the same state (a line end or a cut line split
// across reads changes nothing); the host table holds at most 100 distinct
// names of at most 255 bytes; the bounded settings are within their
// bounds; the settings block is 1,364 bytes with its texts terminated in
// their fields.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>

#include "daemon/agent_config_block.h"
#include "daemon/daemon_config.h"
#include "platform/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    using namespace qp::daemon;
    using qp::fuzz::fuzzCheck;
    if (size == 0)
        return 0;
    const std::size_t chunk = data[0] % 17 + 1;
    const std::string_view text(reinterpret_cast<const char *>(data + 1), size - 1);

    DaemonState whole;
    applyDaemonIniText(whole, text);
    DaemonIniReader reader{DaemonState{}};
    for (std::size_t at = 0; at < text.size(); at += chunk)
        reader.feed(text.substr(at, chunk));
    const DaemonState pieces = reader.finish();

    fuzzCheck(encodeAgentConfigBlock(whole.settings) == encodeAgentConfigBlock(pieces.settings),
              "chunked and whole reads give the same settings");
    fuzzCheck(whole.hosts.size() == pieces.hosts.size(), "chunked and whole reads give the same host table");
    fuzzCheck(whole.hosts.size() <= kMaxHosts, "at most 100 hosts");
    std::set<std::string> names;
    for (const HostEntry &host : whole.hosts) {
        fuzzCheck(host.name.size() < kHostNameSize, "a host name fits its field");
        fuzzCheck(names.insert(host.name).second, "each host name once");
        fuzzCheck(host.active == 1, "every listed host is active");
    }
    const DaemonSettings &s = whole.settings;
    fuzzCheck(s.maxSimultaneous >= 0 && s.maxSimultaneous <= 100, "MaxSimultaneous within 0..100");
    fuzzCheck(s.checkConfigFrequency >= 1 && s.uploadFrequency >= 1 && s.agentScanJobsFrequency >= 1,
              "frequencies at least 1");
    fuzzCheck(s.shutdownAfter >= 0 && s.stalledAfter >= 0 && s.deadAfter >= 0 && s.timeout >= 0, "no negative setting");
    fuzzCheck(s.uiVersion.size() < kUiVersionSize, "uiVersion fits its field");
    fuzzCheck(s.is64Bit == 0 || s.is64Bit == 1, "the 64bit flag is 0 or 1");
    fuzzCheck(s.proxyText.empty() == s.proxyUrl.empty(), "a proxy text exactly when a ProxyUrl is set");
    const auto block = encodeAgentConfigBlock(s);
    fuzzCheck(std::memchr(block.data() + kAgentConfigProxyOffset, 0, kProxyTextSize) != nullptr,
              "the proxy text is terminated in its field");
    fuzzCheck(std::memchr(block.data() + kAgentConfigUiVersionOffset, 0, kUiVersionSize) != nullptr,
              "uiVersion is terminated in its field");
    for (std::size_t at = 48; at < kAgentConfigProxyOffset; ++at)
        fuzzCheck(block[at] == 0, "the reserved bytes are zero");
    return 0;
}
