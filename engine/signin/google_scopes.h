// The scopes the Google sign-ins ask for, chosen by a set of letters.
//
// The letter set belongs to the job (it starts as "MCTADRE" or the /D297
// value, which is also kept as the service-account reset copy). Each use
// adds "E" for /D287 and "G" for /D256. In Vault mode the base scopes are
// left out; a user sign-in adds "V" and "M" to the set for good, a
// service-account token asks for exactly "V" and "M".
#pragma once

#include <string>
#include <string_view>

namespace qp::engine {

inline constexpr const char *kDefaultGoogleScopeLetters = "MCTADRE";

// The switches and modes a scope choice depends on.
struct GoogleScopeChoice {
    bool d287 = false;      // add "E"
    bool d256 = false;      // add "G"
    bool vaultMode = false; // `GlobalVaultMode`
};

// The letter set of a user sign-in: `letters` gains "E", "G", and in Vault
// mode "V" and "M", where missing; the change stays for later calls.
void prepareUserSignInLetters(std::string &letters, const GoogleScopeChoice &choice);

// The letter set of a service-account token: `letters` is restored from
// `resetCopy`, gains "E" and "G" as the switches ask, and in Vault mode
// becomes exactly "VM".
void prepareServiceAccountLetters(std::string &letters, const std::string &resetCopy, const GoogleScopeChoice &choice);

// The blank-separated scope text: the base scopes (gmail.labels,
// userinfo.profile) unless `vaultMode`, then the scopes of the letters
// present, in the fixed order M D F A C T R G E V. Unknown letters are
// ignored.
std::string googleScopeText(std::string_view letters, bool vaultMode);

} // namespace qp::engine
