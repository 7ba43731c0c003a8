// Token requests and answers as the job log may show them: the values of
// their secret fields replaced by "*****" (qp::kHiddenSecret).
#pragma once

#include <string>
#include <string_view>

namespace qp::ews {

// `text` with the value of every secret field replaced by "*****": a form
// or query field "name=value" (the value runs to the next "&" or the end)
// and a JSON member "name": "value". The secret fields are "client_secret",
// "refresh_token", "code" (forms and queries only: a JSON "code" is an
// error's), "access_token", "id_token", "password" and "assertion" (names
// compared exactly, as the identity platform sends them; "code" is not
// found inside "device_code" or "postcode"). A line that begins
// "Authorization:" or "Proxy-Authorization:" (any case) keeps only its name.
std::string maskSecretFields(std::string_view text);

} // namespace qp::ews
