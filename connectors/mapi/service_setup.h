// The message service a logon adds to its session's profile: an Exchange
// mailbox ("MSEMS") or a PST file ("MSUPST MS", "MSPST MS"), created and
// configured through the session's service admin, after which the
// temporary profile that held it is deleted.
#pragma once

#include <string>

#include "connectors/kit/failure.h"
#include "connectors/mapi/exh_state.h"

namespace qp::exh {

struct ServiceRequest {
    std::string provider;    // "MSEMS", "MSUPST MS" or "MSPST MS"
    std::string displayName; // the service display name
    std::string mailbox;     // Exchange: the UserId
    std::string server;      // Exchange: the Database
    std::string pstPath;     // PST: the file
    std::string password;    // PST: its password (not written under /NOPRPW)
};

// Adds and configures the service in the profile of the session's open
// session. Each failed step gives its extended error (211 to 217) and
// result 4, and takes the temporary profile away. Under /FEMS the service
// stays in the default profile and the logon ends: MAPI is ended and the
// result is extended error 218. In profile-plus-PST mode the service stays
// in the existing profile; otherwise the temporary profile is deleted once
// the service is configured (the session keeps working).
connector::Outcome addServiceToProfile(ExhState &state, const ServiceRequest &request);

} // namespace qp::exh
