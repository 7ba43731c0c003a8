// The Google connector's switch values: what ReadSwitches takes from the
// job's parameter list (switches.h), each under the name of the global it
// sets. Defaults are the values before any switch; ReadSwitches never
// resets them, so a second logon of the same loaded library can only set
// flags again or replace texts and numbers. Texts have the widths of their
// globals (the width counts a terminating NUL): a longer value is refused.
#pragma once

#include <cstdint>
#include <string>

namespace qp::google {

struct GoogleSwitches {
    // ---- Sign-in, proxy and logon ----
    std::string gConsumerKey, gConsumerSecret;   // /XOAUTH [256 each]
    std::string gConsumerKey2, gConsumerSecret2; // /XOAUTH2 [256 each]
    std::string gServiceAccount;                 // /XOAUTHSA [256]; default: the GoogleServiceAccount setting
    std::string gKeyFile;                        // /XOAUTHSA [4096]
    bool gUseServiceAccount = false;             // /XOAUTHSA, always
    std::string gServiceAccount2, gKeyFile2;     // /XOAUTHSA2 [256, 4096]
    bool gUseServiceAccount2 = false;            // /XOAUTHSA2, always
    std::string gGoogleLogin;                    // /GOOGLELOGIN [256], cut at "|"
    std::string gProxy;                          // /PROXY [512], unscrambled, or the computer's proxy
    bool gHidePassword = false;                  // /HPW
    bool gSkipProfileCheck = false;              // /D350
    bool gUndo = false;                          // /UNDO
    bool gDeleteMigrated = false;                // /DELETEMSG

    // ---- Diagnostics ----
    bool gDebug = false;       // /DEBUG
    bool gCurlDebug = false;   // /CURLDEBUG
    bool gMailDebug = false;   // /MAILDEBUG, /DATADEBUG
    bool gCalDebug = false;    // /CALDEBUG, /DATADEBUG
    bool gConDebug = false;    // /CONDEBUG, /DATADEBUG
    std::string gDebugName;    // /DATADEBUG's value [256]
    bool gLogSubjects = false; // /LSUB
    bool gLogUuid = false;     // /LOGUUID

    // ---- Vault export ----
    bool gVault = false;     // /D244, always
    std::string gVaultLogin; // /D244 [256]
    std::string gVaultQuery; // /D244B [1024]
    int gVaultScope = 0;     // /D244C: 1 held data, 2 unprocessed data, else all
    int gD244D = 0;          // /D244D: 1 Google Groups data

    // ---- Folder lists and the read root ----
    bool gShowViews = false;            // /SHOWVIEWS
    bool gNoInventory = false;          // /NOINVENTORY
    std::string gRootFolderId = "root"; // /GN [512]
    bool gIncludeShared = false;        // /D319

    // ---- Gmail reader and mail rules ----
    std::string gMsgDate;            // /MSGDATE [512]
    bool gSkipInboxLabeled = false;  // /D243
    std::string gHistoryFile;        // /D280 [256]
    bool gHistoryMode = false;       // /D280 with a file
    bool gRetryFailed = false;       // /D328
    bool gDeleteEmptyFolder = false; // /D336
    bool gD355 = true;               // /D355 turns it off
    bool gMailRules = false;         // /MAILRULES

    // ---- Gmail writer ----
    std::string gGroupAddress;  // /D256 [1024]
    bool gGroupsMode = false;   // /D256 with a value
    bool gThreadSync = false;   // /D320, always
    std::string gThreadFile;    // /D320 [256]
    bool gFailedIds = false;    // /D327 with a file
    std::string gFailedIdsFile; // /D327 [256]
    bool gD344 = false;         // /D344
    int gSleepMs = 0;           // /SLEEP, never below 0
    bool gDedup = false;        // /DEDUP

    // ---- Attachments on Drive ----
    bool gDetach = false; // /D302, /DETACH remotedrive, /DETACHREMOTE, /DETACHDYNAMIC
    int gDetachSize = 0;  // /D302 (kilobytes); the /DETACH family: 2000000 when 0
    std::string gAttachFolderName = "Detached Migration Attachments"; // /D302B [256]; "root" in any case: empty
    bool gShareFiles = false;                                         // /D319B
    bool gShareNotify = false;                                        // /D319C

    // ---- Drive source ----
    std::string gExportDoc = "doc", gExportSheet = "xls", gExportSlides = "ppt", gExportDrawing = "jpg"; // /D319D
    std::string gD319F;                                                                                  // /D319F [256]

    // ---- Message composer and parser ----
    bool gD184 = true;        // /D184 turns it off
    bool gD81 = false;        // /D81
    bool gMetaCharset = true; // /D253 turns it off
    std::string gAttachDir;   // /ATTACHDIR [256], ending in the path separator

    // ---- Contacts, tasks and calendar readers ----
    int gMaxAttachSize = 4294900; // /MAXATTACHSIZE

    // ---- Calendar reader ----
    bool gForceExpansion = false; // /D179
    std::string gICalUid;         // /ICALUID [256]
    bool gD330 = false;           // /D330
    bool gD247 = false;           // /D247
    bool gD247B = false;          // /D247B
    bool gD247C = false;          // /D247C
    bool gD272 = false;           // /D272

    // ---- Calendar writer ----
    std::string gCalendarName;                    // /CAF, /CAF-T [256]
    std::string gCalendarFolderName = "Calendar"; // /CAF, /CAF-T [256]
    bool gD283 = false;                           // /D283
    bool gCalResource = false;                    // /D287, always
    std::string gCalResourceEmail;                // /D287 [256]
    bool gSendInvitations = false;                // /D207, /D207B
    bool gExternalOnly = false;                   // /D207B
    bool gNoInvitesForPast = false;               // /D347B
    bool gSkipRecurringNotOrganizer = false;      // /D296
    bool gEventAttachments = true;                // /D292 turns it off
    bool gWriteBreakouts = true;                  // /D338 turns it off
    bool gD308 = false;                           // /D308
    bool gD346 = false;                           // /D346
    std::string gD345;                            // /D345 [512]
    bool gD356 = false;                           // /D356
};

} // namespace qp::google
