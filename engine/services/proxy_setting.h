// The job's proxy setting (`ProxySetting`, the text of `GlobalProxy`):
// ";"-separated "host=", "port=", "protocol=", "user=" and "password="
// fields, keys found without regard to case anywhere in the text; a text
// without any "=" is a bare host name. Read from /PROXY, or from the
// machine's own proxy setting when /PROXY is given empty.
#pragma once

#include <string>

#include "engine/services/service_log.h"
#include "engine/services/transfer_state.h"
#include "platform/registry_store.h"

namespace qp::engine {

// The registry key and values of the machine's own proxy setting.
inline constexpr const char *kInternetSettingsKey =
    "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

enum class ProxyKind { Http, Socks4, Socks5 };

// What a proxy setting asks of a transfer.
struct ProxyChoice {
    ProxyKind kind = ProxyKind::Http;
    std::string address; // "host:port"
    std::string user;    // empty: no proxy credentials
    std::string password;
};

// Copies the value of field `key` ("host=", any case) into `destination`:
// the text after the key up to the next ";" or the end, at most `width`
// characters. Leaves `destination` unchanged when the key is absent.
void GetProxySettingField(const std::string &setting, const char *key, std::string &destination,
                          std::size_t width = 255);

// Rewrites a setting that holds no "=" into "host=<text>".
void normaliseProxySetting(std::string &setting);

// The proxy that a (normalised) setting names; the port defaults to "8080",
// and only "SOCKS4" and "SOCKS5" (any case) choose a SOCKS proxy.
ProxyChoice readProxyChoice(const std::string &setting);

// Applies the setting to `handle`: nothing when it is empty; otherwise
// normalises it in place, sets the proxy type, address and credentials and
// logs "Setting SOCKS4 protocol" / "Setting SOCKS5 protocol",
// "Setting proxy server: %s" and, unless the setting came scrambled,
// "Setting proxy user:password: %s" with the password shown as "*****".
void ApplyProxySetting(CURL *handle, std::string &setting, bool scrambled, ServiceLog &log);

// Fills `setting` with "host=%s;port=%d" from the machine's proxy setting
// (DWORD "ProxyEnable" 1 and a non-empty "ProxyServer" under
// kInternetSettingsKey; a server without ":" takes port 8080). Leaves it
// unchanged otherwise.
void ReadSystemProxy(platform::RegistryStore &store, std::string &setting);

} // namespace qp::engine
