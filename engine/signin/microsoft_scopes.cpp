// The Microsoft sign-ins' scopes.
#include "engine/signin/microsoft_scopes.h"

#include "engine/signin/microsoft_settings.h"

namespace qp::engine {

namespace {

// Builds the scope strings for browser, refresh-token and app-only requests. Scopes are separated
// by spaces within one string, and callers escape the result when they put it into a request. For
// browser sign-ins the choices are applied in sequence, later ones replacing or extending earlier
// ones.
constexpr const char *kTenantFirstScope = "offline_access EWS.AccessAsUser.All User.Read Files.ReadWrite.All Mail.Read";
constexpr const char *kTenantSecondScope = "offline_access User.Read Files.ReadWrite.All Mail.Read";
constexpr const char *kGraphScope = "offline_access User.Read Files.ReadWrite.All Mail.ReadWrite Tasks.ReadWrite "
                                    "Calendars.ReadWrite Contacts.ReadWrite MailboxItem.Read "
                                    "MailboxSettings.ReadWrite";
// The leading space separates it from the list it is appended to.
constexpr const char *kGroupScope = " Group.ReadWrite.All";

} // namespace

std::string imapRefreshScope(bool consumer) {
    return consumer ? std::string("offline_access ") + kOutlookResource + "/IMAP.AccessAsUser.All"
                    : std::string(kOffice365OutlookResource) + "/offline_access IMAP.AccessAsUser.All";
}

std::string imapAppOnlyScope() { return std::string(kOutlookResource) + "/.default"; }

MicrosoftScopes browserSignInScopes(bool consumer, bool imap, bool graph, bool d339) {
    MicrosoftScopes scopes{kTenantFirstScope, kTenantSecondScope};
    if (imap)
        scopes.second =
            consumer ? std::string("offline_access ") + kOutlookResource + "/IMAP.AccessAsUser.All"
                     : std::string(kOffice365OutlookResource) + "/offline_access offline_access IMAP.AccessAsUser.All";
    if (graph)
        scopes.second = kGraphScope;
    // Copies whichever second scope the lines above settled on, so a consumer IMAP sign-in asks
    // for the IMAP scope in both requests.
    if (graph || consumer)
        scopes.first = scopes.second;
    // Comes last because the assignments above replace whole strings and would drop the addition.
    if (d339) {
        scopes.first += kGroupScope;
        scopes.second += kGroupScope;
    }
    return scopes;
}

} // namespace qp::engine
