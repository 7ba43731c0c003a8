// The proxy of a connector's HTTPS transport: the proxy setting as the job
// gives it ("/PROXY": a bare host, or ";"-separated fields "host=",
// "port=", "protocol=", "user=", "password="), the computer's proxy from
// the current user's Internet settings, and the setting applied to a
// libcurl handle. Shared by every connector that talks HTTPS on libcurl.
#pragma once

#include <curl/curl.h>

#include <optional>
#include <string>
#include <string_view>

namespace qp::connector {

// The parts of a proxy setting that a transfer uses.
struct ProxyEndpoint {
    std::string host;
    std::string port = "8080";
    std::string protocol; // upper case: "SOCKS4", "SOCKS5", else an HTTP proxy
    std::string user;
    std::string password;
};

// The value of the field `name` ("host=", with its "=") in a proxy
// setting ("host=p;port=3128;user=ann"): found without regard to case,
// running to the next ";" or the end. nullopt when the setting lacks it.
std::optional<std::string> ParseProxyField(std::string_view proxy, std::string_view name);

// The endpoint of a non-empty setting: a setting without "=" is a bare
// host; every field found replaces its default (port 8080); the protocol
// is upper-cased.
ProxyEndpoint proxyEndpointOf(std::string_view setting);

// The computer's proxy as a proxy setting ("host=%s;port=%d"): the current
// user's Internet settings when "ProxyEnable" is 1 and "ProxyServer" is
// not empty (its port 8080 when it names none), else "".
std::string computerProxy();

// Sets the handle's proxy options for one transfer: SOCKS4 or SOCKS5 when
// the protocol says so, else an HTTP proxy, at "host:port", with the
// user's credentials when a user is given.
void applyCurlProxy(CURL *curl, const ProxyEndpoint &proxy);

} // namespace qp::connector
