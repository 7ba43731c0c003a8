// The logon's opening lines.
#include "connectors/google/logon.h"

#include <string_view>

#include "base/secret_text.h"
#include "qp/com_log.h"

namespace qp::google {

void logLogonLines(const LogonLine &line) {
    com_Log("Running qpggl.so, compile time %s", __DATE__ " " __TIME__);
    com_Log("G Suite logon, Param=%d, Tag=%s, AdrType=%d, CheckValue=%d, UserId=%s/%s, Database=%s", line.param,
            line.tag.c_str(), line.adrType, line.checkValue, line.userId.c_str(), std::string(kSecretMask).c_str(),
            line.database.c_str());
}

void readProxySetting(GoogleState &state) {
    if (!state.switches.gProxy.empty())
        state.logon.proxy = connector::proxyEndpointOf(state.switches.gProxy);
}

} // namespace qp::google
