// The module state of the Outlook and Exchange connector (qpexh): one
// instance per loaded library. An Outlook-to-Outlook job loads the
// connector twice, the second time from its copy qppst.so, so each
// instance keeps its own switches, session and MAPI binding. The switches
// keep their last values for as long as the library is loaded.
#pragma once

#include <string>
#include <string_view>

#include "connectors/mapi/mapi_binding.h"

namespace qp::exh {

// The most characters a text switch value holds (folder, store and service
// names, paths); a longer value is refused, never cut.
inline constexpr std::size_t kSwitchTextLimit = 127;
// The PST size limit in kilobytes that /MAXPST sets when it has no value.
inline constexpr int kDefaultMaxPstKilobytes = 1750000;

// One flag, number or text per switch the connector acts on. Member names
// follow the switch: /D204 is d204, /MAXPST is maxPst.
struct ExhSwitches {
    // Logging and MAPI start-up.
    bool debug = false, hpw = false, tev = false, d254 = false, d208 = false, d217 = false;
    int fakeIt = 0;
    int jobNo = 0;
    std::string charset; // /CHARSET, up to its first blank
    // Profiles and logon.
    bool nms = false, fems = false, d117 = false, nhs = false, d89 = false;
    bool oldPst = false, noUnicode = false, noPrPw = false, d32 = false, d294 = false, d51 = false;
    std::string pfn = "Personal Folders";
    std::string oaProxy, oaProxy2;
    int authHttp = 8;
    int msn = 1;
    // The PST switch of the writer: on with /MAXPST, at maxPst kilobytes.
    bool pstSwitch = false;
    int maxPst = 0;
    std::string gal = "Global";
    // Folders (names escaped: '^' between levels).
    std::string cf, caf, cat, can = "Notes", cap = "All Public Folders";
    bool d151 = false, d150 = false, sstore = false, noSubFolder = false;
    std::string gn = "root"; // '_' as blanks
    std::string skip;        // '_' as blanks
    int d49 = 0;
    // .msg file mode: on with /D54; d54 is its folder ("/" at the end), ""
    // when none was given or it could not be made.
    bool msgFileMode = false;
    std::string d54;
    bool qpGui = false;
    // Writer.
    bool d214 = false, d90 = false;
    std::string smime; // certificate file, optionally "|password"
    bool d1 = false, d88 = false, d33 = false, d130 = false, d29 = false, d218 = false, dedup = false;
    bool srcTag = false, d171 = false, d125 = false, d139 = false, orwen = false, tavelo = false;
    bool fakeFull = false, d120 = false, deleteMsg = false, unid = false;
    // Readers.
    bool logUuid = false, lsub = false, emptyFolder = false, api = false, d114 = false;
    int minMsgSize = 0;
    int maxAttachSize = 4294900;
    bool d224 = false, d71 = false;
    int d231 = 0;
    std::string viaQp; // "YES" or "NO"
    std::string eid;   // entry id in hexadecimal, or a file of them
    bool rtfAttach = false;
    int d181 = 4000;
    bool d106 = false, d93 = false;
    std::string d222;
    // Debug folders.
    bool mailDebug = false, conDebug = false;
    std::string dataDebug = "OutlookUser";
    // .msg files.
    int odf = 800;
    bool d174 = false;
    // Contacts and lists.
    bool d190 = false;
    int d210 = 0;
    bool d219 = false, fas = false, d17 = false, d221 = false, d182 = false;
    // MIME writer and message text.
    bool d110 = false, d68 = false, d28 = false, d50 = false, noHtml = false, d87 = false, noDeleteTemp = false;
    // Calendar and tasks.
    bool d289 = false, d230 = false, allDay = false;
    int d47 = 30;
    bool d121 = false, d227 = false, d179 = false;
    std::string d226; // file DSN of the meeting duplicate database
};

struct ExhState {
    ExhState() = default;
    ExhState(const ExhState &) = delete;
    ExhState &operator=(const ExhState &) = delete;

    ExhSwitches switches;
    // The switch whose row is being applied (set by the switch table).
    std::string_view switchName;
    // The MAPI library of this instance.
    MapiBinding mapi;
};

// This loaded library's state.
ExhState &exhState();

} // namespace qp::exh
