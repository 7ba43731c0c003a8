// WriteMsg's dispatch and the EWS mail path.
#include "connectors/ews/mail_writer.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "base/ascii.h"
#include "connectors/ews/bundle_journal.h"
#include "connectors/ews/calendar_writer.h"
#include "connectors/ews/contact_writer.h"
#include "connectors/ews/distinguished_folders.h"
#include "connectors/ews/drive_attachments.h"
#include "connectors/ews/ews_response_code.h"
#include "connectors/ews/graph_calendar_writer.h"
#include "connectors/ews/graph_contact_writer.h"
#include "connectors/ews/graph_group_post.h"
#include "connectors/ews/graph_message_writer.h"
#include "connectors/ews/graph_task_writer.h"
#include "connectors/ews/item_bundle.h"
#include "connectors/ews/sign_in_microsoft.h"
#include "connectors/ews/soap_request.h"
#include "connectors/ews/stored_item_lookup.h"
#include "connectors/ews/task_writer.h"
#include "connectors/kit/failure.h"
#include "platform/clock.h"
#include "qp/com_log.h"
#include "toolkit/toolkit_state.h"

namespace qp::ews {

namespace {

using connector::Outcome;

// Results of WriteMsg and of each item in a bundle. kWritten is also returned for an item that
// only waits in the pending bundle, so a later refusal of it has to be reported separately.
constexpr int kWritten = 0;
// Only this item failed; the items after it can still be tried.
constexpr int kItemFailed = 1234;
// The target cannot take further items (quota, too many server errors, no primary SMTP address).
// It outranks the current item's own result in writeEwsMail.
constexpr int kFolderStopped = 1235;
// The runner's StatusReason for an item not written.
constexpr int kStatusNotWritten = 6;

// At least 1: with a setting of 0 or 1 no item waits, and each is sent by the WriteMsg call that
// brought it.
int itemsPerBundle(const EwsSettings &s) { return s.d251 < 1 ? 1 : s.d251; }

void removeFile(const std::string &path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

// A /MAILDEBUG copy of a request or answer into the debug folder; with
// `saved` (what it is) the copy is logged.
void debugCopy(EwsState &state, const std::string &from, const std::string &stem, const std::string &ext,
               const char *saved) {
    std::error_code ignored;
    const std::string folder = debugFolder(state);
    std::filesystem::create_directories(folder, ignored);
    // The number is advanced once per CreateItem request, so a request and its answer share it and
    // a retry does not overwrite the copies of the attempt before.
    const std::string copy = folder + stem + std::to_string(state.mailWriter.debugCopies) + ext;
    std::filesystem::copy_file(from, copy, std::filesystem::copy_options::overwrite_existing, ignored);
    if (saved)
        com_Log("debug: saved %s to %s", saved, copy.c_str());
}

void statusCall(EwsState &state, const char *text, int reason) {
    if (!state.logon.gStatusCallback)
        return;
    int out1 = 0, out2 = 0, stop = 0;
    // The callback takes a writable buffer, so the text is copied out of the constant first. What
    // it writes to the three out values is not used.
    std::string said(text);
    state.logon.gStatusCallback(nullptr, said.data(), reason, &out1, &out2, &stop);
}

// Ends the pending bundle in memory and on disk together. Whatever still needs the items or their
// bytes, such as reportRefusedWaitingItem, has to run before this.
void forgetBundle(EwsState &state) {
    MailWriterValues &writer = state.mailWriter;
    writer.gBundleBytes = 0;
    writer.gBundleCount = 0;
    writer.bundle.items.clear();
    removeBundleJournal(state);
}

// Opens the bundle file: a fresh one (with its journal's folder line) with
// the target folder and "<Items>" when no bundle is pending, else the
// pending one for appending.
std::FILE *openBundle(EwsState &state) {
    MailWriterValues &writer = state.mailWriter;
    writer.bundleFile = bundleFilePath(state);
    // The folder is fixed by the first item: later ones join this bundle whatever gTargetFolderId
    // says by then. A pending bundle therefore has to be sent before the target folder changes.
    if (writer.gBundleCount > 0)
        return std::fopen(writer.bundleFile.c_str(), "ab");
    writer.bundle = {state.target.gTargetFolderId, writer.folderName, {}};
    // The index is started before the bundle file is created. If either step fails the caller gets
    // null and, with no item waiting, clears what was begun.
    if (!startBundleIndex(bundleIndexPath(state), writer.bundle.folderId, writer.bundle.folderName))
        return nullptr;
    std::FILE *bundle = std::fopen(writer.bundleFile.c_str(), "wb");
    if (bundle)
        std::fputs(bundleHeader(writer.bundle.folderId).c_str(), bundle);
    return bundle;
}

// Cuts the bundle file back to `size` bytes: an item that is not to be in
// it after all.
void cutBundle(EwsState &state, std::uint64_t size) {
    std::error_code ignored;
    std::filesystem::resize_file(state.mailWriter.bundleFile, size, ignored);
    // With no item waiting, the file holds nothing but its header, so the whole bundle is dropped
    // and the next item starts a fresh one.
    if (state.mailWriter.gBundleCount == 0)
        forgetBundle(state);
}

// A free name for the copy of a refused item's MIME in the log folder.
std::string refusedCopyPath(const EwsState &state) {
    for (int n = 1;; ++n) {
        std::string path = journalFolder(state) + "ews-refused-" + std::to_string(n) + ".eml";
        std::error_code ignored;
        // On a file system error exists() gives false, so the loop ends with that name instead of
        // counting on forever. With copies 1 and 2 present the result ends in "ews-refused-3.eml".
        if (!std::filesystem::exists(path, ignored))
            return path;
    }
}

// An item that waited in a bundle, already counted written, that the server
// did not store.
void reportRefusedWaitingItem(EwsState &state, const BundleJournal &bundle, const JournalItem &item,
                              const ItemOutcome &outcome, bool countedByThisRun) {
    const std::string copy = refusedCopyPath(state);
    // The MIME is cut out of the bundle file by the item's offset and length, so the bundle file
    // must still be there.
    const bool copied = copyItemMime(bundleFilePath(state), item, copy);
    // The joined text is a temporary that lives until the whole com_Log call ends, which keeps its
    // c_str() valid.
    com_Log("QP Warning: message \"%s\" (dated %s) of folder %s was counted written but the server refused it "
            "(%s); a /DEDUP rerun skips it, %s",
            item.subject.c_str(), item.date.c_str(),
            bundle.folderName.empty() ? bundle.folderId.c_str() : bundle.folderName.c_str(), outcome.code.c_str(),
            copied ? ("its MIME is kept in " + copy + " to be migrated again from there").c_str()
                   : "and its MIME could not be kept");
    // A failed copy may have left part of a file under this name.
    if (!copied)
        removeFile(copy);
    // The runner's count is corrected only for items this run reported as written; items left by
    // an earlier run pass false here and are just logged.
    if (countedByThisRun)
        statusCall(state, kWrittenItemRefused, kStatusNotWritten);
}

// Asked only after SoapRequest has failed. With these statuses the server may have stored the
// items although no usable answer came back, so sending again blindly could create duplicates. A
// status such as 503 is a plain refusal and needs no look-up.
bool isLostAnswer(int status) { return status == 0 || status == 100 || status == 200; }

// Open items go into the next request, Uncertain ones are looked up first, and Settled ones have
// their final outcome. A lost answer moves an item from Open to Uncertain; a look-up moves it on
// to Settled when found, or back to Open when not.
enum class ItemState { Open, Uncertain, Settled };

} // namespace

// Identifies a message across runs: ResendJournalledBundle inserts the key and writeEwsMail looks
// it up, so both must build it here. Id "id1" with subject "Hello" gives "id1", a newline and
// "hello". Without a message id the key is empty, which callers must treat as no key, since a
// subject alone would match unrelated messages.
std::string storedKey(const std::string &messageId, const std::string &subject) {
    if (messageId.empty())
        return "";
    return messageId + "\n" + lowerAscii(subject);
}

// Sends the items in rounds until each is settled: look up the uncertain ones, send the open ones
// in one CreateItem, sort the answer by item, pause, repeat. The outcomes stand in the order of
// bundle.items. The bundle file is only read, so the caller must keep it until it has reported
// refusals and must remove the journal itself.
std::vector<ItemOutcome> SendItemBundle(EwsState &state, const BundleJournal &bundle, const std::string &subject,
                                        const std::string &workDir, bool lookUpFirst) {
    const EwsSettings &s = state.settings;
    MailWriterValues &writer = state.mailWriter;
    const std::size_t count = bundle.items.size();
    std::vector<ItemOutcome> outcomes(count);
    std::vector<ItemState> states(count, lookUpFirst ? ItemState::Uncertain : ItemState::Open);
    const std::string bundlePath = bundleFilePath(state);
    const std::string requestPath = workDir + "msg-in.xml";
    const std::string responsePath = workDir + "msg-out.xml";
    // A reference into the transport state: each request made below changes it, and assigning to
    // it changes what the callers see as the last HTTP response.
    int &status = state.transport.gHTTPResponse;
    auto settle = [&](std::size_t i, int result, std::string code) {
        outcomes[i] = {result, std::move(code)};
        states[i] = ItemState::Settled;
    };
    // Every item not settled yet gets `result`.
    auto settleRest = [&](int result, const std::string &code) {
        for (std::size_t i = 0; i < count; ++i)
            if (states[i] != ItemState::Settled)
                settle(i, result, code);
    };
    // The CreateItem goes out in one attempt: a lost answer is looked up
    // here before anything is sent again.
    struct SingleAttempt {
        TransportState &t;
        // The flag holds until the function returns, so the look-ups run under it too. The
        // destructor sets false on every way out, not the former value, so such guards must not be
        // nested.
        explicit SingleAttempt(TransportState &transport) : t(transport) { t.singleAttempt = true; }
        ~SingleAttempt() { t.singleAttempt = false; }
    } single(state.transport);

    // With MaxPostRetries 3 the rounds are 0 to 3, so an item goes out at most four times. Rounds
    // that only look items up count as well.
    for (int attempt = 0;; ++attempt) {
        // Items whose earlier send has no known outcome: the server's word.
        for (std::size_t i = 0; i < count; ++i) {
            if (states[i] != ItemState::Uncertain)
                continue;
            const JournalItem &item = bundle.items[i];
            // A look-up has a third result besides Found and NotFound: it failed. The item then
            // stays Uncertain, is left out of this round's request and is asked about again in the
            // next.
            const StoredItem found = FindStoredItem(state, bundle.folderId, item.messageId, item.subject);
            if (found == StoredItem::Found) {
                com_Log("QP Info: message \"%s\" is in the target folder already; it is not sent again",
                        item.subject.c_str());
                settle(i, kWritten, "NoError");
            } else if (found == StoredItem::NotFound) {
                states[i] = ItemState::Open;
            }
        }
        std::vector<const JournalItem *> sending;
        // Position k in the request is item sent[k] of the bundle. The response codes come back in
        // request order, so this list leads from a code to its item once some items are settled
        // and left out.
        std::vector<std::size_t> sent;
        for (std::size_t i = 0; i < count; ++i)
            if (states[i] == ItemState::Open) {
                sending.push_back(&bundle.items[i]);
                sent.push_back(i);
            }
        bool anyUnsettled = false;
        for (ItemState st : states)
            anyUnsettled = anyUnsettled || st != ItemState::Settled;
        if (!anyUnsettled)
            break;
        if (!sending.empty()) {
            if (!writeBundleRequest(bundlePath, bundle.folderId, sending, requestPath)) {
                // Only the items of this request are given up. Uncertain ones get another round;
                // if there are none, that round finds everything settled and ends the loop.
                for (std::size_t i : sent)
                    settle(i, kItemFailed, "the request file could not be written");
                removeFile(requestPath);
                continue;
            }
            std::error_code ignored;
            const auto length = std::filesystem::file_size(requestPath, ignored);
            ++writer.debugCopies;
            if (s.mailDebug)
                debugCopy(state, requestPath, "msg-in", ".xml", nullptr);
            if (s.d251 > 1 && s.debug)
                com_Log("debug: Sending bundle of %d messages, byte count %lu", static_cast<int>(sending.size()),
                        static_cast<unsigned long>(length));
            if (s.curlDebug)
                com_Log("debug: EWS: CreateItem");
            const int answered = SoapRequest(state, "CreateItem", "MessageDisposition=\"SaveOnly\"", "", responsePath,
                                             requestPath, subject);
            if (s.curlDebug)
                com_Log("debug: EWS: done CreateItem, HTTP Response=%d", status);
            removeFile(requestPath);
            if (!answered) {
                // Each further request would fail for the same reason, so all unsettled items get
                // the folder-wide stop instead of using up their retries.
                if (state.logon.gNoPrimarySmtp) {
                    removeFile(responsePath);
                    settleRest(kFolderStopped, "the mailbox needs its primary SMTP address");
                    break;
                }
                const bool lost = isLostAnswer(status);
                // Lost answers and server errors are worth another try. Other statuses, such as
                // 400, would only repeat, so they end at the first attempt.
                const bool retry = (lost || status >= 500) && attempt < s.MaxPostRetries;
                if (!retry) {
                    if (status == 507)
                        com_Log("QP Warning: unable to send bundle because it is too large");
                    else
                        com_Log("QP Warning: unable to send message, gHTTPResponse=%d", status);
                    if (s.mailDebug)
                        debugCopy(state, responsePath, "msgfail", ".xml", "error response");
                }
                removeFile(responsePath);
                // A lost answer may follow a stored item: each is looked up
                // before it goes again (or is given up).
                for (std::size_t i : sent)
                    states[i] = lost ? ItemState::Uncertain : ItemState::Open;
                if (!retry) {
                    // Last chance to learn the truth: an item found in the folder counts as
                    // written, so that it is not reported as refused and migrated a second time.
                    // What remains unsettled fails below.
                    if (lost) {
                        for (std::size_t i : sent) {
                            const JournalItem &item = bundle.items[i];
                            if (FindStoredItem(state, bundle.folderId, item.messageId, item.subject) ==
                                StoredItem::Found)
                                settle(i, kWritten, "NoError");
                        }
                    }
                    settleRest(kItemFailed, "HTTP " + std::to_string(status));
                    break;
                }
                com_Log("QP Info: retrying message (%s)", subject.c_str());
            } else {
                if (s.d251 > 1 && s.mailDebug)
                    debugCopy(state, responsePath, "bundleres", ".xml", "bundle response");
                // Codes are matched to items by position alone, which is why the list is brought
                // to exactly the number of items sent before it is read.
                std::vector<std::string> codes = GetEwsResponseCodes(responsePath);
                // One code for several items (a fault, a refused request)
                // stands for each of them.
                if (codes.size() == 1)
                    codes.resize(sent.size(), codes.front());
                // Three items sent and two codes received leave the third with "no ResponseCode",
                // which is neither success nor a known refusal and so takes the retry branch
                // below. Surplus codes are cut off.
                codes.resize(sent.size(), "no ResponseCode");
                bool retrying = false, stopped = false, failedAtLast = false;
                std::string lastCode;
                for (std::size_t k = 0; k < sent.size() && !stopped; ++k) {
                    const std::size_t i = sent[k];
                    const std::string &code = codes[k];
                    if (startsWithNoCase(code, "NoError")) {
                        // The counter measures errors since the last stored item and lasts across
                        // bundles; a success starts it again.
                        writer.gInternalErrorCount = 0;
                        settle(i, kWritten, code);
                    } else if (code == "ErrorObjectTypeChanged" || code == "ErrorMimeContentInvalid") {
                        // The server rejects the content itself, so the same bytes are not sent
                        // again. The item is settled with a result that lets writeEwsMail build it
                        // anew without pass-thru.
                        com_Log("QP Info: unable to send message, response is: %s, HTTP Response=%d", code.c_str(),
                                status);
                        settle(i, kWriteMsgRetry, code);
                    } else if (equalsNoCase(code, "ErrorQuotaExceeded")) {
                        com_Log("QP Warning: unable to send message, response is: %s, HTTP Response=%d", code.c_str(),
                                status);
                        // A full mailbox refuses the remaining items too. Leaving the loop keeps
                        // those already settled as written; the rest receive the stop result after
                        // it.
                        stopped = true;
                        lastCode = code;
                    } else {
                        if (equalsNoCase(code, "ErrorInternalServerError")) {
                            ++writer.gInternalErrorCount;
                            // The division is on integers: with MaxPostRetries 3 the count has to
                            // reach 12 (12 / 3 = 4, which is more than 3) before the folder is
                            // stopped; 11 still gives 3. The first test avoids dividing by zero.
                            if (s.MaxPostRetries > 0 &&
                                writer.gInternalErrorCount / s.MaxPostRetries > s.MaxPostRetries) {
                                com_Log("QP Error: too many internal server errors, aborting migration");
                                stopped = true;
                                lastCode = code;
                                continue;
                            }
                        }
                        if (attempt >= s.MaxPostRetries) {
                            com_Log("QP Warning: unable to send message, response is: %s, HTTP Response=%d",
                                    code.c_str(), status);
                            failedAtLast = true;
                            settle(i, kItemFailed, code);
                        } else {
                            // The item stays Open and goes out again in the next round, without
                            // the items already settled.
                            lastCode = code;
                            retrying = true;
                        }
                    }
                }
                if (failedAtLast && s.mailDebug)
                    debugCopy(state, responsePath, "ews_err", ".xml", "error response");
                removeFile(responsePath);
                if (stopped) {
                    // The answer itself may have come with HTTP 200; the status is raised so that
                    // the stop shows there too.
                    status = 500;
                    settleRest(kFolderStopped, lastCode);
                    break;
                }
                bool anyOpen = false;
                for (ItemState st : states)
                    anyOpen = anyOpen || st != ItemState::Settled;
                // Nothing is left to send or look up, so the pause before the next round is
                // spared.
                if (!anyOpen)
                    break;
                if (retrying)
                    com_Log("QP Info: Unable to send message, response is %s (HTTP %d) - retrying", lastCode.c_str(),
                            status);
            }
        } else if (attempt >= s.MaxPostRetries) {
            // Look-ups that keep failing: the items' fate is unknown.
            for (std::size_t i = 0; i < count; ++i)
                if (states[i] == ItemState::Uncertain)
                    com_Log("QP Warning: message \"%s\" may or may not be in the target folder: its answer was lost "
                            "and it could not be looked up",
                            bundle.items[i].subject.c_str());
            settleRest(kItemFailed, "its answer was lost");
            break;
        }
        // Reports to the runner before waiting, so that a long series of retries does not look
        // like silence.
        statusCall(state, "keepalive", 0);
        platform::clock().sleepMilliseconds(static_cast<std::uint32_t>(s.SleepSeconds) * 1000U);
    }
    bool anyFailed = false;
    for (const ItemOutcome &o : outcomes)
        anyFailed = anyFailed || o.result != kWritten;
    // A CreateItem can answer 200 and still refuse single items. The status then becomes 500, so
    // that a reader of gHTTPResponse sees a failure; statuses of 500 and above are kept.
    if (anyFailed && status < 500)
        status = 500;
    return outcomes;
}

namespace {

// Sends the pending bundle and reports each waiting item's refusal; the
// item at `current` (when below the count) is the caller's own and is only
// given back. Returns the outcomes; the journal is gone afterwards.
std::vector<ItemOutcome> sendPending(EwsState &state, const std::string &subject, std::size_t current) {
    MailWriterValues &writer = state.mailWriter;
    // The items were counted written when they joined the bundle, so each refusal found now is
    // reported one by one. That needs the bundle file and the item list, and forgetBundle comes
    // last for this reason.
    std::vector<ItemOutcome> outcomes =
        SendItemBundle(state, writer.bundle, subject, state.logon.gWorkDir, /*lookUpFirst=*/false);
    for (std::size_t i = 0; i < outcomes.size(); ++i)
        if (i != current && outcomes[i].result != kWritten)
            reportRefusedWaitingItem(state, writer.bundle, writer.bundle.items[i], outcomes[i], true);
    forgetBundle(state);
    return outcomes;
}

bool folderStopped(const std::vector<ItemOutcome> &outcomes) {
    for (const ItemOutcome &o : outcomes)
        if (o.result == kFolderStopped)
            return true;
    return false;
}

// The EWS mail path: the bundle loop.
int writeEwsMail(EwsState &state, MessageRecord *record, const std::string &workDir) {
    const EwsSettings &s = state.settings;
    MailWriterValues &writer = state.mailWriter;
    toolkit::ToolkitSettings &toolkit = toolkit::toolkitState().settings;
    // Kept because a retry below may set RawMessageCopy to 0 for this message only. Every exit
    // goes through finish, which puts the shared setting back for the next message.
    const int passThru = toolkit.RawMessageCopy;
    const std::string subject(record::text(record->Fields.Subject));
    bool reuse = false;
    bool passThruRetried = false;
    auto finish = [&](int result) {
        toolkit.RawMessageCopy = passThru;
        return result;
    };
    // One pass appends the item and, if the bundle is full, sends it. A second pass follows when
    // the item did not fit into the pending bundle, or when it is rebuilt without pass-thru.
    for (;;) {
        std::FILE *bundle = openBundle(state);
        if (!bundle) {
            com_Log("QP Warning: cannot create work file %s", writer.bundleFile.c_str());
            if (writer.gBundleCount == 0)
                forgetBundle(state);
            return finish(kItemFailed);
        }
        // The position right after opening for append is not defined by the C standard until the
        // first write, so it is moved to the end to make ftell give the item's true offset.
        std::fseek(bundle, 0, SEEK_END);
        const long start = std::ftell(bundle);
        std::string messageId;
        const BundleAppend appended = WriteMimeItemToBundle(state, record, workDir, reuse, bundle, &messageId);
        // Flushing first brings buffered write errors, such as a full disk, to light while the
        // item can still be cut out again.
        const bool bundleWritten = std::fflush(bundle) == 0 && !std::ferror(bundle);
        const long end = std::ftell(bundle);
        std::fclose(bundle);
        // The item was alone in the bundle, so sending the others first cannot make room for it.
        if (appended == BundleOverCap && writer.gBundleCount == 0) {
            com_Log("QP Warning: unable to send single message because it is too large");
            removeFile(workDir + "temprfc.tmp");
            forgetBundle(state);
            return finish(kItemFailed);
        }
        if (appended == BundleOverCap) {
            if (s.debug)
                com_Log("debug: maximum bundle size reached at message count=%d, sending now", writer.gBundleCount);
            // Every item of this bundle waited; this one goes in the next.
            if (folderStopped(sendPending(state, subject, writer.bundle.items.size()))) {
                removeFile(workDir + "temprfc.tmp");
                return finish(kFolderStopped);
            }
            // The item goes into a fresh bundle in the next pass. Its content has not changed, so
            // the work already done for it may be used again.
            reuse = true;
            continue;
        }
        if (appended == BundleNoFile || !bundleWritten || start < 0 || end < start) {
            if (appended != BundleNoFile)
                com_Log("QP Warning: cannot write work file %s", writer.bundleFile.c_str());
            // Takes away the partly written item, so that the items waiting before it remain a
            // usable bundle.
            cutBundle(state, start < 0 ? 0 : static_cast<std::uint64_t>(start));
            return finish(kItemFailed);
        }
        JournalItem item;
        item.offset = static_cast<std::uint64_t>(start);
        item.length = static_cast<std::uint64_t>(end - start);
        item.messageId = messageId;
        const FILETIME itemDate = record->Fields.MessageDate; // a packed field: copied before use
        item.date = ewsUtcTime(itemDate);
        item.subject = subject;
        const std::string key = storedKey(messageId, subject);
        // Erasing the key as it matches lets it excuse one message only: a later one with the same
        // id and subject is sent as usual.
        if (!key.empty() && writer.storedEarlier.erase(key) > 0) {
            com_Log("QP Info: message \"%s\" was stored by an earlier run; it is not sent again", subject.c_str());
            // Takes the dropped item off the running byte total. Base64 holds 3 bytes in 4
            // characters, so 4,000 characters in the file count as about 3,000. The minimum keeps
            // the unsigned total from wrapping below zero.
            writer.gBundleBytes -=
                std::min<std::uint32_t>(writer.gBundleBytes, static_cast<std::uint32_t>(item.length / 4 * 3));
            cutBundle(state, item.offset);
            return finish(kWritten);
        }
        // The index line is written only after the item's bytes were flushed and checked, so it
        // does not name an item the file lacks. If the line cannot be written, the item is cut
        // out, as a later run would not know of it.
        if (!noteBundleItem(bundleIndexPath(state), item)) {
            cutBundle(state, item.offset);
            return finish(kItemFailed);
        }
        writer.bundle.items.push_back(item);
        ++writer.gBundleCount;
        if (writer.gBundleCount < itemsPerBundle(s))
            return finish(kWritten); // the item waits in the bundle
        // The item just added is the last of the bundle and is still this call's own: its refusal
        // is returned to the caller, not reported as that of a waiting item.
        const std::size_t current = writer.bundle.items.size() - 1;
        const std::vector<ItemOutcome> outcomes = sendPending(state, subject, current);
        int result = outcomes[current].result;
        if (folderStopped(outcomes))
            result = kFolderStopped;
        // Tried once, and only if pass-thru was on; otherwise the rebuilt message would be the
        // same as the refused one. The MIME must be made afresh, so reuse is switched off.
        if (result == kWriteMsgRetry && toolkit.RawMessageCopy != 0 && !passThruRetried) {
            com_Log("QP Info: retrying message without pass-thru");
            toolkit.RawMessageCopy = 0;
            passThruRetried = true;
            reuse = false;
            continue;
        }
        // The retry result is internal to this path; a caller of WriteMsg sees an ordinary item
        // failure.
        return finish(result == kWriteMsgRetry ? kItemFailed : result);
    }
}

} // namespace

// Sends what still waits when no further item will fill the bundle. No item belongs to the caller
// here, so the index passed is one past the end and each refusal is reported. A stopped folder
// takes precedence over single failures.
int SendPendingBundle(EwsState &state) {
    MailWriterValues &writer = state.mailWriter;
    if (writer.gBundleCount == 0)
        return 0;
    const std::vector<ItemOutcome> outcomes = sendPending(state, "", writer.bundle.items.size());
    if (folderStopped(outcomes))
        return kFolderStopped;
    for (const ItemOutcome &o : outcomes)
        if (o.result != kWritten)
            return kItemFailed;
    return 0;
}

// Settles what an interrupted run left in its journal. It has to run before this run's first item:
// a pending bundle means the journal files are already this run's own, and they are left alone.
void ResendJournalledBundle(EwsState &state) {
    MailWriterValues &writer = state.mailWriter;
    if (writer.gBundleCount > 0)
        return; // this run's own bundle
    BundleJournal journal;
    if (!readBundleIndex(bundleIndexPath(state), journal) || journal.items.empty()) {
        removeBundleJournal(state);
        return;
    }
    com_Log("QP Info: an earlier run left %d messages of folder %s unconfirmed; each is looked up and sent when the "
            "server does not hold it",
            static_cast<int>(journal.items.size()),
            journal.folderName.empty() ? journal.folderId.c_str() : journal.folderName.c_str());
    const std::vector<ItemOutcome> outcomes =
        SendItemBundle(state, journal, "", state.logon.gWorkDir, /*lookUpFirst=*/true);
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        const JournalItem &item = journal.items[i];
        if (outcomes[i].result == kWritten) {
            // Remembers the message so that writeEwsMail skips it when the source delivers it
            // again in this run.
            if (const std::string key = storedKey(item.messageId, item.subject); !key.empty())
                writer.storedEarlier.insert(key);
        } else {
            reportRefusedWaitingItem(state, journal, item, outcomes[i], false);
        }
    }
    // Removed only after the refusals were reported, as their MIME is copied out of the journal's
    // bundle file.
    removeBundleJournal(state);
}

int FlushPendingBundle(EwsState &state) { return flushBundleJournal(state); }

// Picks the writer for one record by item type and by the EWS, Graph, group or OneDrive setup. The
// checks run in a fixed order: keep-alive, token, OneDrive, target folder, type. Mail is what
// remains after types 1 to 3.
int WriteMsg(EwsState &state, MessageRecord *record, const std::string &workDir) {
    if (!record)
        return kItemFailed;
    const ItemFields &f = record->Fields;
    const int objectType = f.ObjectType;
    // A keep-alive item only keeps the job's connection to the engine alive.
    if (objectType == 7)
        return kWritten;
    const EwsSettings &s = state.settings;
    com_Log("At EWS WriteMsg, Subject=%s, ObjectType=%d, GroupFolder=%s",
            std::string(objectType == 0 ? record::text(f.Subject) : record::text(f.Title)).c_str(), objectType,
            std::string(record::text(f.GroupFolder)).c_str());
    refreshTokenIfExpired(state);
    if (s.sleepMilliseconds > 0)
        platform::clock().sleepMilliseconds(static_cast<std::uint32_t>(s.sleepMilliseconds));
    // Comes before the target folder check and the type switch, so in this mode every item type
    // goes to OneDrive and no mailbox folder is needed.
    if (state.logon.gOneDrive)
        return WriteAttachmentsToOneDrive(state, record, workDir);
    if (!s.fakeEws) {
        // An item with nowhere to go fails: it would be counted written and
        // be stored nowhere.
        if (s.gUseGraph && state.target.gGraphTargetFolderId.empty()) {
            com_Log("QP Warning: no Graph target folder found");
            return kItemFailed;
        }
        // A group id stands in for the folder on the EWS side, but not in Graph mode, which is
        // checked above.
        if (!s.gUseGraph && state.target.gTargetFolderId.empty() && s.gGroupId.empty()) {
            com_Log("QP Warning: no target folder found");
            return kItemFailed;
        }
    }
    switch (objectType) {
    case 1: return s.gUseGraph ? CreateGraphContact(state, record, workDir) : WriteEwsContact(state, record, workDir);
    case 2:
        // The group is tested first, so a group event is posted as such even in Graph mode. With
        // d330 set, online meetings go through Graph although the rest of the calendar uses EWS.
        if (!s.gGroupId.empty())
            return CreateGroupEvent(state, record, workDir);
        if (s.gUseGraph || (s.d330 && f.IsOnlineMeeting != 0))
            return CreateGraphEvent(state, record, workDir);
        return WriteCals(state, record, workDir);
    case 3: return s.gUseGraph ? CreateGraphTask(state, record, workDir) : WriteEwsTask(state, record, workDir);
    default: break;
    }
    MailWriterValues &writer = state.mailWriter;
    if (s.d329) {
        // The count is compared before it is raised: three mails pass at 0, 1 and 2, the fourth
        // fails and starts the count again. Contacts, events and tasks have returned earlier and
        // do not count.
        if (writer.gFakeErrorCount++ >= 3) {
            writer.gFakeErrorCount = 0;
            com_Log("QP Warning: generating fake write error (/D329)");
            return kItemFailed;
        }
    }
    if (s.gUseGraph)
        return WriteGraphMessage(state, record, workDir);
    if (!s.gGroupId.empty())
        return PostGroupConversation(state, record);
    return writeEwsMail(state, record, workDir);
}

} // namespace qp::ews
