// Detaching one attachment: marking it for the writer's cloud upload, or
// copying it into the detach folder and leaving a notice in its place.
#pragma once

#include <string_view>

#include "engine/job/globals.h"
#include "engine/job/switches.h"
#include "qp/message_record.h"

namespace qp::engine {

struct DetachResult {
    bool uploaded = false;   // marked PartUpload for the writer's cloud drive
    bool copyFailed = false; // the copy into the detach folder failed
};

// Detaches part `index` of `record` (its part file P in `workDir`):
//  1. A detach folder (job.detachDir) beginning with "remotedrive" or
//     "dynamic" (any case) makes the part PartUpload ("Attachment will be
//     uploaded to remote drive"); nothing else changes. Another detach
//     folder gets a copy of P under a free name made from the attachment's
//     name (cleaned, so it stays inside the folder); a failed copy is
//     reported in the result.
//  2. P is rewritten with the notice (detach_notice.h); when P cannot be
//     written, "QP Warning: unable to open %s" is logged and the part is
//     left as it is.
//  3. Unless /D204, the name gets ".htm" when copied, else ".txt".
//  4. With the installation's template and a detach folder, P is rewritten
//     with the filled-in template; unless /D204 or the template is HTML,
//     the name is then cut at its first ".htm" and gets ".txt".
//  5. Size becomes P's new length; the part stays PartAttachment.
DetachResult detachPart(MessageRecord &record, int index, std::string_view workDir, const EngineSwitches &settings,
                        const EngineGlobals &job);

// Whether a detach folder names a cloud drive rather than a folder.
bool isCloudDetachFolder(std::string_view folder);

} // namespace qp::engine
