// WriteMsg's dispatch and the EWS mail path.
#include "connectors/ews/mail_writer.h"

#include <filesystem>
#include <system_error>

#include "base/ascii.h"
#include "connectors/ews/distinguished_folders.h"
#include "connectors/ews/drive_attachments.h"
#include "connectors/ews/ews_response_code.h"
#include "connectors/ews/item_bundle.h"
#include "connectors/ews/sign_in_microsoft.h"
#include "connectors/ews/soap_request.h"
#include "connectors/kit/failure.h"
#include "platform/clock.h"
#include "qp/com_log.h"
#include "toolkit/toolkit_state.h"

namespace qp::ews {

namespace {

using connector::Outcome;

constexpr int kWritten = 0;
constexpr int kItemFailed = 1234;
constexpr int kFolderStopped = 1235;

// A path a later part of the writer brings: the item fails, said once per
// item in the log.
int notBuiltYet(const char *what) {
    return connector::writeMsgResult(connector::logFailure(Outcome::item(std::string(what) + " is not built yet")));
}

// Bundles of several items wait until a sent bundle's answer is read item
// by item; until then every mail item goes in its own CreateItem.
int itemsPerBundle(const EwsSettings &) { return 1; }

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
    const std::string copy = folder + stem + std::to_string(state.mailWriter.debugCopies) + ext;
    std::filesystem::copy_file(from, copy, std::filesystem::copy_options::overwrite_existing, ignored);
    if (saved)
        com_Log("debug: saved %s to %s", saved, copy.c_str());
}

void keepAlive(EwsState &state) {
    if (!state.logon.gStatusCallback)
        return;
    int out1 = 0, out2 = 0, stop = 0;
    char keepalive[] = "keepalive";
    state.logon.gStatusCallback(nullptr, keepalive, 0, &out1, &out2, &stop);
}

// Opens the bundle file: a fresh one with the target folder and "<Items>"
// when no bundle is pending, else the pending one for appending.
std::FILE *openBundle(EwsState &state, const std::string &workDir) {
    MailWriterValues &writer = state.mailWriter;
    writer.bundleFile = workDir + "msg-in.xml";
    if (writer.gBundleCount > 0)
        return std::fopen(writer.bundleFile.c_str(), "ab");
    std::FILE *bundle = std::fopen(writer.bundleFile.c_str(), "wb");
    if (bundle)
        std::fprintf(bundle, "<SavedItemFolderId>\n<t:FolderId Id=\"%s\"/>\n</SavedItemFolderId>\n<Items>\n",
                     state.target.gTargetFolderId.c_str());
    return bundle;
}

void forgetBundle(MailWriterValues &writer) {
    writer.gBundleBytes = 0;
    writer.gBundleCount = 0;
}

// The EWS mail path: the bundle loop.
int writeEwsMail(EwsState &state, MessageRecord *record, const std::string &workDir) {
    const EwsSettings &s = state.settings;
    MailWriterValues &writer = state.mailWriter;
    toolkit::ToolkitSettings &toolkit = toolkit::toolkitState().settings;
    const int passThru = toolkit.RawMessageCopy;
    const std::string subject(record::text(record->Fields.Subject));
    bool reuse = false;
    bool passThruRetried = false;
    for (;;) {
        std::FILE *bundle = openBundle(state, workDir);
        if (!bundle) {
            com_Log("QP Warning: cannot create work file %s", writer.bundleFile.c_str());
            return kItemFailed;
        }
        const BundleAppend appended = WriteMimeItemToBundle(state, record, workDir, reuse, bundle);
        const bool bundleWritten = std::fflush(bundle) == 0 && !std::ferror(bundle);
        std::fclose(bundle);
        if (appended == BundleOverCap && writer.gBundleCount == 0) {
            com_Log("QP Warning: unable to send single message because it is too large");
            removeFile(workDir + "temprfc.tmp");
            forgetBundle(writer);
            return kItemFailed;
        }
        if (appended == BundleOverCap) {
            if (s.debug)
                com_Log("debug: maximum bundle size reached at message count=%d, sending now", writer.gBundleCount);
            const int sent = SendItemBundle(state, subject, workDir);
            forgetBundle(writer);
            if (sent == kItemFailed || sent == kFolderStopped)
                return sent;
            reuse = true;
            continue;
        }
        if (appended == BundleNoFile)
            return kItemFailed;
        if (!bundleWritten) {
            com_Log("QP Warning: cannot write work file %s", writer.bundleFile.c_str());
            removeFile(writer.bundleFile);
            forgetBundle(writer);
            return kItemFailed;
        }
        ++writer.gBundleCount;
        if (writer.gBundleCount < itemsPerBundle(s))
            return kWritten;
        int result = SendItemBundle(state, subject, workDir);
        if (result == kWriteMsgRetry && toolkit.RawMessageCopy != 0 && !passThruRetried) {
            com_Log("QP Info: retrying message without pass-thru");
            toolkit.RawMessageCopy = 0;
            passThruRetried = true;
            forgetBundle(writer);
            reuse = false;
            continue;
        }
        toolkit.RawMessageCopy = passThru;
        if (result == kWriteMsgRetry || (state.transport.gHTTPResponse >= 500 && result != kFolderStopped))
            result = kItemFailed;
        forgetBundle(writer);
        return result;
    }
}

} // namespace

