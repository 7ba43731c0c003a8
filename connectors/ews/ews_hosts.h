// Host names the connector shows or uses as defaults: installation
// settings (settings.conf) whose defaults are the real services' values,
// so tests and sites can change them.
#pragma once

#include <string>

namespace qp::ews {

// The logon dialog's hint for an on-premises Exchange server (tags "EWS"
// and "EWSS").
std::string onPremisesServerHint();
// The host-name pattern of a hosting provider's Exchange service (tag
// "EWSR").
std::string hostedExchangePattern();
// The EWS host of the worldwide Microsoft 365 cloud.
std::string worldwideEwsHost();

// The Exchange Online EWS hosts of the national clouds: US government
// (GCC High), US Department of Defense and China (the partner's host).
std::string gccHighEwsHost();
std::string dodEwsHost();
std::string chinaEwsHost();

// The Microsoft Graph hosts of the four clouds (the sign-in's settings).
std::string worldwideGraphHost();
std::string gccHighGraphHost();
std::string dodGraphHost();
std::string chinaGraphHost();

// The identity platform hosts: worldwide and US government.
std::string worldwideIdentityHost();
std::string usGovernmentIdentityHost();

} // namespace qp::ews
