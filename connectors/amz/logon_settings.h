// What the WorkMail connector keeps of its switches and of its logon:
// the switch settings ReadSwitches fills (the transport's own ones live in
// AmzSwitches, TransportState and SessionValues), and the session values
// Logon sets (reader or writer, the root of the folder search, the token,
// the machine's zone, the default folders).
#pragma once

#include <cstdint>
#include <string>

namespace qp::amz {

// The impersonation role's four values of /AUTHAMZI or /AUTHAMZI2.
struct ImpersonationValues {
    std::string roleId, organizationId, accessKey, accessSecret;
};

struct AmzSettings {
    bool d219 = false, d81 = false, d68 = false, logUuid = false, eih = false, d253 = false;
    bool mailDebug = false, calDebug = false, conDebug = false, d198 = false, logSubjects = false;
    bool ewsArchS = false, ewsArchT = false, ewsPub = false, d207 = false, d298 = false, d211 = false;
    bool d142 = false, d221 = false, noEwsProxy = false;
    std::string gDebugName;      // /DATADEBUG value
    int sleepMilliseconds = 0;   // /SLEEP
    int gGetItemRetries = 3;     // /POSTTO third field
    int createRetries = 3;       // /D261
    int maxAttachSize = 9999999; // /MAXATTACHSIZE
    int itemsPerBundle = 1;      // /D251
    int gDstOffset = 0;          // /DSTOFFSET, else the machine's daylight bias
    bool dstOffsetGiven = false;
    int folderLevelsLeftOut = 0;                                // /D49
    long gHttpAuth = 1;                                         // /AUTHHTTP: the mask each logon starts from
    long gHttpAuthTarget = -1;                                  // /AUTHHTTP2
    ImpersonationValues source;                                 // /AUTHAMZI
    ImpersonationValues target;                                 // /AUTHAMZI2
    std::string delegateAdmin, delegatePassword;                // /AUTHAMZD
    std::string delegateAdmin2, delegatePassword2;              // /AUTHAMZD2
    std::string gContactsFolder, gCalendarFolder, gTasksFolder; // /CF, /CAF, /CAT ("^" paths)
    std::string gNotesFolder = "Notes";                         // /CAN
    std::string gRootName = "root";                             // /GN
};

struct LogonValues {
    bool gReader = true;
    bool gUpcomingOnly = false;
    std::string gRoleId, gOrganizationId; // the role in use
    std::string gOrigEWSUser;
    std::string gAccessToken;    // "" when none
    int gTokenLifetime = 0;      // seconds ("ExpiresIn")
    std::int64_t gTokenTime = 0; // seconds on the platform clock
    std::string gRootFolderName; // distinguished id of the search root
    std::string gRootFolderId;   // its EWS id
    std::string gContactsFolder, gCalendarFolder, gTasksFolder, gNotesFolder;
    int gBias = 0;              // the machine's standard bias, minutes
    std::string gUtcOffsetText; // "+0100"
    std::string gTimeZoneName;  // the machine zone's standard name
    std::string gLogDir;        // the engine's log folder
};

} // namespace qp::amz
