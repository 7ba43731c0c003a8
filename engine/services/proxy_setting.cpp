// The proxy setting: its fields, the machine's own proxy and what a
// transfer is told.
#include "engine/services/proxy_setting.h"

#include <curl/curl.h>

#include "base/ascii.h"

namespace qp::engine {

namespace {

// A longer value is cut to this many characters by GetProxySettingField, not refused.
constexpr std::size_t kPortWidth = 63;
constexpr std::size_t kProtocolWidth = 63;
// Used by ReadSystemProxy alone. readProxyChoice holds the same default as the text "8080", so a
// change has to be made in both places.
constexpr int kDefaultProxyPort = 8080;

// The decimal number at the start of `text` (0 when there is none); a
// number too large for a port is kept as read, as the proxy then refuses it.
int readPort(const std::string &text) {
    long port = 0;
    for (char c : text) {
        // The size test comes before the multiplication, so at most 999999 is reached and the int
        // cast cannot overflow: "1234567" stops at 123456, and "80/x" gives 80.
        if (c < '0' || c > '9' || port > 99999)
            break;
        port = port * 10 + (c - '0');
    }
    return static_cast<int>(port);
}

} // namespace

void GetProxySettingField(const std::string &setting, const char *key, std::string &destination, std::size_t width) {
    std::size_t at = findNoCase(setting, key);
    // Returning early keeps the caller's value, which is how the default port in readProxyChoice
    // survives a setting without "port=".
    if (at == std::string::npos)
        return;
    std::size_t start = at + std::char_traits<char>::length(key);
    std::size_t end = setting.find(';', start);
    std::string value = setting.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (value.size() > width)
        value.resize(width);
    destination = value;
}

// Has to run before readProxyChoice, which finds a host only behind "host=". A second call changes
// nothing, as the text then holds "=".
void normaliseProxySetting(std::string &setting) {
    if (!setting.empty() && setting.find('=') == std::string::npos)
        setting = "host=" + setting;
}

// For example, "host=px;port=3128;protocol=socks5" gives the address "px:3128" and Socks5, while
// "host=px" gives "px:8080" and Http.
ProxyChoice readProxyChoice(const std::string &setting) {
    std::string host;
    std::string port = "8080";
    std::string protocol;
    ProxyChoice choice;
    GetProxySettingField(setting, "host=", host);
    GetProxySettingField(setting, "port=", port, kPortWidth);
    GetProxySettingField(setting, "protocol=", protocol, kProtocolWidth);
    GetProxySettingField(setting, "user=", choice.user);
    GetProxySettingField(setting, "password=", choice.password);
    protocol = upperAscii(protocol);
    if (protocol == "SOCKS4")
        choice.kind = ProxyKind::Socks4;
    else if (protocol == "SOCKS5")
        choice.kind = ProxyKind::Socks5;
    choice.address = host + ":" + port;
    return choice;
}

void ApplyProxySetting(CURL *handle, std::string &setting, bool scrambled, ServiceLog &log) {
    if (setting.empty())
        return;
    normaliseProxySetting(setting);
    ProxyChoice choice = readProxyChoice(setting);
    if (choice.kind == ProxyKind::Socks4) {
        // curl_easy_setopt is variadic and reads this option as a long, hence the cast.
        curl_easy_setopt(handle, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_SOCKS4));
        log.line("Setting SOCKS4 protocol");
    } else if (choice.kind == ProxyKind::Socks5) {
        curl_easy_setopt(handle, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_SOCKS5));
        log.line("Setting SOCKS5 protocol");
    } else {
        // Set explicitly, so a handle used before with a SOCKS proxy does not keep that type.
        curl_easy_setopt(handle, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
    }
    // libcurl copies string options, so `choice` may go out of scope afterwards.
    curl_easy_setopt(handle, CURLOPT_PROXY, choice.address.c_str());
    log.format("Setting proxy server: %s", choice.address.c_str());
    if (choice.user.empty())
        return;
    // User and password go separately, so a ":" in either survives.
    curl_easy_setopt(handle, CURLOPT_PROXYUSERNAME, choice.user.c_str());
    curl_easy_setopt(handle, CURLOPT_PROXYPASSWORD, choice.password.c_str());
    // Lets libcurl choose among the authentication methods the proxy offers.
    curl_easy_setopt(handle, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_ANY));
    // For a scrambled setting the user name stays out of the log as well.
    if (!scrambled)
        log.format("Setting proxy user:password: %s:*****", choice.user.c_str());
}

void ReadSystemProxy(platform::RegistryStore &store, std::string &setting) {
    std::optional<platform::RegistryValue> enable = store.getValue(kInternetSettingsKey, "ProxyEnable");
    std::optional<platform::RegistryValue> server = store.getValue(kInternetSettingsKey, "ProxyServer");
    if (!enable || enable->type != platform::RegistryValueType::Number || enable->number != 1)
        return;
    if (!server || server->type != platform::RegistryValueType::Text || server->text.empty())
        return;
    std::string host = server->text;
    int port = kDefaultProxyPort;
    std::size_t colon = host.find(':');
    if (colon != std::string::npos) {
        // The port is read before the resize below cuts it off: "px:3128" becomes
        // "host=px;port=3128".
        port = readPort(host.substr(colon + 1));
        host.resize(colon);
    }
    // Without a "protocol=" field, readProxyChoice takes this as an HTTP proxy.
    setting = "host=" + host + ";port=" + std::to_string(port);
}

} // namespace qp::engine
