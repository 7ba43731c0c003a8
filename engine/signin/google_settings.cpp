// The Google sign-ins' installation settings and their defaults.
#include "engine/signin/google_settings.h"

namespace qp::engine {

// Gathers the Google settings, each with a fallback for an absent entry; the values are matched to
// the fields of GoogleSettings by position, and as all are strings, a swapped pair would still
// compile.
GoogleSettings googleSettings(const platform::Settings &settings) {
    return GoogleSettings{
        settings.get("GoogleClientId", "5873402916728-h7wq2mz9rv4cx6bn1ty8lk3dp5sfga0e.apps.googleusercontent.com"),
        settings.get("GoogleClientSecret", "GOVLKL-Oc3eZx8TtKe6JvH7vDo0NhYk7FoW"),
        settings.get("GoogleAccountsHost", "accounts.google.com"),
        settings.get("GoogleGmailHost", "gmail.googleapis.com"),
        settings.get("GoogleDriveHost", "www.googleapis.com"),
        settings.get(kGoogleServiceAccountSetting, ""),
        settings.get("GoogleServiceAccountKeyFile", ""),
    };
}

} // namespace qp::engine
