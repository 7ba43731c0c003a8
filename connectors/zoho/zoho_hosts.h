// Zoho's three hosts by the interface they serve, each an installation
// setting (docs/formats/settings.md) whose default is Zoho's own host, so
// that tests point them at a fake on 127.0.0.1 ("127.0.0.1:<port>"); and
// the example address the logon dialog offers.
#pragma once

#include <string>
#include <string_view>

namespace qp::zoho {

enum class ZohoHost {
    Mail,     // ZohoMailHost: folders, messages, tasks (shared with the engine's sign-in)
    Calendar, // ZohoCalendarHost: calendars and events
    Contacts, // ZohoContactsHost: contact categories and contacts
};

// The host of an interface ("name" or "name:port").
std::string zohoHost(ZohoHost host);

// "https://<host>" + path (the path begins with "/").
std::string zohoUrl(ZohoHost host, std::string_view path);

// The logon dialog's example address (ZohoPlaceholderAddress).
std::string zohoPlaceholderAddress();

} // namespace qp::zoho
