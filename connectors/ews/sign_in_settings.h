// What the Microsoft sign-ins of the connector take from the installation's
// settings (settings.conf, platform/settings.h), under the engine's names
// and with its defaults: the application registration, the redirect page
// and each cloud's Graph resource. Each call reads the settings again, so
// nothing here is kept.
#pragma once

#include <string>
#include <string_view>

namespace qp::ews {

// "MicrosoftClientId": the built-in application (client) identifier.
std::string microsoftClientId();
// The built-in application's secret sent with refresh-token requests:
// "MicrosoftClientSecret" for work and school accounts,
// "MicrosoftConsumerClientSecret" for consumer accounts.
std::string delegatedClientSecret(bool consumerAccount);
// "SignInRedirectUrl": the redirect page of the browser sign-ins, which
// refresh-token requests name too.
std::string signInRedirectUrl();

// The ".default" scope of the Graph resource of the cloud whose Graph host
// is `graphHost` (compared without regard to case): the US government
// ("MicrosoftGraphHostGccHigh"), DoD ("MicrosoftGraphHostDod") or China
// ("MicrosoftGraphHostChina") resource for those hosts, the worldwide one
// for any other ("https://graph.microsoft.com/.default").
std::string graphDefaultScope(std::string_view graphHost);

} // namespace qp::ews
