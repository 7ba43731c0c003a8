// The EWS and Microsoft 365 connector's switch values: what ReadSwitches
// takes from the job's parameter list (switches.h). Values the logon state
// keeps under a name of its own carry that name (`gProxy`, `CurlTimeout`);
// the others are named after their switch (/D282 is `d282`, /DEBUG is
// `debug`). A plain switch belongs to the reader (source); its twin ending
// in "2" (or "T" for the archive) to the writer (target), whose values the
// logon copies over the working ones.
#pragma once

#include <cstdint>
#include <string>

namespace qp::ews {

struct EwsSettings {
    // ---- Transport and authentication ----
    int CurlTimeout = 600;      // /HTTPTO a: whole-transfer limit in seconds
    int CurlLogonTimeout = 120; // /HTTPTO b
    int MaxHTTPRetries = 5;     // /POSTTO a: attempts per transfer
    int SleepSeconds = 1;       // /POSTTO b: seconds between transport retries
    int MaxPostRetries = 3;     // /POSTTO c: SOAP-level retries
    std::string gProxy;         // /PROXY (unscrambled), or the computer's proxy
    bool noEwsProxy = false;    // /NOEWSPROXY: the reader uses no proxy
    bool noEwsProxy2 = false;   // /NOEWSPROXY2: the writer uses no proxy
    std::string gCipherList;    // /CIPHER
    long gSslVersion = 0;       // /SSLVER: libcurl's SSL version selector, 0 its default
    long gHttpAuth = -1;        // /AUTHHTTP: libcurl's authentication mask; -1 until the logon's tag decides
    long gHttpAuth2 = -1;       // /AUTHHTTP2: the writer's mask; -1 any method
    bool authHttp2 = false;     // /AUTHHTTP2 was given
    // /AUTHEWSO: modern authentication for the reader, with an optional
    // tenant, client id and client secret (app-only access).
    bool gOAuth = false;
    std::string gTenant, gClientId, gClientSecret;
    // /AUTHEWSO2: the same for the writer.
    bool gOAuth2 = false;
    std::string gTenant2, gClientId2, gClientSecret2;
    // /AUTHEWSI, /AUTHEWSI2: impersonation accounts of the reader and the writer.
    std::string gImpersonateUser, gImpersonatePassword;
    std::string gImpersonateUser2, gImpersonatePassword2;
    // /AUTHEWSD, /AUTHEWSD2: delegate accounts of the reader and the writer.
    std::string gDelegateAdmin, gDelegatePassword;
    std::string gDelegateAdmin2, gDelegatePassword2;
    int gTokenLifetime = 0;                                 // /TOKEXP: seconds; 0 derives it from the token answer
    bool d198 = false;                                      // /D198: no empty "Expect:" header in the SOAP posts
    std::string gRequestServerVersion = "Exchange2010_SP1"; // /D333
    std::string gLegacyServerVersion = "Exchange2007_SP1";  // /D333
    bool gExchange15 = false;                               // /D234
    bool hpw = false;                                       // /HPW: the logon line shows the password as "*****"
    bool gInteractive = false;                              // /QPGUI, /QPLT

