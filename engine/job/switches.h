// The engine's settings made from the switches of the job parameter list.
//
// Job start reads the switches into one EngineSwitches value; every service
// of the engine reads its settings from here. Flags are false and numbers
// and texts 0 or empty unless a default is given. A new job starts from the
// defaults again.
#pragma once

#include <string>

namespace qp::engine {

struct EngineSwitches {
    // ---- Flags read while the parameter string is split ----
    bool qpGui = false;                      // /QPGUI: skip the detach-folder checks, ignore /LN
    bool cutNameAtAt = true;                 // /D202 turns off cutting a bare address's name at "@"
    bool d204 = false;                       // /D204: per-part detachment names and replacements
    bool logMessageSize = false;             // /LOGMSGSIZE
    bool d20 = false;                        // /D20: cut the converted name at its first "("
    bool d164 = false;                       // /D164: header words in code page 38598
    bool skipRecurringCalendar = false;      // /D290
    bool d34 = false;                        // /D34: rewrite "<...>" addresses in the translation
    bool showLogFile = false;                // /SHOWLOGFILE
    bool dlist = false;                      // /DLIST: header block before the text body
    bool noHtml = false;                     // /NOHTML
    bool htmlAttach = false;                 // /HTMLATTACH
    bool textAttach = false;                 // /TEXTATTACH
    bool qpc = false;                        // /QPC: job from the migration console
    bool qplt = false;                       // /QPLT: sign-ins allowed in a /QPC job
    bool d343 = false;                       // /D343: Microsoft sign-in prompt "login"
    bool noDateCheck = false;                // /NODATECK
    bool noAttachCheck = false;              // /NOATTCK
    bool d180 = false;                       // /D180: parts of kind 11 become attachments
    bool d5 = false;                         // /D5: keep the case of normalised names
    bool d241 = false;                       // /D241: skip the stored refresh key once
    bool d57 = false;                        // /D57: no comparison with the duplicate store's items
    bool d58 = false;                        // /D58: quotes in the sender's name, tidy recipients
    bool logParts = false;                   // /LPARTS
    bool d107 = false;                       // /D107: Bcc becomes Cc
    bool d170 = false;                       // /D170: daylight adjustment of MIME dates
    bool gw6 = false;                        // /GW6
    bool gw5 = false;                        // /GW5
    bool gw8 = false;                        // /GW8
    bool notes4 = false;                     // /NOTES4
    bool d122 = false;                       // /D122
    bool d140 = false;                       // /D140: empty addresses that begin with "/"
    bool unpackWinmail = true;               // /D148 turns off TNEF unpacking
    bool d306 = false;                       // /D306: charset of encoded header words
    bool removeZeroLengthAttachments = true; // /D212 turns it off
    bool curlDebug = false;                  // /CURLDEBUG
    bool undo = false;                       // /UNDO
    bool api = false;                        // /API: no writer connector
    bool d127 = false;                       // /D127: recurring-entry identity in duplicates
    bool rtfConverter = false;               // /D286 (GlobalRtfConverter)

