// Host names and placeholders the connector shows or uses as defaults:
// installation settings (settings.conf) whose defaults are the real
// providers' values, so tests and sites can change them.
#pragma once

#include <string>

namespace qp::imap {

// The logon dialog's placeholder server name and user name.
std::string placeholderServer();
std::string placeholderUser();
// Google's and Yahoo's consumer mail domains and IMAP hosts.
std::string googleMailDomain();
std::string googleImapHost();
// Google's mail host, which the legacy XOAUTH request names and signs.
std::string googleMailHost();
std::string yahooMailDomain();
std::string yahooImapHost();
// The Exchange Online IMAP hosts behind the logon's cloud names
// "worldwide", "gcchigh" and "dod" (the US government cloud), and
// "china".
std::string worldwideCloudImapHost();
std::string usGovernmentCloudImapHost();
std::string chinaCloudImapHost();
// The sender address a message written to Gmail gets when it has none.
std::string gmailPlaceholderSender();

} // namespace qp::imap