    // ---- Mode and logon ----
    bool gUseGraph = false;  // /USEGRAPH
    bool gUseGraph2 = false; // /USEGRAPH2
    bool ewsArchs = false;   // /EWSARCHS: the reader works on the archive mailbox
    bool ewsArcht = false;   // /EWSARCHT: the writer works on the archive mailbox
    bool ewsPub = false;     // /EWSPUB: the reader works on public folders
    bool ewsPub2 = false;    // /EWSPUB2: the writer works on public folders
    bool undo = false;       // /UNDO
    bool deleteMsg = false;  // /DELETEMSG
    bool delAllGrps = false; // /DELALLGRPS
    bool d336 = false;       // /D336
    std::string gUPN;        // /TARGETUPN (only an address holding "@"), /DETACH "remotedrive <address>"
    std::string gRootFolderId = "msgfolderroot"; // /D309, lower-cased
    std::string gGroupId;                        // /D339
    std::string gKqlQuery;                       // /KQL, URL-escaped
    std::string gGroupName = "root";             // /GN
    std::string ContactsFolderName;              // /CF; empty: from discovery, else "Contacts"
    std::string CalendarFolderName;              // /CAF; empty: from discovery, else "Calendar"
    std::string TasksFolderName;                 // /CAT; empty: from discovery, else "Tasks"
    std::string NotesFolderName = "Notes";       // /CAN
    bool d219 = false;                           // /D219
    bool d264 = false;                           // /D264
    bool d282 = false;                           // /D282: the reader's class filter is off
    std::string d341;                            // /D341: the only folder class listed
    bool ulmex2 = false;                         // /ULMEX2
    bool d319 = false;                           // /D319
    bool d319e = false;                          // /D319E

    // ---- Reader and writer behaviour ----
    bool gDetach = false;                                             // /DETACHREMOTE, /DETACHDYNAMIC, /DETACH, /D302
    bool gDetachDynamic = false;                                      // /DETACHDYNAMIC, /DETACH dynamic
    std::int64_t gDetachSize = 0;                                     // /D302, /MAXATTACHSIZE
    std::string gAttachFolderName = "Detached Migration Attachments"; // /D302B
    std::int64_t gAttachLimit = 4294900;                              // /MAXATTACHSIZE
    bool d319b = false;                                               // /D319B
    bool d319c = false;                                               // /D319C
    int d251 = 1;                                                     // /D251: items per CreateItem bundle
    std::int64_t d304 = 150'000'000;                                  // /D304: bundle size limit in bytes
    int d252 = 1;                                                     // /D252: item ids per GetItem request
    bool gSynchFolders = false;                                       // /D257
    std::string gSyncFile;                                            // /D257
    std::string gFailedIdsFile;                                       // /D327; empty: off
    bool d328 = false;                                                // /D328
    std::string d325;                                                 // /D325: subject start to skip
    bool d273 = false;                                                // /D273: calendar responses are not skipped
    bool d271 = false;                                                // /D271
    bool d179 = false;                                                // /D179
    bool d207 = false;                                                // /D207
    bool d211 = true;                                                 // /D211 (on; /D207 switches it off)
    bool d313 = false;                                                // /D313
    bool d324 = false;                                                // /D324
    bool d347 = false;                                                // /D347
    bool d330 = false;                                                // /D330
    bool d329 = false;                                                // /D329
    bool d263 = false;                                                // /D263
    bool d221 = false;                                                // /D221
    int d49 = 0;                                                      // /D49
    int sleepMilliseconds = 0;                                        // /SLEEP
    bool mailRules = false;                                           // /MAILRULES
    bool mailRulesC = false;                                          // /MAILRULES-C
    int gDstOffset = 0;                                               // /DSTOFFSET; else the computer's daylight bias
    bool dstOffsetGiven = false;                                      // /DSTOFFSET was given

    // ---- Debug and test ----
    bool debug = false;          // /DEBUG
    bool curlDebug = false;      // /CURLDEBUG
    bool curlDebugX = false;     // /CURLDEBUGX
    bool xCurlDebug = false;     // /XCURLDEBUG
    bool logUuid = false;        // /LOGUUID
    bool lsub = false;           // /LSUB
    bool calDebug = false;       // /CALDEBUG, /DATADEBUG
    bool mailDebug = false;      // /MAILDEBUG, /DATADEBUG
    bool conDebug = false;       // /CONDEBUG, /DATADEBUG
    bool calDebug2 = false;      // /CALDEBUG2
    bool dataDebug = false;      // /DATADEBUG
    std::string gDebugSubfolder; // /DATADEBUG's following token
    std::string custData;        // /CUSTDATA
    bool fakeEws = false;        // /FAKE_EWS
};

} // namespace qp::ews
