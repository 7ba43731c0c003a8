// The proxy setting's parts and their use on a libcurl handle.
#include "connectors/kit/proxy_endpoint.h"

#include <cstdlib>

#include "base/ascii.h"
#include "qp/com_registry.h"

namespace qp::connector {

// Takes a proxy setting from text to a libcurl handle: proxyEndpointOf pulls the fields out with
// ParseProxyField, and applyCurlProxy sets the resulting endpoint on the handle. computerProxy
// writes the registry's proxy in the same field form, so its non-empty result can take the same
// path.
std::optional<std::string> ParseProxyField(std::string_view proxy, std::string_view name) {
    const std::size_t at = findNoCase(proxy, name);
    if (at == std::string_view::npos)
        return std::nullopt;
    const std::size_t start = at + name.size();
    const std::size_t end = proxy.find(';', start);
    return std::string(proxy.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
}

ProxyEndpoint proxyEndpointOf(std::string_view setting) {
    std::string text(setting);
    // A bare "p1" becomes "host=p1", so the field loop below serves both forms.
    if (text.find('=') == std::string::npos)
        text = "host=" + text;
    struct Field {
        const char *name;
        std::string ProxyEndpoint::*value;
    };
    static constexpr Field kFields[] = {
        {"host=", &ProxyEndpoint::host},         {"port=", &ProxyEndpoint::port},
        {"protocol=", &ProxyEndpoint::protocol}, {"user=", &ProxyEndpoint::user},
        {"password=", &ProxyEndpoint::password},
    };
    ProxyEndpoint endpoint;
    // A field that is missing leaves the endpoint's default alone, which is how the port stays
    // 8080.
    for (const Field &field : kFields)
        if (auto value = ParseProxyField(text, field.name))
            endpoint.*field.value = *value;
    // applyCurlProxy compares the protocol with upper-case names, case included.
    endpoint.protocol = upperAscii(endpoint.protocol);
    return endpoint;
}

std::string computerProxy() {
    static constexpr const char *kInternetSettings = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
    int enabled = 0;
    if (com_GetRegDword(HKEY_CURRENT_USER, kInternetSettings, "ProxyEnable", &enabled) != 1 || enabled != 1)
        return {};
    char server[QP_REGISTRY_BUFFER] = "";
    if (com_GetRegValue(HKEY_CURRENT_USER, kInternetSettings, "ProxyServer", server) != 1 || server[0] == '\0')
        return {};
    std::string_view text(server);
    const std::size_t colon = text.find(':');
    // Without a colon the count is npos, and substr then takes the whole text.
    const std::string host(text.substr(0, colon));
    // "p1:3128" ends as "host=p1;port=3128", and "p1" alone as "host=p1;port=8080".
    const int port = colon == std::string_view::npos ? 8080 : std::atoi(std::string(text.substr(colon + 1)).c_str());
    return "host=" + host + ";port=" + std::to_string(port);
}

void applyCurlProxy(CURL *curl, const ProxyEndpoint &proxy) {
    long type = CURLPROXY_HTTP;
    if (proxy.protocol == "SOCKS4")
        type = CURLPROXY_SOCKS4;
    else if (proxy.protocol == "SOCKS5")
        type = CURLPROXY_SOCKS5;
    curl_easy_setopt(curl, CURLOPT_PROXYTYPE, type);
    const std::string address = proxy.host + ":" + proxy.port;
    // libcurl keeps its own copy of string options, so these local strings may end with the call.
    curl_easy_setopt(curl, CURLOPT_PROXY, address.c_str());
    if (!proxy.user.empty()) {
        const std::string credentials = proxy.user + ":" + proxy.password;
        curl_easy_setopt(curl, CURLOPT_PROXYUSERPWD, credentials.c_str());
    }
}

} // namespace qp::connector
