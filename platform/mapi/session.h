// The session side of the stand-in: what MAPILogonEx, MAPIAdminProfiles and
// the session's AdminServices hand out, and the state a session shares
// with the service admins and the address book it opens.
#pragma once

#include <memory>
#include <string>

#include "platform/mapi/profile_registry.h"
#include "platform/mapi/session_interfaces.h"

namespace qp::mapi {

// A session's view of its profile: read at logon and again after each
// change made through its service admin, so the session keeps working when
// the profile is deleted under it (a temporary profile).
struct SessionState {
    std::string profileName;
    ProfileRecord profile;
};

// Texts handed in: UTF-16 under MAPI_UNICODE, else 8-bit; as UTF-8.
std::string textArgument(const void *text, ULONG flags);
// *error for GetLastError: the thread's last error and its component.
HRESULT lastErrorFor(ULONG flags, MAPIERROR **error);

IMsgServiceAdmin *newMsgServiceAdmin(std::string profileName, std::shared_ptr<SessionState> session);
IAddrBook *newAddressBook(std::shared_ptr<SessionState> session);

} // namespace qp::mapi