    // ---- Switches read from the stored list ----
    bool ulmex = false;                  // /ULMEX (adds /D135 and /D150)
    bool d191 = false;                   // /D191: re-add duplicates
    bool d87 = false;                    // /D87
    int postTries = 5;                   // /POSTTO
    bool dedup = false;                  // /DEDUP
    std::string dedupPath;               // store path ("md5.dat" in the system folder by default)
    int mdSize = 0;                      // /MDSIZE
    int dedupMode = 0;                   // /D192 (2 when given without a value)
    int warningPercent = 0;              // /D299
    std::string d339;                    // /D339: text for the Microsoft sign-in
    std::string keyFilePassword;         // /D334: service-account key file password (default from settings)
    bool d316 = false;                   // /D316
    std::string subjectPrefix1;          // /D215
    std::string subjectPrefix2;          // /D216
    std::string digestFields = "BSDNRH"; // /D56
    bool d313 = false;                   // /D313: no translation of the location
    std::string charset;                 // /CHARSET
    bool charsetGroupWise = false;       // /CHARSET "... GW"
    bool sent = false;                   // /SENT
    std::string sentAddress;             // /SENT value
    bool d155 = false;                   // /D155: sent-items folder
    std::string emailPattern;            // /EAA
    int recurrenceLimit = 1825;          // /D41
    std::string contactCalendarMapPath;  // /CCMAP
    std::string filter;                  // /FILTER
    bool skipSubjects = false;           // /SKIPSUBS
    std::string skipSubjectsPath;        // /SKIPSUBS value
    long maxMessageSize = 0;             // /MAXMSGSIZE * 1024
    int maxDList = 0;                    // /MAXDLIST (0: no cap)
    bool metadataFile = false;           // /D62
    int metadataSetting = 0;             // /D62 value
    bool d185 = false;                   // /D185
    bool d188 = false;                   // /D188
    bool d256 = false;                   // /D256
    int wrapWidth = 0;                   // /WT (65 when given without a value)
    std::string singleTargetFolder;      // /D76
    std::string allDateRange;            // /UADATE
    std::string messageDateRange;        // /MSGDATE
    std::string fileDateRange;           // /FILEDATE
    std::string calendarDateRange;       // /CALDATE
    std::string taskDateRange;           // /TASKDATE
    std::string breakoutListPath;        // /D259
    long long maxTotalSize = 0;          // /MAXTMS
    std::string proxy;                   // /PROXY (unscrambled)
    bool proxyScrambled = false;         // /PROXY value was given scrambled
    std::string proxyUserPassword;       // /PROXYUSERPWD (unscrambled)
    bool d205 = false;                   // /D205
    bool uniqueNameChoice = false;       // /D75
    std::string uniqueNameParts = "DNS"; // /D75 value
    bool daylightOffsetGiven = false;    // /DSTOFFSET
    int daylightOffset = 0;
    bool gmtOffsetGiven = false; // /GMTOFFSET
    int gmtOffset = 0;
    bool loggingOff = false;                   // /LNO
    bool summaryLog = false;                   // /LL
    bool appendLog = false;                    // /LAP
    bool hidePasswords = false;                // /HPW
    std::string googleScopes = "MCTADRE";      // /D297
    std::string googleScopesReset = "MCTADRE"; // /D297 too: the service-account sign-in's reset copy
    bool d287 = false;                         // /D287
    bool systemBrowser = true;                 // /D318 turns it off
    bool l1 = false;                           // /L1
    bool l2 = false;                           // /L2
    bool noDebug = false;                      // /NDBG
    bool traceMd5 = false;                     // /TRACEMD5
    bool debug = false;                        // /DEBUG
    bool rcDebug = false;                      // /RCDEBUG
    bool translationDebug = false;             // /TTDEBUG
    bool translationDebug2 = false;            // /TTDEBUG2
    bool textLog = false;                      // /LTEXT
    bool logTimeZoneDb = false;                // /LOGTZDB
    bool logFiles = false;                     // /LFILES
    bool htmlLog = false;                      // /LHTML
    int jobNumber = -1;                        // /JOBNO
    bool jobNumberFlag = false;                // a nonzero /JOBNO
    bool noXmlReport = false;                  // /NOXMLREPORT
    int reportLevel = 1;                       // /XMLREPORTLEVEL
    std::string detachFolder;                  // /DETACH, /DETACHLOCAL, /DETACHREMOTE, /DETACHDYNAMIC
    bool perUserDetach = false;                // /DETACH and /DETACHLOCAL
    std::string alternativeDetachFolder;       // /DETACHDYNAMIC value
    std::string detachExtensions;              // /DETACHEXT
    std::string detachMessage;                 // /DETACHMSG
};

// The name of the installation setting that holds the default password of
// service-account key files, and its default: the fixed password Google
// hands out with the PKCS#12 key files of its service accounts.
inline constexpr const char *kKeyFilePasswordSetting = "GoogleServiceAccountKeyPassword";
inline constexpr const char *kDefaultKeyFilePassword = "notasecret";

// The settings of a job before its switches are read: the defaults above,
// and the key-file password from the installation's settings.
EngineSwitches defaultSwitches();

} // namespace qp::engine
