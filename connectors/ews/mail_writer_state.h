// What the mail writer keeps across WriteMsg calls of one job: the pending
// CreateItem bundle and the answer counters.
#pragma once

#include <cstdint>
#include <string>

namespace qp::ews {

struct MailWriterValues {
    int gBundleCount = 0;           // items in the pending bundle file; 0: none pending
    std::uint32_t gBundleBytes = 0; // estimated Base64 bytes of the pending bundle
    int gInternalErrorCount = 0;    // ErrorInternalServerError answers since the last stored item
    int gFakeErrorCount = 0;        // mail items seen under /D329 since the last forced failure
    std::string bundleFile;         // "msg-in.xml" in the work folder WriteMsg received
    int debugCopies = 0;            // running number of the /MAILDEBUG copies
};

} // namespace qp::ews
