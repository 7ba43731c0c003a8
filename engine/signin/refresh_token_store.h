// `RefreshTokenStore`: the per-account refresh tokens of the sign-ins, kept
// in the registry store (mode 0600) under "SOFTWARE\Quorvane Corp." of the
// current user, one text value per account named by its address. The
// Google and Zoho sign-ins keep them in the "~"-and-hex form and trim the
// address's trailing blanks first; the IMAP and EWS connectors keep
// Microsoft refresh tokens as they are. A job from the console (/QPC
// without /QPLT) reads the machine's key instead, where the console put the
// tokens of its users.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/registry_store.h"

namespace qp::engine {

// The key under both hives; registry key names ignore case, so the
// connectors' "Software\Quorvane Corp." is the same key.
inline constexpr const char *kRefreshTokenKey = "SOFTWARE\\Quorvane Corp.";

enum class RefreshTokenHive { CurrentUser, LocalMachine };
enum class RefreshTokenForm {
    Plain,    // the token as it stands (Microsoft tokens of the connectors)
    Scrambled // "~" and hex (Google and Zoho)
};

class RefreshTokenStore {
public:
    explicit RefreshTokenStore(platform::RegistryStore &store) : store_(store) {}

    // The hive a sign-in reads: the machine's for a job from the console
    // that may not sign in itself (/QPC without /QPLT), else the user's.
    static RefreshTokenHive readHive(bool consoleJob, bool signInAllowed);
    // The value name of an account: the address, without trailing blanks,
    // tabs, CR and LF when `trimmed`.
    static std::string accountName(std::string_view address, bool trimmed);

    // The stored token of the value `account`, unscrambled when it is kept
    // scrambled; nothing when there is none or it is empty.
    std::optional<std::string> read(std::string_view account, RefreshTokenHive hive, RefreshTokenForm form);
    // Stores the token under the current user's key (every write goes there).
    Status write(std::string_view account, std::string_view token, RefreshTokenForm form);

private:
    platform::RegistryStore &store_;
};

} // namespace qp::engine
