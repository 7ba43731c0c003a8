// Zoho's hosts from the installation's settings.
#include "connectors/zoho/zoho_hosts.h"

#include "platform/settings.h"

namespace qp::zoho {

// Maps each interface to a host name read from the settings at every call, with a built-in
// default, and builds request URLs from it. Mail leaves the switch by `break`, so the last return
// also serves a value outside the enum.
std::string zohoHost(ZohoHost host) {
    switch (host) {
    case ZohoHost::Calendar: return platform::settings().get("ZohoCalendarHost", "calendar.zoho.com");
    case ZohoHost::Contacts: return platform::settings().get("ZohoContactsHost", "contacts.zoho.com");
    case ZohoHost::Mail: break;
    }
    return platform::settings().get("ZohoMailHost", "mail.zoho.com");
}

std::string zohoUrl(ZohoHost host, std::string_view path) { return "https://" + zohoHost(host) + std::string(path); }

std::string zohoPlaceholderAddress() { return platform::settings().get("ZohoPlaceholderAddress", "yourname@zoho.com"); }

} // namespace qp::zoho
