// What the WorkMail writer keeps between the engine's calls: the target
// folder InitWrite settled, the Notes mark, the calendar work buffer, and
// the mail bundle waiting to be sent (its file, count, estimated size and
// the subjects of its messages, for the warnings of refused ones).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qp::amz {

// The calendar writer's work buffer.
inline constexpr std::size_t kCalendarBufferSize = 49'152;

struct WriterValues {
    std::string gTargetFolderId; // EWS id of the current target folder; "" when none
    int gNotesTarget = 0;        // the mail target's name is the Notes folder's, exactly
    std::string targetName;      // the name InitWrite searched, for log lines
    bool targetReported = false; // the missing target's error line is logged
    std::vector<char> calendarBuffer;
    int gBundleCount = 0;                    // messages in the pending bundle; 0: none pending
    std::uint64_t gBundleBytes = 0;          // estimated Base64 bytes of the pending bundle
    std::vector<std::string> bundleSubjects; // the pending messages' subjects, in bundle order
    std::string bundleWorkDir;               // where the pending bundle file lies
    int debugCopies = 0;                     // running number of the /MAILDEBUG copies
    int contactCopies = 0;                   // running number of the /CONDEBUG contact copies
};

} // namespace qp::amz
