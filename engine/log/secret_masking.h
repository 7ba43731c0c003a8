// Keeps passwords, keys and tokens out of the job log. The command-line log
// of job start shows every parameter token; a token that carries a secret
// shows "*****" in the secret's place, whether or not /HPW is given, and
// never a scrambled form (scrambling can be undone).
#pragma once

#include <string>
#include <string_view>

namespace qp::engine {

inline constexpr std::string_view kMaskedSecret = "*****";

// "password=<value>" fields (any case) of a ";"-separated text such as a
// proxy setting get "*****" for their value; the rest stays.
std::string maskPasswordFields(std::string_view text);

// How token `token` is shown in the command-line log, `previous` being the
// token before it (empty for the first). A token is secret when the one
// before it names a password, an authentication, a key or a certificate
// password (it contains "AUTH", "PASSWORD", "GWAPPKEY", "SMIME",
// "MASTERUSER", "/D334" or "/PROXYUSERPWD", any case):
//  - after a master user's switch it shows the part up to and including
//    its first blank, then "*****" (the whole of it "*****" without a
//    blank);
//  - with a "|" (else "/") after its first character it shows the part up
//    to and including that separator, then "*****";
//  - else with "password=" fields, those values are masked;
//  - else it shows "*****".
// A secret token that is itself a switch is shown as it is (a missing
// value). A value after /PROXY shows its password fields masked, or
// "*****" when it was given scrambled ("~" first). Every other token shows
// its "password=" fields masked.
std::string maskParameterForLog(std::string_view previous, std::string_view token);

} // namespace qp::engine
