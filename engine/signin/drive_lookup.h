// `com_GetM365Drives` inside: a Graph token (app-only for a tenant, or
// renewed from a refresh token with the built-in application) and the
// OneDrive drive of a user, or the confirmation of a drive identifier, in
// one of four Microsoft clouds.
#pragma once

#include <string>

#include "engine/services/service_log.h"
#include "engine/services/transfer_state.h"
#include "engine/signin/microsoft_sign_in.h"
#include "platform/settings.h"

namespace qp::engine {

struct DriveLookupOptions {
    MicrosoftSignInOptions signIn;
    bool rcDebug = false;    // /RCDEBUG: the drive answer goes to a file
    std::string debugFolder; // the data folder's debug/ (ends in "/")
};

// The arguments, in and out.
struct DriveLookup {
    std::string tenant;       // empty: the refresh-token flow (then "common")
    std::string clientId;     // app-only; the refresh flow writes the built-in one
    std::string clientSecret; // app-only; the refresh flow writes the built-in one
    std::string refreshToken;
    std::string cloud;
    std::string user;        // an address, or a drive identifier without "@"
    std::string drives;      // "<type>|<id>;" entries
    std::string tokenAnswer; // the last token answer as compact JSON
};

// 1 success, 0 failure (logged). `lookup` holds every output the call
// wrote; the drives text changes only on success.
int GetM365Drives(DriveLookup &lookup, const DriveLookupOptions &options, const platform::Settings &settings,
                  TransferState &transfer, ServiceLog &log);

// The name of the /RCDEBUG file of a user: "msdrives-<user>.js" with every
// "/" and ".." of the user's text made harmless.
std::string driveDebugFileName(const std::string &user);

} // namespace qp::engine
