// The temporary profile through which a logon reaches an Exchange mailbox
// or a PST file: its name, its creation (a leftover of that name, from a
// job that was killed, is deleted first) and its deletion once the session
// it served is open.
#pragma once

#include <string>

#include "connectors/kit/failure.h"
#include "connectors/mapi/exh_state.h"

namespace qp::exh {

// "QPTmp", "From" (reader) or "To" (writer), then the UserId when it is not
// empty and does not begin with "/", else the process id followed at once
// by a rand() value. Under /NHS a non-empty UserId alone.
std::string temporaryProfileName(bool reader, const std::string &userId, bool nhs);

// Makes the empty profile `name` with `password` as its profile password,
// keeping the profile admin and the name in the session. E_ACCESSDENIED
// from CreateProfile counts as made. Failures: extended error 208 (no
// profile admin) or 209 (the profile; its text shows "*****" for the
// password).
connector::Outcome createTemporaryProfile(ExhState &state, const std::string &name, const std::string &password);

// Deletes the session's temporary profile, when one is still there, and
// forgets it; the open session keeps working. Results are not looked at.
void deleteTemporaryProfile(ExhState &state);

} // namespace qp::exh
