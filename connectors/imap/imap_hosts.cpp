// Host names and placeholders as installation settings.
#include "connectors/imap/imap_hosts.h"

#include "platform/settings.h"

namespace qp::imap {

// Looks up each host name or placeholder in the platform settings on every call and keeps no copy
// here; the second argument is the built-in default.
std::string placeholderServer() { return platform::settings().get("ImapPlaceholderServer", "imap.yourserver.com"); }
std::string placeholderUser() { return platform::settings().get("ImapPlaceholderUser", "yourname"); }
std::string googleMailDomain() { return platform::settings().get("GoogleMailDomain", "gmail.com"); }
std::string googleImapHost() { return platform::settings().get("GoogleImapHost", "imap.gmail.com"); }
// Has its own key, so pointing GoogleImapHost at a test server leaves the name signed for XOAUTH
// unchanged.
std::string googleMailHost() { return platform::settings().get("GoogleMailHost", "mail.google.com"); }
std::string yahooMailDomain() { return platform::settings().get("YahooMailDomain", "yahoo.com"); }
std::string yahooImapHost() { return platform::settings().get("YahooImapHost", "imap.mail.yahoo.com"); }
std::string worldwideCloudImapHost() { return platform::settings().get("MicrosoftImapHost", "outlook.office365.com"); }
// One key serves both "gcchigh" and "dod", so changing it moves both.
std::string usGovernmentCloudImapHost() {
    return platform::settings().get("MicrosoftImapHostUsGovernment", "outlook.office365.us");
}
std::string chinaCloudImapHost() { return platform::settings().get("MicrosoftImapHostChina", "partner.outlook.cn"); }

// The default uses example.com, a domain reserved for documentation, so it names no real mailbox.
std::string gmailPlaceholderSender() {
    return platform::settings().get("GmailPlaceholderSender", "unknown@example.com");
}

} // namespace qp::imap
