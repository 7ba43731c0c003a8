// The IMAP connector's settings: what the job's switches, tags and the
// server's dialect set, under the names every part of the connector reads.
// One set per loaded library; the initial values below hold until a switch
// changes them. Texts are std::string; each text that a switch sets has a
// field size (kTextSize, kPathSize...) that the switch table enforces: a
// value that does not fit is refused, never cut.
#pragma once

#include <cstdint>
#include <string>

namespace qp::imap {

// Field sizes of the settings' texts, the terminating NUL included.
inline constexpr std::size_t kTextSize = 256;
inline constexpr std::size_t kSearchSize = 1024;
inline constexpr std::size_t kOffsetTextSize = 32;
inline constexpr std::size_t kDelimiterSize = 16;

struct ImapSettings {
    // ---- Connection and transport ----
    int gSSL = 1;            // TLS on top of the socket ("imaps" with libcurl)
    int gSslVersion = 0;     // /SSL number 0-3; 1 selects TLS 1.0
    int gCurlSslVersion = 0; // /IMAPSSLVER 0-7, CURLOPT_SSLVERSION when nonzero
    bool gUseCurl = false;   // /USECURL: all traffic through libcurl
    bool gCurlDebug = false; // /CURLDEBUG: libcurl's debug lines go to the job log
    int gTimeoutSeconds = 60;
    int gMaxTimeouts = 5;
    bool gTcpDump = false;                    // /DT
    std::string gTcpDumpPath = "c:\\tcpdump"; // replaced by the probe logon when the log folder is known
    bool gAllowReconnect = false;             // /D197, /MAXIMAP, /MAXIMAPSESS and the Gmail dialect
    int gMaxReconnects = 3;
    std::int64_t gMaxIMAPBytes = 0; // /MAXIMAP kilobytes x 1024; 0 = no renewal by volume
    int gRenewSeconds = 3000;       // /MAXIMAPSESS
    bool gRenewByTime = false;      // /MAXIMAPSESS given
    std::int64_t gConnectTime = 0;  // set by each real logon
    std::int64_t gRenewTime = 0;
    int gTokenLifetime = 0;        // /TOKEXP seconds
    std::int64_t gTokenExpiry = 0; // set by the OAuth sign-ins
    bool gLotusLiveTarget = false; // /LOTUSLIVE

    // ---- Diagnostics ----
    bool gDebug = false;
    bool gLocalDebug = false;
    bool gSaveData = false;
    bool gDataDebug = false;
    bool gHidePassword = false;

    // ---- Authentication ----
    std::string gProxyUser, gProxyPassword, gProxyUser2, gProxyPassword2;
    std::string gAdminUser, gAdminPassword, gAdminUser2, gAdminPassword2;
    std::string gXOAuth, gXOAuth2;
    std::string gServiceAccount, gKeyFile, gServiceAccount2, gKeyFile2;
    std::string gMasterSecret, gMasterUser;
    std::string gTenant, gAppId, gAppSecret, gTenant2, gAppId2, gAppSecret2;
    std::string gAppKeyPath;
    std::string gGoogleRefreshKey; // tag "GIMAP": the password is the refresh key
    bool gAuthExchange = false, gAuthPlain = false, gAuthExternal = false, gAuthExternal2 = false;
    bool gTrustedApp = false, gTrustedApp2 = false, gUseEwso2 = false;

    // ---- Folders and listing ----
    std::string gGroupName = "root";
    std::string gInboxName = "INBOX";
    std::string gContactsFolder, gCalendarFolder, gTasksFolder;
    std::string gImapList;         // /IMAPLIST pattern
    std::string gNamespace;        // /NAMESPACE prefix
    std::string gListDir;          // /LISTDIR folder, "/" at the end
    std::string gSharedFolderPath; // /ZFOLDERS
    bool d239 = false, d200 = false, d151 = false, d176 = false;
    std::string d64; // /D64 text
    bool showViews = false, d237 = false, noInventory = false, d238 = false, d321 = false;
    int gLocale = 0;

    // ---- Reader ----
    std::string gImapSearch;
    std::string gMsgDate;
    std::string gSubjectFilter;
    int imapMsg = 1; // /IMAPMSG: first message number of each folder
    bool d114 = false, d316 = false, d279 = false, d243 = false, undelete = false, d137 = false;
    bool deleteMsg = false, undo = false, d326 = false;
    bool gFailedIds = false;
    std::string gFailedIdsPath;
    bool d328 = false, d348 = false, d352 = false;
    std::string gSyncStatePath; // /D120
    std::string gRecoveryPath;  // /D303
    long long maxAttachSize = 4294900;
    int d41 = 1825;
    bool logUuid = false, qpGui = false, detachRemote = false;

    // ---- Writer ----
    int sleepMilliseconds = 0;
    bool ic = false, noFolderSpace = false, d61 = false, d123 = false, d168 = false, noMix = false;
    bool courier = false, d42 = false, d132 = false, d127 = false;
    int d49 = 0;

    // ---- Job, machine and server values ----
    std::string gWorkDir, gLogDir;
    int gTargetSystem = 0;
    int gTzBias = 0, gTzDaylightBias = 0;
    std::string gTzOffsetText;
    std::string gDelimiter = "/";
    std::string gPrimaryNamespace;

    // ---- Dialects (tags and the server's greeting and capabilities) ----
    bool gGmail = false, gScalix = false, gDwarf = false, gCommuniGate = false, gLotusLive = false;
    bool gZimbra = false, gGroupWiseImap = false, gMicrosoft365 = false, gIceWarp = false, gFirstClass = false;
};

} // namespace qp::imap
