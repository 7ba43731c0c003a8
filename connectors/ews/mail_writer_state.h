// What the mail writer keeps across WriteMsg calls of one job: the pending
// CreateItem bundle and the answer counters.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace qp::ews {

// One item of the pending bundle as its journal notes it (bundle_journal.h).
struct JournalItem {
    std::uint64_t offset = 0; // the item's XML in the bundle file
    std::uint64_t length = 0;
    std::string messageId; // its InternetMessageId ("" when the MIME had none)
    std::string date;      // its date as the property rows write it
    std::string subject;
};

struct BundleJournal {
    std::string folderId, folderName;
    std::vector<JournalItem> items;
};

struct MailWriterValues {
    int gBundleCount = 0;           // items in the pending bundle file; 0: none pending
    std::uint32_t gBundleBytes = 0; // estimated Base64 bytes of the pending bundle
    int gInternalErrorCount = 0;    // ErrorInternalServerError answers since the last stored item
    int gFakeErrorCount = 0;        // mail items seen under /D329 since the last forced failure
    std::string bundleFile;         // the pending bundle file (bundle_journal.h)
    int debugCopies = 0;            // running number of the /MAILDEBUG copies
    // The pending bundle's folder and items, as its journal notes them.
    BundleJournal bundle;
    // The folder InitWrite opened, for the log lines of refused items.
    std::string folderName;
    // Messages a resumed folder's look-up found stored (or stored anew from
    // a killed run's journal) before the reader hands them again: each is
    // answered written without a second CreateItem. Keyed by storedKey().
    std::set<std::string> storedEarlier;
    // ---- Graph mail (graph_message_writer.h) and group posts
    // (graph_group_post.h) ----
    int gGraphMessageCount = 0; // messages created in the job; numbers the debug and error files
    int groupPostCount = 0;     // group conversations posted (created or not)
};

} // namespace qp::ews