int SendItemBundle(EwsState &state, const std::string &subject, const std::string &workDir) {
    const EwsSettings &s = state.settings;
    MailWriterValues &writer = state.mailWriter;
    const std::string bundlePath = writer.bundleFile;
    std::uintmax_t length = 0;
    {
        std::FILE *bundle = std::fopen(bundlePath.c_str(), "ab");
        const bool closed =
            bundle && std::fputs("</Items>\n", bundle) >= 0 && std::fflush(bundle) == 0 && !std::ferror(bundle);
        if (bundle)
            std::fclose(bundle);
        if (!closed) {
            com_Log("QP Warning: cannot write work file %s", bundlePath.c_str());
            removeFile(bundlePath);
            return kItemFailed;
        }
        std::error_code ignored;
        length = std::filesystem::file_size(bundlePath, ignored);
    }
    ++writer.debugCopies;
    if (s.mailDebug)
        debugCopy(state, bundlePath, "msg-in", ".xml", nullptr);
    if (s.d251 > 1 && s.debug)
        com_Log("debug: Sending bundle of %d messages, byte count %lu", writer.gBundleCount,
                static_cast<unsigned long>(length));
    const std::string responsePath = workDir + "msg-out.xml";
    int &status = state.transport.gHTTPResponse;
    for (int attempt = 0;; ++attempt) {
        if (s.curlDebug)
            com_Log("debug: EWS: CreateItem");
        const int answered =
            SoapRequest(state, "CreateItem", "MessageDisposition=\"SaveOnly\"", "", responsePath, bundlePath, subject);
        if (s.curlDebug)
            com_Log("debug: EWS: done CreateItem, HTTP Response=%d", status);
        if (!answered) {
            if (state.logon.gNoPrimarySmtp) {
                removeFile(bundlePath);
                return kFolderStopped;
            }
            if ((status >= 500 || status == 100) && attempt < s.MaxPostRetries) {
                com_Log("QP Info: retrying message (%s)", subject.c_str());
            } else {
                if (status == 507)
                    com_Log("QP Warning: unable to send bundle because it is too large");
                else
                    com_Log("QP Warning: unable to send message, gHTTPResponse=%d", status);
                if (s.mailDebug)
                    debugCopy(state, responsePath, "msgfail", ".xml", "error response");
                removeFile(bundlePath);
                removeFile(responsePath);
                return kItemFailed;
            }
        } else {
            if (s.d251 > 1 && s.mailDebug)
                debugCopy(state, responsePath, "bundleres", ".xml", "bundle response");
            std::string code;
            if (GetEwsResponseCode(responsePath, code) == 0) {
                writer.gInternalErrorCount = 0;
                removeFile(bundlePath);
                removeFile(responsePath);
                return kWritten;
            }
            if (code == "ErrorObjectTypeChanged" || code == "ErrorMimeContentInvalid") {
                com_Log("QP Info: unable to send message, response is: %s, HTTP Response=%d", code.c_str(), status);
                removeFile(bundlePath);
                removeFile(responsePath);
                status = 500;
                return kWriteMsgRetry;
            }
            if (equalsNoCase(code, "ErrorQuotaExceeded")) {
                com_Log("QP Warning: unable to send message, response is: %s, HTTP Response=%d", code.c_str(), status);
                removeFile(bundlePath);
                removeFile(responsePath);
                status = 500;
                return kFolderStopped;
            }
            if (equalsNoCase(code, "ErrorInternalServerError")) {
                ++writer.gInternalErrorCount;
                if (s.MaxPostRetries > 0 && writer.gInternalErrorCount / s.MaxPostRetries > s.MaxPostRetries) {
                    com_Log("QP Error: too many internal server errors, aborting migration");
                    removeFile(bundlePath);
                    removeFile(responsePath);
                    status = 500;
                    return kFolderStopped;
                }
            }
            if (attempt >= s.MaxPostRetries) {
                com_Log("QP Warning: unable to send message, response is: %s, HTTP Response=%d", code.c_str(), status);
                if (s.mailDebug)
                    debugCopy(state, responsePath, "ews_err", ".xml", "error response");
                removeFile(bundlePath);
                removeFile(responsePath);
                status = 500;
                return kItemFailed;
            }
            com_Log("QP Info: Unable to send message, response is %s (HTTP %d) - retrying", code.c_str(), status);
        }
        keepAlive(state);
        platform::clock().sleepMilliseconds(static_cast<std::uint32_t>(s.SleepSeconds) * 1000U);
    }
}

