// WriteMsg and the WorkMail mail path.
#include "connectors/amz/mail_writer.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "connectors/amz/calendar_writer.h"
#include "connectors/amz/contact_writer.h"
#include "connectors/amz/impersonation_token.h"
#include "connectors/amz/soap_request.h"
#include "connectors/amz/task_writer.h"
#include "connectors/ews/ews_response_code.h"
#include "connectors/ews/item_bundle.h"
#include "connectors/kit/retry_wait.h"
#include "qp/com_log.h"
#include "qp/migrated_marker.h"
#include "toolkit/base64_encoder.h"
#include "toolkit/message_builder.h"
#include "toolkit/toolkit_state.h"

namespace qp::amz {

namespace {

// The object type that WriteMsg answers with 0 before it renews the token, waits or looks for a
// target folder.
constexpr int kKeepAliveItem = 7;
// The waits before the retries of a refused bundle: 2 s, then 1 s more
// each time.
constexpr int kFirstRetrySeconds = 2;

// One fixed name per work folder: openBundle, sendBundle and WriteMsg all find the pending bundle
// through it.
std::string bundlePathIn(const std::string &workDir) { return workDir + "msg-in.xml"; }

void removeFile(const std::string &path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

// A setting of 0 or less counts as 1, which means that each message is sent by itself.
int itemsPerBundle(const AmzSettings &s) { return s.itemsPerBundle < 1 ? 1 : s.itemsPerBundle; }

// The count, the bytes and the subjects describe the same bundle and must be reset together. The
// bundle file is left alone; the callers remove it or go on to send it.
void forgetBundle(WriterValues &w) {
    w.gBundleCount = 0;
    w.gBundleBytes = 0;
    w.bundleSubjects.clear();
}

// Opens the bundle file: a new one with the target folder and "<Items>"
// when no bundle is pending, else the pending one for appending.
std::FILE *openBundle(AmzState &state, const std::string &workDir) {
    WriterValues &w = state.writer;
    const std::string path = bundlePathIn(workDir);
    // The count decides, not whether the file exists, so a bundle left behind by an earlier run is
    // overwritten rather than continued.
    if (w.gBundleCount > 0)
        return std::fopen(path.c_str(), "ab");
    std::FILE *bundle = std::fopen(path.c_str(), "wb");
    if (bundle)
        std::fprintf(bundle, "<SavedItemFolderId>\n<t:FolderId Id=\"%s\"/>\n</SavedItemFolderId>\n<Items>\n",
                     ews::xmlText(w.gTargetFolderId).c_str());
    // Kept for sendPendingBundle, which is given no work folder of its own. The opening Items tag
    // written here is closed by sendBundle.
    w.bundleWorkDir = workDir;
    return bundle;
}

std::string subjectOf(const MessageRecord &record) { return std::string(record::text(record.Fields.Subject)); }

// A not-written item of a folder without target: one error line for the
// folder, the described warning for each item.
int refuseWithoutTarget(WriterValues &w) {
    com_Log("QP Warning: no target folder found");
    // The flag limits the error line to one while it stays set, though every refused item still
    // returns a failure.
    if (!w.targetReported) {
        com_Log("QP Error: folder \"%s\" has no target folder; its items are not written", w.targetName.c_str());
        w.targetReported = true;
    }
    return kWriteMsgFailed;
}

void tooLarge() { com_Log("QP Warning: unable to send message because it is too large"); }

} // namespace

// The text ends with the closing Message tag, so it must come straight after the MimeContent
// element in a Message that WriteMailItem has opened.
std::string mailPropertiesXml(MessageRecord &record, int notesTarget, const FILETIME &date) {
    ItemFields &f = record.Fields;
    std::string xml = ews::categoriesXml(record::text(f.Categories), false);
    xml += ews::extendedPropertyXml("0x0E07", "Integer", f.MsgUnRead == 0 ? "1" : "0");
    xml += ews::extendedPropertyXml("0x3004", "String", ews::xmlText(MigratedMarkerComment));
    // A message both replied to and forwarded is written as replied, 261, because the property
    // holds a single value.
    if (f.Replied != 0 || f.Forwarded != 0)
        xml += ews::extendedPropertyXml("0x1080", "Integer", f.Replied != 0 ? "261" : "262");
    // Only priorities 0 and 2 are written; any other value adds no property.
    if (const int priority = f.Priority; priority == 0 || priority == 2)
        xml += ews::extendedPropertyXml("0x0017", "Integer", std::to_string(priority));
    if (notesTarget == 1)
        xml += ews::extendedPropertyXml("0x001A", "String", "IPM.StickyNote");
    // The one date goes into all three time properties.
    const std::string when = ews::ewsUtcTime(date);
    for (const char *tag : {"0x3007", "0x0E06", "0x0039"})
        xml += ews::extendedPropertyXml(tag, "SystemTime", when);
    if (int flagStatus = f.FlagStatus; flagStatus != 0) {
        // Values above 2 are cut to 2, and the record is changed as well: a status of 5 leaves as
        // 2 in both places.
        if (flagStatus > 2) {
            flagStatus = 2;
            f.FlagStatus = 2;
        }
        xml += ews::extendedPropertyXml("0x1090", "Integer", std::to_string(flagStatus));
        xml += ews::extendedPropertyXml("0x1095", "Integer", "6");
    }
    return xml + "</t:Message>\n";
}

// Builds the message in a work file first and measures it before adding anything to the bundle, so
// a message over the limit leaves the bundle as it was. With `reuse` the work file from the
// previous call is taken as it stands; the caller must have received MailItemOverLimit just
// before.
MailItemAppend WriteMailItem(AmzState &state, MessageRecord &record, const std::string &workDir, bool reuse,
                             std::FILE *bundle) {
    WriterValues &w = state.writer;
    const std::string mimePath = workDir + "temprfc.tmp";
    // The builder gets a pointer to the record, so the date is put aside here, restored below and
    // used for the properties.
    const FILETIME savedDate = record.Fields.MessageDate;
    toolkit::ToolkitState &toolkit = toolkit::toolkitState();
    if (!reuse) {
        std::FILE *mime = std::fopen(mimePath.c_str(), "w+b");
        if (!mime) {
            com_Log("QP Warning: cannot create work file %s: %s", mimePath.c_str(), std::strerror(errno));
            return MailItemNoFile;
        }
        toolkit.settings.Base64LineBreaks = true;
        toolkit.settings.HtmlAsBase64 = true;
        (void)toolkit::Write_RFC822_Msg(&record, mime, MigratedMarkerBoundary "/00", workDir.c_str(), "");
        // Flushing before the check brings out late write errors such as a full disk. errno is
        // saved at once because fclose may change it.
        const bool written = std::fflush(mime) == 0 && !std::ferror(mime);
        const int error = errno;
        if (std::fclose(mime) != 0 || !written) {
            com_Log("QP Warning: cannot write work file %s: %s", mimePath.c_str(), std::strerror(error));
            removeFile(mimePath);
            return MailItemNoFile;
        }
    }
    std::error_code sizeError;
    const std::uintmax_t size = std::filesystem::file_size(mimePath, sizeError);
    if (sizeError) {
        com_Log("QP Warning: cannot read work file %s: %s", mimePath.c_str(), sizeError.message().c_str());
        return MailItemNoFile;
    }
    // Base64 turns 3 bytes into 4 characters, so a file of 3,000,000 bytes adds 4,000,000. The sum
    // includes this message before it is compared with the limit, and the limit applies only when
    // bundles hold more than one message.
    w.gBundleBytes += size / 3 * 4;
    if (itemsPerBundle(state.settings) > 1 && w.gBundleBytes > kBundleByteLimit)
        return MailItemOverLimit; // the file stays for the call with reuse
    record.Fields.MessageDate = savedDate;
    // Tries the file before the first tag is written, so that an unreadable one leaves nothing in
    // the bundle.
    if (std::FILE *check = std::fopen(mimePath.c_str(), "rb"))
        std::fclose(check);
    else {
        com_Log("QP Warning: cannot read work file %s: %s", mimePath.c_str(), std::strerror(errno));
        return MailItemNoFile;
    }
    std::fputs("<t:Message>\n<t:MimeContent CharacterSet=\"UTF-8\">", bundle);
    // The MimeContent text is written without line breaks. The setting is shared, so it is
    // switched back on right after.
    toolkit.settings.Base64LineBreaks = false;
    const bool read = toolkit::writeFileAsBase64(toolkit, mimePath, bundle);
    toolkit.settings.Base64LineBreaks = true;
    removeFile(mimePath);
    // By now part of the element may be in the bundle; WriteMsg cuts the file back when it gets
    // this result.
    if (!read) {
        com_Log("QP Warning: cannot read work file %s", mimePath.c_str());
        return MailItemNoFile;
    }
    std::fputs("</t:MimeContent>\n", bundle);
    std::fputs(mailPropertiesXml(record, w.gNotesTarget, savedDate).c_str(), bundle);
    return MailItemAppended;
}

namespace {

// Closes the bundle file, sends it and sorts out the answer. `completedByCaller` says that the
// last message is the one WriteMsg is reporting on now. The others were already answered with 0,
// so a refusal of those can only be logged.
int sendBundle(AmzState &state, const std::string &subject, const std::string &workDir, bool completedByCaller) {
    const AmzSettings &s = state.settings;
    WriterValues &w = state.writer;
    const std::string bundlePath = bundlePathIn(workDir);
    const std::string responsePath = workDir + "msg-out.xml";
    const int count = w.gBundleCount;
    // The subjects are moved out before forgetBundle clears them. Resetting first means that the
    // next message starts a new bundle however this send ends.
    const std::vector<std::string> subjects = std::move(w.bundleSubjects);
    forgetBundle(w);
    std::FILE *bundle = std::fopen(bundlePath.c_str(), "ab");
    const bool closed = bundle && std::fputs("</Items>\n", bundle) >= 0 && std::fclose(bundle) == 0;
    if (!closed) {
        com_Log("QP Warning: cannot write work file %s: %s", bundlePath.c_str(), std::strerror(errno));
        removeFile(bundlePath);
        return kWriteMsgFailed;
    }
    std::error_code ignored;
    const std::uintmax_t bytes = std::filesystem::file_size(bundlePath, ignored);
    if (state.switches.debug && itemsPerBundle(s) > 1)
        com_Log("debug: Sending bundle of %d messages, byte count %lu", count, static_cast<unsigned long>(bytes));
    if (s.mailDebug) {
        const std::string folder = state.logon.gLogDir + "debug/" + s.gDebugName + "/";
        std::filesystem::create_directories(folder, ignored);
        std::filesystem::copy_file(bundlePath, folder + "wmin" + std::to_string(w.debugCopies++) + ".xml",
                                   std::filesystem::copy_options::overwrite_existing, ignored);
    }
    // A reference, so after each SoapRequest it shows the status of that latest request.
    const int &status = state.transport.gHTTPResponse;
    for (int retries = 0;;) {
        if (state.switches.curlDebug)
            com_Log("debug: AMZ: CreateItem");
        const int sent =
            SoapRequest(state, "CreateItem", "MessageDisposition=\"SaveOnly\"", "", responsePath, bundlePath, subject);
        if (state.switches.curlDebug)
            com_Log("debug: AMZ: done CreateItem");
        if (sent == 1)
            break;
        // Status 100 and everything from 500 up is tried again, which includes 507; that one is
        // reported as too large only once the retries are used up.
        if ((status >= 500 || status == 100) && retries < s.createRetries) {
            ++retries;
            com_Log("QP Info: retrying message (%s)", subject.c_str());
            // With createRetries at 3 the waits are 2, 3 and 4 seconds, and at most four requests
            // are sent.
            connector::sleepOnClock((kFirstRetrySeconds + retries - 1) * 1000);
            continue;
        }
        if (status == 507 || status == 413)
            tooLarge();
        else
            com_Log("QP Warning: unable to send message, HTTP error %d", status);
        // For a bundle of 5 completed by the caller this logs 4 subjects; the fifth is covered by
        // the failure returned below.
        for (int i = 0; i < count - (completedByCaller ? 1 : 0); ++i)
            com_Log("QP Warning: message \"%s\" was counted written but the server refused it (HTTP error %d)",
                    static_cast<std::size_t>(i) < subjects.size() ? subjects[i].c_str() : "", status);
        removeFile(bundlePath);
        return kWriteMsgFailed;
    }
    // A 200 answer can still refuse items: each has its response code.
    const std::vector<std::string> codes = ews::GetEwsResponseCodes(responsePath);
    int result = 0;
    // Codes are matched to messages by position, so the bundle order must equal the order of the
    // subjects. A message without a code is treated as refused.
    for (int i = 0; i < count; ++i) {
        const std::string code = static_cast<std::size_t>(i) < codes.size() ? codes[i] : "no response code";
        if (code == "NoError")
            continue;
        const std::string &itemSubject = static_cast<std::size_t>(i) < subjects.size() ? subjects[i] : subject;
        // Only the last message of a bundle completed by the caller can turn the result into a
        // failure. If the second of three is refused, the call still returns 0.
        if (completedByCaller && i == count - 1) {
            com_Log("QP Warning: unable to send message (%s), response code %s", itemSubject.c_str(), code.c_str());
            result = kWriteMsgFailed;
        } else {
            com_Log("QP Warning: message \"%s\" was counted written but the server refused it (%s)",
                    itemSubject.c_str(), code.c_str());
        }
    }
    removeFile(bundlePath);
    removeFile(responsePath);
    return result;
}

} // namespace

// A non-empty subject is taken to mean that the caller's own message is the last one in the
// bundle.
int SendBundle(AmzState &state, const std::string &subject, const std::string &workDir) {
    return sendBundle(state, subject, workDir, !subject.empty());
}

// Sends what is left when no further message will fill the bundle. All of these were already
// counted written, so individual refusals are only logged; a bundle that fails as a whole still
// returns a failure.
int sendPendingBundle(AmzState &state) {
    if (state.writer.gBundleCount == 0)
        return 0;
    return sendBundle(state, "", state.writer.bundleWorkDir, false);
}

// Mail is added to the bundle file and sent when the bundle is full, so 0 can mean that a message
// is merely waiting; sendPendingBundle must follow the last one. Contacts, calendar items and
// tasks leave for their own writers.
int WriteMsg(AmzState &state, MessageRecord &record, const std::string &workDir) {
    const AmzSettings &s = state.settings;
    WriterValues &w = state.writer;
    const int objectType = record.Fields.ObjectType;
    if (objectType == kKeepAliveItem)
        return 0;
    (void)renewTokenWhenDue(state);
    if (s.sleepMilliseconds > 0)
        connector::sleepOnClock(s.sleepMilliseconds);
    // Tested before the types part, so contacts, calendar items and tasks without a target are
    // refused here too.
    if (w.gTargetFolderId.empty())
        return refuseWithoutTarget(w);
    switch (objectType) {
    case 1: return WriteContact(state, record, workDir);
    case 2: return WriteCals(state, record, workDir);
    case 3: return WriteTask(state, record, workDir);
    default: break;
    }
    const std::string subject = subjectOf(record);
    const std::string bundlePath = bundlePathIn(workDir);
    // Runs at most twice. If the message does not fit, the pending bundle is sent, which sets
    // count and bytes to 0, and the second pass puts the same work file into a new bundle. If it
    // is still over the limit there, it is too large by itself and is refused.
    for (bool reuse = false;;) {
        std::FILE *bundle = openBundle(state, workDir);
        if (!bundle) {
            com_Log("QP Warning: cannot write work file %s: %s", bundlePath.c_str(), std::strerror(errno));
            return kWriteMsgFailed;
        }
        // The position of a file just opened for appending is not certain to be its end, so it is
        // moved there; `before` is then the length without this item.
        std::fseek(bundle, 0, SEEK_END);
        const long before = std::ftell(bundle);
        const MailItemAppend appended = WriteMailItem(state, record, workDir, reuse, bundle);
        const bool closed = std::fclose(bundle) == 0;
        if (appended == MailItemOverLimit) {
            if (w.gBundleCount == 0) {
                tooLarge();
                forgetBundle(w);
                removeFile(bundlePath);
                removeFile(workDir + "temprfc.tmp");
                return kWriteMsgFailed;
            }
            if (state.switches.debug)
                com_Log("debug: maximum bundle size reached at message count=%d, size=%lu, sending now", w.gBundleCount,
                        static_cast<unsigned long>(w.gBundleBytes));
            // The pending messages go now; this one starts the next bundle
            // unless they could not be sent.
            if (sendBundle(state, subject, workDir, false) != 0) {
                removeFile(workDir + "temprfc.tmp");
                return kWriteMsgFailed;
            }
            reuse = true;
            continue;
        }
        if (appended == MailItemNoFile || !closed) {
            // Nothing of this item may stay in the bundle.
            std::error_code ignored;
            // Without pending messages the file holds nothing worth keeping. Otherwise it is cut
            // back to its earlier length, and the messages already in it can still be sent.
            if (w.gBundleCount == 0)
                removeFile(bundlePath);
            else
                std::filesystem::resize_file(bundlePath, static_cast<std::uintmax_t>(before), ignored);
            return kWriteMsgFailed;
        }
        break;
    }
    // Counted only once the item is completely in the file, so count, subjects and file content
    // agree.
    ++w.gBundleCount;
    w.bundleSubjects.push_back(subject);
    // With 3 items per bundle the first two messages return 0 here and the third sends all three;
    // with 1, every message is sent at once.
    if (w.gBundleCount < itemsPerBundle(s))
        return 0;
    return sendBundle(state, subject, workDir, true);
}

} // namespace qp::amz
