// The proxy setting's parts.
#include "connectors/ews/proxy_setting.h"

#include "base/ascii.h"
#include "base/secret_text.h"
#include "connectors/ews/switches.h"
#include "qp/com_log.h"

namespace qp::ews {

void applyProxySetting(EwsState &state) {
    EwsSettings &s = state.settings;
    LogonValues &logon = state.logon;
    // The switch works by emptying the setting, so the test below then leaves the proxy parts
    // untouched.
    if ((logon.gReader == 1 && s.noEwsProxy) || (logon.gReader == 0 && s.noEwsProxy2))
        s.gProxy.clear();
    if (s.gProxy.empty())
        return;
    com_Log("Parsing proxy value %s", redactSecrets(s.gProxy).c_str());
    // Fields are found by name, so a bare value needs one before the parsing: "proxy1" becomes
    // "host=proxy1".
    if (s.gProxy.find('=') == std::string::npos)
        s.gProxy = "host=" + s.gProxy;
    struct Field {
        const char *name;
        std::string LogonValues::*value;
    };
    // Each name is paired with the member it fills, so a new field needs only a new row.
    static constexpr Field kFields[] = {
        {"host=", &LogonValues::gProxyHost},         {"port=", &LogonValues::gProxyPort},
        {"protocol=", &LogonValues::gProxyProtocol}, {"user=", &LogonValues::gProxyUser},
        {"password=", &LogonValues::gProxyPassword},
    };
    for (const Field &field : kFields)
        if (auto value = ParseProxyField(s.gProxy, field.name))
            logon.*field.value = *value;
    logon.gProxyProtocol = upperAscii(logon.gProxyProtocol);
}

} // namespace qp::ews