int SendPendingBundle(EwsState &state) {
    MailWriterValues &writer = state.mailWriter;
    if (writer.gBundleCount == 0)
        return 0;
    const std::string bundle = writer.bundleFile;
    const std::string workDir = bundle.substr(0, bundle.size() - std::string("msg-in.xml").size());
    int result = SendItemBundle(state, "", workDir);
    if (result == kWriteMsgRetry || (state.transport.gHTTPResponse >= 500 && result != kFolderStopped && result != 0))
        result = kItemFailed;
    forgetBundle(writer);
    return result;
}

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
    if (state.logon.gOneDrive)
        return WriteAttachmentsToOneDrive(state, record, workDir);
    if (!s.fakeEws) {
        // An item with nowhere to go fails: it would be counted written and
        // be stored nowhere.
        if (s.gUseGraph && state.target.gGraphTargetFolderId.empty()) {
            com_Log("QP Warning: no Graph target folder found");
            return kItemFailed;
        }
        if (!s.gUseGraph && state.target.gTargetFolderId.empty() && s.gGroupId.empty()) {
            com_Log("QP Warning: no target folder found");
            return kItemFailed;
        }
    }
    switch (objectType) {
    case 1: return notBuiltYet("writing contacts");
    case 2: return notBuiltYet("writing calendar entries");
    case 3: return notBuiltYet("writing tasks");
    default: break;
    }
    MailWriterValues &writer = state.mailWriter;
    if (s.d329) {
        if (writer.gFakeErrorCount++ >= 3) {
            writer.gFakeErrorCount = 0;
            com_Log("QP Warning: generating fake write error (/D329)");
            return kItemFailed;
        }
    }
    if (s.gUseGraph)
        return notBuiltYet("writing mail through Microsoft Graph");
    if (!s.gGroupId.empty())
        return notBuiltYet("posting to a Microsoft 365 group");
    return writeEwsMail(state, record, workDir);
}

} // namespace qp::ews
