// The services' options made from a job's switches and global values: each
// caller builds the one its service takes, from the job it works on.
#pragma once

#include "engine/job/engine_job.h"
#include "engine/job/globals.h"
#include "engine/job/switches.h"
#include "engine/services/daylight_saving.h"
#include "engine/services/mime_address.h"
#include "engine/services/mime_date.h"
#include "engine/services/mime_header.h"
#include "engine/services/transfer_state.h"
#include "platform/settings.h"

namespace qp::engine {

inline JobZoneBias jobZoneBias(const EngineGlobals &globals) {
    return JobZoneBias{globals.timeZoneBias, globals.daylightBias};
}

inline MimeDateOptions mimeDateOptions(const EngineSwitches &switches, const EngineGlobals &globals) {
    return MimeDateOptions{jobZoneBias(globals), switches.d170};
}

inline MailboxOptions mailboxOptions(const EngineSwitches &switches) { return MailboxOptions{switches.cutNameAtAt}; }

inline HeaderTextOptions headerTextOptions(const EngineSwitches &switches) {
    return HeaderTextOptions{switches.d164, switches.d188, switches.d306, switches.charset, switches.charsetGroupWise};
}

// The transfers' options: the debug switches, /POSTTO, the job's proxy
// setting (which a transfer may rewrite in place), the CA file of the
// QP_CA_FILE setting and the StatusCallback of the last com_ConvertFolder.
inline TransferOptions transferOptions(EngineJob &job) {
    TransferOptions options;
    options.debug = job.switches.debug;
    options.curlDebug = job.switches.curlDebug;
    options.postTries = job.switches.postTries;
    options.proxyScrambled = job.switches.proxyScrambled;
    options.proxy = &job.globals.proxy;
    options.caFile = platform::settings().get("QP_CA_FILE", "");
    options.statusCallback = job.folderFlow.statusCallback;
    return options;
}

} // namespace qp::engine
