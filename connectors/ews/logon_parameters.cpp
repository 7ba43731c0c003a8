// The logon dialog's texts.
#include "connectors/ews/logon_parameters.h"

#include "connectors/ews/ews_hosts.h"

namespace qp::ews {

namespace {

// Chooses the logon dialog's texts from the data type, the tag and the settings. fillLogonDialog
// takes the switch list from switchListOf, which gives an empty list for an unknown data type, and
// changes nothing but the dialog it is handed.
std::string switchListOf(int dataType) {
    switch (dataType) {
    case 0: return "/AUTHEWSI;/AUTHEWSD;/EWSARCHS;/AUTHHTTP;/EWSPUB;/D198";
    case 1: return "/AUTHEWSI2;/AUTHEWSD2;/EWSARCHT;/AUTHHTTP2;/EWSPUB2;/D251";
    case 2: return "/CF";
    case 3: return "/CF;/LASTFIRST;/D219";
    case 4: return "/CAF";
    case 5: return "/CAF;/D127;/D207;/D211;/D219";
    case 6: return "/CAT";
    case 7: return "/CAT;/D219";
    default: return "";
    }
}

} // namespace

void fillLogonDialog(const EwsSettings &settings, int dataType, const std::string &tag, LogonDialog &d) {
    d.switchList = switchListOf(dataType);
    d.userLabel = "User Email:";
    if (!settings.gOAuth)
        d.passwordLabel = "Password:";
    d.databaseLabel = "Server Name:";
    d.miscLabel = d.checkLabel = d.browseFilter = "";
    // A server text that came in is kept; only an empty one gets the tag's default.
    if (d.defaultDatabase.empty()) {
        if (tag == "EWS" || tag == "EWSS")
            d.defaultDatabase = onPremisesServerHint();
        else if (tag == "EWSR")
            d.defaultDatabase = hostedExchangePattern();
        else
            d.defaultDatabase = worldwideEwsHost();
    }
    if (tag == "ONEDRIVE")
        d.checkLabel = "Include Shared";
    // Tested after the tag, so for ONEDRIVE with data type 4 this text replaces the one set above.
    if (dataType == 4)
        d.checkLabel = "Upcoming events only";
}

} // namespace qp::ews
