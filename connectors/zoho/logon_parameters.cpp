// The logon dialog's texts.
#include "connectors/zoho/logon_parameters.h"

#include "connectors/zoho/zoho_hosts.h"
#include "qp/com_log.h"

namespace qp::zoho {

// rfind with position 0 matches only at the start, and case counts: "MRO2" is a report tag, "XMRO"
// and "mro" are not.
bool isReportOnlyTag(const std::string &tag) { return tag == "NULL" || tag.rfind("MRO", 0) == 0; }

int fillLogonDialog(ZohoState &state, int dataType, int adrType, const std::string &tag, LogonDialog &d) {
    com_Log("GetLogonParameters for QPZOH: DataType=%d, AdrType=%d, Tag=%s", dataType, adrType, tag.c_str());
    d.switchList.clear();
    ReadZohoSwitches(state.switches);
    if (isReportOnlyTag(tag)) {
        // zohoLogon reads this flag and then returns before it opens the transport, whatever tag
        // it is given.
        state.logon.reportOnly = true;
        d.userLabel = d.passwordLabel = d.databaseLabel = d.miscLabel = d.checkLabel = "";
        return 0;
    }
    d.passwordLabel = "";
    d.databaseLabel = "Zoho Email Address:";
    if (d.defaultDatabase.empty())
        d.defaultDatabase = zohoPlaceholderAddress();
    return 0;
}

} // namespace qp::zoho
