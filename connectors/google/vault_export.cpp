// The Vault export source.
#include "connectors/google/vault_export.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/ascii.h"
#include "connectors/google/gmail_labels.h"
#include "connectors/google/google_hosts.h"
#include "connectors/google/json_access.h"
#include "connectors/google/rest_transport.h"
#include "connectors/google/sign_in.h"
#include "connectors/kit/retry_wait.h"
#include "platform/settings.h"
#include "qp/codes.h"
#include "qp/com_job.h"
#include "qp/com_log.h"
#include "qp/com_zip.h"
#include "qp/message_record.h"

namespace qp::google {

namespace {

using connector::JsonPointer;

constexpr int kPollMilliseconds = 5000;
constexpr int kFailedPollLimit = 3;
constexpr int kDefaultDeadlineHours = 24;
constexpr unsigned kReadSize = 16000;
// Output is written under its name plus this suffix and renamed when whole, so a half-written file
// does not carry a final name.
constexpr const char *kWorkSuffix = ".part";

std::string vaultUrl(const std::string &path) { return googleUrl(GoogleHost::Vault, path); }

JsonPointer pageJson(const GoogleState &state) { return connector::parseJson(pageText(state)); }

// Appends to the header list that the state owns. The entry stays until freeHeaders, so each call
// here needs a matching one there once the requests are done.
void addJsonContentType(GoogleState &state) {
    curl_slist *grown = curl_slist_append(state.transport.gHeaders, "Content-Type: application/json");
    if (!grown)
        throw std::bad_alloc();
    // Stored only after the null check: when curl_slist_append fails, the old list is still intact
    // and still reachable through gHeaders for freeing.
    state.transport.gHeaders = grown;
}

void freeHeaders(GoogleState &state) {
    curl_slist_free_all(state.transport.gHeaders);
    // The null makes a second call harmless and lets the next append start a new list.
    state.transport.gHeaders = nullptr;
}

// gLogDir is joined without a separator, so it has to end in '/'.
std::string debugPath(const GoogleState &state, const char *file) {
    return state.logon.gLogDir + "debug/" + state.logon.gDebugName + "/" + file;
}

// cJSON allocates the printed text itself, so it is copied into a string and given back with
// cJSON_free, not with free or delete.
std::string printed(JsonPointer &tree) {
    char *text = cJSON_PrintUnformatted(tree.get());
    if (!text)
        throw std::bad_alloc();
    std::string out(text);
    cJSON_free(text);
    return out;
}

// The returned node belongs to `parent` and is freed with it; the caller only fills it.
cJSON *addObject(cJSON *parent, const char *name) {
    cJSON *child = cJSON_AddObjectToObject(parent, name);
    if (!child)
        throw std::bad_alloc();
    return child;
}

void addText(cJSON *parent, const char *name, const std::string &value) {
    if (!cJSON_AddStringToObject(parent, name, value.c_str()))
        throw std::bad_alloc();
}

// The account as one file name: it comes from the job, and a '/' in it
// would put the output into another folder.
std::string fileNameOf(const std::string &account) {
    // Each '/' becomes '_', so "sales/north" turns into "sales_north" and stays in the target
    // folder.
    std::string name = account;
    for (char &c : name)
        if (c == '/')
            c = '_';
    if (name == "." || name == "..")
        name = "_";
    return name;
}

// ---- the matter ----

// A matter of the list, the first one of our name.
struct FoundMatter {
    // An empty id after findMatter means that no matter matched. PrepareVaultMatter compares
    // `state` with "DELETED" and "OPEN".
    std::string id, name, state;
};

// Reads the matter list page by page until our matter turns up. False
// after the "QP Error:" line of a list that was refused.
bool findMatter(GoogleState &state, FoundMatter &found) {
    // Empty for the first request; after that it holds the "nextPageToken" of the page just read.
    std::string pageToken;
    bool first = true;
    do {
        std::string path = "v1/matters?pageSize=100";
        if (!pageToken.empty())
            path += "&pageToken=" + urlEscaped(pageToken);
        (void)DoGet(state, vaultUrl(path));
        // A refused page ends the search with false. That differs from finding nothing, which
        // returns true with an empty id and makes PrepareVaultMatter create a matter.
        if (state.transport.gResponse != 200) {
            com_Log("QP Error: no access to Google Vault, http error %d", state.transport.gResponse);
            LogGoogleErrors(state);
            return false;
        }
        JsonPointer tree = pageJson(state);
        // `first` limits the debug file to the first page; later pages would be printed to the
        // same path.
        if (first && state.switches.gMailDebug && tree) {
            const std::string path = debugPath(state, "matters.js");
            PrintJsonToFile(tree.get(), path);
            com_Log("debug: saved matters in file %s", path.c_str());
        }
        first = false;
        const cJSON *listed = cJSON_GetObjectItemCaseSensitive(tree.get(), "matters");
        // A body that is not JSON, or whose "matters" is no array, becomes a null list, which
        // cJSON_ArrayForEach runs through zero times.
        const cJSON *matters = cJSON_IsArray(listed) ? listed : nullptr;
        const cJSON *matter = nullptr;
        cJSON_ArrayForEach(matter, matters) {
            FoundMatter one;
            (void)GetJsonString(one.id, "matterId", 250, matter);
            (void)GetJsonString(one.name, "name", 250, matter);
            (void)GetJsonString(one.state, "state", 250, matter);
            if (state.switches.gDebug)
                com_Log("debug: found matter name=%s, id=%s, state=%s", one.name.c_str(), one.id.c_str(),
                        one.state.c_str());
            // The comparison ignores case and the first match wins whatever its state;
            // PrepareVaultMatter deals with one that is not open.
            if (equalsNoCase(one.name, kVaultMatterName)) {
                found = one;
                return true;
            }
        }
        (void)GetJsonString(pageToken, "nextPageToken", 1000, tree.get());
    } while (!pageToken.empty());
    return true;
}

// A new matter of our name; false after its "QP Error:" line.
bool createMatter(GoogleState &state, FoundMatter &found) {
    JsonPointer body(cJSON_CreateObject());
    if (!body)
        throw std::bad_alloc();
    addText(body.get(), "matterId", "");
    addText(body.get(), "name", kVaultMatterName);
    addText(body.get(), "description", kVaultMatterDescription);
    addText(body.get(), "state", "OPEN");
    (void)DoRequest(state, vaultUrl("v1/matters"), printed(body), "", false);
    if (state.transport.gResponse != 200) {
        com_Log("QP Error: unable to create Quorvane matter, error %d", state.transport.gResponse);
        LogGoogleErrors(state);
        return false;
    }
    // The id is taken from the answer. If it cannot be read there, found.id stays empty and
    // PrepareVaultMatter refuses it, although this function returns true.
    JsonPointer tree = pageJson(state);
    (void)GetJsonString(found.id, "matterId", 250, tree.get());
    found.name = kVaultMatterName;
    com_Log("debug: created matter %s", found.name.c_str());
    return true;
}

// ---- the export ----

// The export's progress as the engine hears it.
struct Progress {
    int exported = 0; // the last "exportedArtifactCount" read
    int reported = 0; // the items the status callback has heard of
};

// Takes the counts from one status answer and calls the callback once for each item not yet
// reported. `progress` carries the total from poll to poll: an answer of 10 followed by one of 25
// makes 10 calls and then 15. Without a "stats" object nothing changes.
void readStats(const cJSON *exportNode, MessageRecord *record, StatusCallback callback, Progress &progress) {
    const cJSON *stats = cJSON_GetObjectItemCaseSensitive(exportNode, "stats");
    if (!cJSON_IsObject(stats))
        return;
    if (record)
        record->Fields.FolderItemCount = static_cast<int32_t>(GetJsonInt("totalArtifactCount", stats));
    progress.exported = static_cast<int>(GetJsonInt("exportedArtifactCount", stats));
    for (; progress.reported < progress.exported; ++progress.reported) {
        // Without a callback the counter still moves on, so the loop ends with both counts equal.
        if (!callback)
            continue;
        // The callback gets an empty, writable text of length 0 and fresh output values on each
        // call, so nothing carries over from one item to the next.
        char text[1] = "";
        int out1 = 0, out2 = 0, stop = 0;
        (void)callback(record, text, 0, &out1, &out2, &stop);
    }
}

std::string exportBody(const GoogleState &state, const std::string &corpus, const std::string &account) {
    const GoogleSwitches &s = state.switches;
    // 1 and 2 pick the narrower scopes; any other value of gVaultScope exports all data.
    const std::string scope = s.gVaultScope == 1 ? "HELD_DATA" : s.gVaultScope == 2 ? "UNPROCESSED_DATA" : "ALL_DATA";
    const bool pst = state.logon.gTargetSystem == 6;
    JsonPointer body(cJSON_CreateObject());
    if (!body)
        throw std::bad_alloc();
    // The export is named after the part of the account before the '@': the local part "ann" gives
    // "ann Export". Without an '@', find returns npos and substr keeps the whole account.
    addText(body.get(), "name", account.substr(0, account.find('@')) + " Export");
    cJSON *query = addObject(body.get(), "query");
    addText(query, "corpus", corpus);
    addText(query, "dataScope", scope);
    cJSON *accountInfo = addObject(query, "accountInfo");
    const char *emails[] = {account.c_str()};
    // cJSON copies the strings into the array, so `emails` need not outlive this call. Once added,
    // the array belongs to accountInfo.
    cJSON *list = cJSON_CreateStringArray(emails, 1);
    if (!list || !cJSON_AddItemToObject(accountInfo, "emails", list))
        throw std::bad_alloc();
    addText(query, "method", "ACCOUNT");
    // "terms" is left out when there is no query, so the export is not narrowed by search terms.
    if (!s.gVaultQuery.empty())
        addText(query, "terms", s.gVaultQuery);
    cJSON *mailOptions = addObject(addObject(body.get(), "exportOptions"), "mailOptions");
    // The same test on gTargetSystem picks the file extension in CreateVaultExport; the two must
    // stay in step, or the content would not fit its name.
    addText(mailOptions, "exportFormat", pst ? "PST" : "MBOX");
    if (!cJSON_AddTrueToObject(mailOptions, "showConfidentialModeContent"))
        throw std::bad_alloc();
    return printed(body);
}

int deadlineHours() {
    const std::string text = platform::settings().get("GoogleVaultExportHours", "");
    // atoi gives 0 for an empty or non-numeric setting, and that, like a negative number, falls
    // back to 24 hours. "48" gives 48.
    const int hours = std::atoi(text.c_str());
    return hours > 0 ? hours : kDefaultDeadlineHours;
}

// Polls the export until it leaves IN_PROGRESS. Its final state in
// `finalState`; 0, or the result that ends the export.
int waitForExport(GoogleState &state, const std::string &exportUrl, const std::string &account, MessageRecord *record,
                  StatusCallback callback, Progress &progress, JsonPointer &finalState) {
    LogonValues &l = state.logon;
    com_Log("debug: waiting for export for %s to finish", account.c_str());
    // The renewal time is set anew as the wait begins, so the check in each round counts from
    // here.
    l.gNextRenewal = nowUnixSeconds() + l.gRenewInterval;
    const int hours = deadlineHours();
    // Widened to 64 bits before the multiplication, so a large number of hours does not overflow
    // an int.
    const std::int64_t deadline = nowUnixSeconds() + static_cast<std::int64_t>(hours) * 3600;
    int failedPolls = 0;
    for (;;) {
        (void)renewTokenIfDue(state, "12");
        connector::sleepOnClock(kPollMilliseconds);
        (void)DoGet(state, exportUrl);
        const int status = state.transport.gResponse;
        // Another status than 200 and a 200 with an unreadable body both end up as a null tree, so
        // they share one failure path.
        JsonPointer tree = status == 200 ? pageJson(state) : JsonPointer();
        if (!tree) {
            // A poll that fails now and then does not end a long export.
            if (++failedPolls < kFailedPollLimit) {
                com_Log("QP Info: the status of the Vault export could not be read (http response %d), asking again",
                        status);
                continue;
            }
            com_Log("QP Error: the status of the Vault export of %s could not be read %d times in a row (http "
                    "response %d); the export stays in Vault",
                    account.c_str(), kFailedPollLimit, status);
            return kVaultNoStatus;
        }
        failedPolls = 0;
        std::string exportStatus;
        (void)GetJsonString(exportStatus, "status", 250, tree.get());
        // The counts are read before the tree is moved into finalState, because `tree` is empty
        // after the move.
        readStats(tree.get(), record, callback, progress);
        finalState = std::move(tree);
        // Any other status ends the wait, a missing one included; 0 therefore means "no longer
        // running", and the caller still has to check for "COMPLETED".
        if (exportStatus != "IN_PROGRESS")
            return 0;
        // Tested after the status, so an export found finished on a late poll is still accepted.
        // Failed polls do not get here; their own limit ends them.
        if (nowUnixSeconds() > deadline) {
            com_Log("QP Error: the Vault export of %s did not finish within %d hours (GoogleVaultExportHours); it "
                    "stays in Vault",
                    account.c_str(), hours);
            return kVaultNotCompleted;
        }
    }
}

// Copies the open entry of `zip` into `path`: 0, or the result to return.
int copyEntry(unzFile zip, const std::string &path, int readFailure) {
    std::FILE *out = std::fopen(path.c_str(), "wb");
    if (!out)
        return kVaultNoOutput;
    std::vector<char> buffer(kReadSize);
    int read = 0;
    bool written = true;
    // After a failed write the loop goes on reading but writes no more. Reading to the end matters
    // because minizip reports a checksum mismatch on closing only for an entry that was read
    // completely.
    while ((read = com_unzReadCurrentFile(zip, buffer.data(), kReadSize)) > 0)
        written = written &&
                  std::fwrite(buffer.data(), 1, static_cast<std::size_t>(read), out) == static_cast<std::size_t>(read);
    const int closed = com_unzCloseCurrentFile(zip);
    // fclose stands on the left so that the file is closed even after a failed write; it also
    // reports data that could not be flushed.
    written = std::fclose(out) == 0 && written;
    // A write failure is reported ahead of a read failure. Either way the partial file stays, and
    // the callers remove it.
    if (!written) {
        com_Log("QP Error: cannot write %s", path.c_str());
        return kVaultNoOutput;
    }
    // A negative count is a read error, while a result from the close can reveal damage after
    // reads that all succeeded. The caller chooses the code, since the outer and the nested
    // archive report different ones.
    if (read < 0 || closed != 0) {
        com_Log("QP Error: the archive entry written to %s cannot be read whole (result %d)", path.c_str(),
                read < 0 ? read : closed);
        return readFailure;
    }
    return 0;
}

// Moves a whole work file to its output name.
int publish(const std::string &work, const std::string &path) {
    // The error_code overload returns a failure instead of throwing. An existing file at `path` is
    // replaced.
    std::error_code failed;
    std::filesystem::rename(work, path, failed);
    if (failed) {
        com_Log("QP Error: cannot rename %s to %s: %s", work.c_str(), path.c_str(), failed.message().c_str());
        return kVaultNoOutput;
    }
    return 0;
}

// Meant for clean-up: a file that is not there is no error, and a failed removal does not change
// the result of the caller.
void removeFile(const std::string &path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

std::string entryName(unzFile zip) {
    char name[256] = "";
    ZipEntryInfo info{}; // the engine's minizip writes it whether or not it is asked for
    (void)com_unzGetCurrentFileInfo(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0);
    // minizip writes no terminator when the name fills the buffer, so the last byte is set here;
    // names longer than 255 bytes are cut.
    name[sizeof name - 1] = '\0';
    return name;
}

// A mailbox entry that is itself an archive: each of its entries becomes
// "<target><account>_<n>.<extension>". 0, or the result to return.
int unpackNested(const std::string &nestedPath, const std::string &stem, const std::string &extension) {
    unzFile nested = nullptr;
    (void)com_unzOpen(nestedPath.c_str(), &nested);
    if (!nested) {
        com_Log("QP Error: the mailbox entry of the Vault archive is a zip archive that cannot be opened");
        return kVaultBadNestedZip;
    }
    int result = 0;
    int number = 1;
    // The number rises with each step to the next entry, starting at 1: with the stem "/out/team"
    // and the extension "mbox", two entries become "/out/team_1.mbox" and "/out/team_2.mbox".
    for (int moved = com_unzGoToFirstFile(nested); moved == 0; moved = com_unzGoToNextFile(nested), ++number) {
        const std::string path = stem + "_" + std::to_string(number) + "." + extension;
        if (com_unzOpenCurrentFile(nested) != 0) {
            result = kVaultBadNestedZip;
            break;
        }
        result = copyEntry(nested, path + kWorkSuffix, kVaultBadNestedZip);
        if (result == 0)
            result = publish(path + kWorkSuffix, path);
        // Only the work file of the failing entry is removed. If the third entry fails, the first
        // two outputs are already renamed and stay.
        if (result != 0) {
            removeFile(path + kWorkSuffix);
            break;
        }
        com_Log("debug: created output file %s for group", path.c_str());
    }
    (void)com_unzClose(nested);
    // The nested archive is the caller's work file. It is deleted after the loop whether or not an
    // entry failed, and only once the zip handle is closed.
    removeFile(nestedPath);
    return result;
}

// Unpacks the downloaded archive into the output files. 0, or the result.
int unpackArchive(const std::string &archivePath, const std::string &stem, const std::string &extension) {
    unzFile zip = nullptr;
    (void)com_unzOpen(archivePath.c_str(), &zip);
    if (!zip) {
        com_Log("QP Error: cannot open downloaded vault file");
        return kVaultNotZip;
    }
    std::string name;
    bool found = false;
    for (int moved = com_unzGoToFirstFile(zip); moved == 0 && !found; moved = com_unzGoToNextFile(zip)) {
        name = entryName(zip);
        found = findNoCase(name, ".mbox") != std::string::npos || findNoCase(name, ".pst") != std::string::npos;
    }
    if (!found) {
        (void)com_unzClose(zip);
        com_Log("QP Error: the Vault archive holds no mailbox (no .mbox or .pst entry)");
        return kVaultNoMailbox;
    }
    const std::string output = stem + "." + extension;
    const std::string work = output + kWorkSuffix;
    int result = com_unzOpenCurrentFile(zip) == 0 ? copyEntry(zip, work, kVaultNotZip) : kVaultNotZip;
    (void)com_unzClose(zip);
    // A failed copy leaves no work file behind; the downloaded archive stays, as it is deleted
    // only further down.
    if (result != 0) {
        removeFile(work);
        return result;
    }
    removeFile(archivePath);
    if (findNoCase(name, ".zip") != std::string::npos)
        return unpackNested(work, stem, extension);
    if ((result = publish(work, output)) != 0)
        return result;
    com_Log("debug: created output file %s", output.c_str());
    return 0;
}

void downloadMetadata(GoogleState &state, const std::string &bucket, const std::string &object,
                      const std::string &path) {
    const std::string work = path + kWorkSuffix;
    const std::string url = googleUrl(GoogleHost::Storage,
                                      "storage/v1/b/" + urlEscaped(bucket) + "/o/" + urlEscaped(object) + "?alt=media");
    // The tests run in order: no object name means no request, and the rename happens only after a
    // complete download. A failure of any of them ends in the warning below, and since nothing is
    // returned, the export still counts.
    if (!object.empty() && DoGetToFile(state, url, work) == 1 && publish(work, path) == 0) {
        com_Log("debug: downloaded metadata file %s", path.c_str());
        return;
    }
    removeFile(work);
    com_Log("QP Warning: unable to download metadata file, error %d", state.transport.gResponse);
}

} // namespace

// Finds or creates the matter, makes sure it is open and leaves its id in gMatterId, from which
// CreateVaultExport builds its URLs. The content-type header it adds is not freed here; the hook
// set by installVaultHooks does that.
int PrepareVaultMatter(GoogleState &state) {
    addJsonContentType(state);
    FoundMatter found;
    if (!findMatter(state, found))
        return LogonNoConnection;
    if (!found.id.empty()) {
        const std::string id = urlEscaped(found.id);
        // A deleted matter gets both requests in this order, undelete and then reopen, because
        // "DELETED" is also not "OPEN". One in another state, such as closed, gets only the
        // reopen.
        if (found.state == "DELETED")
            (void)DoRequest(state, vaultUrl("v1/matters/" + id + ":undelete"), "", "");
        if (found.state != "OPEN")
            (void)DoRequest(state, vaultUrl("v1/matters/" + id + ":reopen"), "", "");
    } else if (!createMatter(state, found)) {
        return LogonNoConnection;
    }
    if (found.id.empty()) {
        com_Log("QP error: matter not found");
        return LogonNoConnection;
    }
    state.logon.gMatterId = found.id;
    com_Log("QP Info: found matter '%s', id %s", found.name.c_str(), found.id.c_str());
    return 0;
}

// Creates the export, waits for it, downloads the archive, unpacks it and then deletes the export
// in Vault. Each step returns its own code on failure, and `count` is set only at the very end, so
// it keeps the caller's value on every early return.
int CreateVaultExport(GoogleState &state, const std::string &corpus, const std::string &account,
                      const std::string &targetDir, int &count, MessageRecord *record, StatusCallback statusCallback) {
    com_Log("debug: starting Vault export for account %s", account.c_str());
    if (targetDir.empty()) {
        // Without the target's folder the files would land wherever the
        // process happens to run.
        com_Log("QP Error: the Vault export needs the output folder of a file target (MBOX, PST or Transport File); "
                "none was given");
        return kVaultNoOutput;
    }
    const std::string matter = urlEscaped(state.logon.gMatterId);
    (void)DoRequest(state, vaultUrl("v1/matters/" + matter + "/exports"), exportBody(state, corpus, account), "",
                    false);
    if (state.transport.gResponse != 200) {
        com_Log("QP Error: Vault refused to create the export of %s, http response %d", account.c_str(),
                state.transport.gResponse);
        LogGoogleErrors(state);
        return kVaultNotCreated;
    }
    std::string exportId;
    {
        JsonPointer created = pageJson(state);
        if (!created)
            return kVaultNoStatus;
        (void)GetJsonString(exportId, "id", 250, created.get());
    }
    const std::string exportUrl = vaultUrl("v1/matters/" + matter + "/exports/" + urlEscaped(exportId));
    Progress progress;
    JsonPointer last;
    // `last` receives the final status answer; the sink and file names below are read from that
    // same tree, without another request.
    if (const int result = waitForExport(state, exportUrl, account, record, statusCallback, progress, last);
        result != 0)
        return result;
    com_Log("debug: export is finished");
    if (state.switches.gMailDebug) {
        const std::string path = debugPath(state, "finalexport.js");
        PrintJsonToFile(last.get(), path);
        com_Log("debug: saved export status in file %s", path.c_str());
    }
    std::string exportStatus;
    (void)GetJsonString(exportStatus, "status", 250, last.get());
    if (exportStatus != "COMPLETED") {
        com_Log("QP Warning: export failed with final status of %s", exportStatus.c_str());
        return kVaultNotCompleted;
    }
    const cJSON *sink = cJSON_GetObjectItemCaseSensitive(last.get(), "cloudStorageSink");
    if (!sink)
        return kVaultNoSink;
    const cJSON *files = cJSON_GetObjectItemCaseSensitive(sink, "files");
    if (!files)
        return kVaultNoFiles;
    std::string bucket, archive, metadata, sizeText;
    const cJSON *fileList = cJSON_IsArray(files) ? files : nullptr;
    const cJSON *file = nullptr;
    cJSON_ArrayForEach(file, fileList) {
        std::string object;
        (void)GetJsonString(bucket, "bucketName", 500, file);
        (void)GetJsonString(object, "objectName", 500, file);
        // The files are told apart by object name, ignoring case. A name containing ".zip" is the
        // archive, and only then is "metadata.csv" looked for; if several match, the last one
        // counts.
        if (findNoCase(object, ".zip") != std::string::npos) {
            archive = object;
            (void)GetJsonString(sizeText, "size", 500, file);
        } else if (findNoCase(object, "metadata.csv") != std::string::npos) {
            metadata = object;
        }
    }
    // The size is read as text and used only in the log line; without one it is 0.
    const unsigned long long size = std::strtoull(sizeText.c_str(), nullptr, 10);
    // waitForExport has already read this same answer, so no item is reported twice; the call only
    // sets FolderItemCount again before it is read below.
    readStats(last.get(), record, statusCallback, progress);
    const int total = record ? static_cast<int>(record->Fields.FolderItemCount) : 0;
    com_Log("debug: exported %d of %d items, beginning download of results file (size %llu)", progress.exported, total,
            size);
    const std::string archivePath = state.logon.gWorkDir + "exportfile.zip";
    const std::string url = googleUrl(GoogleHost::Storage, "storage/v1/b/" + urlEscaped(bucket) + "/o/" +
                                                               urlEscaped(archive) + "?alt=media");
    if (DoGetToFile(state, url, archivePath) != 1) {
        com_Log("QP Warning: unable to download vault file, error %d", state.transport.gResponse);
        removeFile(archivePath);
        return kVaultNoDownload;
    }
    // Archives of any size are unpacked: the engine's unzip reads ZIP64.
    const bool pst = state.logon.gTargetSystem == 6;
    // targetDir is joined without a separator and must end in '/', which ConvertVaultFolder sees
    // to. The mailbox, the numbered files and the metadata all build their names on this stem.
    const std::string stem = targetDir + fileNameOf(account);
    if (const int result = unpackArchive(archivePath, stem, pst ? "pst" : "mbox"); result != 0)
        return result;
    downloadMetadata(state, bucket, metadata, stem + ".csv");
    (void)DoRequest(state, exportUrl, "", "DELETE");
    if (state.transport.gResponse != 200)
        com_Log("QP Info: unable to delete export");
    count = progress.exported;
    return kVaultExported;
}

ConvertOutcome ConvertVaultFolder(GoogleState &state, const ConvertRequest &request) {
    ConvertOutcome outcome;
    char slot[1024] = "";
    (void)com_GetGlobal(16, slot);
    slot[sizeof slot - 1] = '\0';
    std::string targetDir = slot;
    // The slash is added only to a folder that was given. An empty one stays empty, so that
    // CreateVaultExport refuses it instead of writing to the root folder.
    if (!targetDir.empty() && targetDir.back() != '/')
        targetDir += '/';
    std::string corpus = state.switches.gD244D == 1 ? "GROUPS" : "MAIL";
    std::string account = state.logon.gUser;
    // The prefix marks a group whatever gD244D says: "group.sales" becomes the account "sales" in
    // the corpus "GROUPS". The 6 is the length of "group.".
    if (startsWithNoCase(account, "group.")) {
        account.erase(0, 6);
        corpus = "GROUPS";
    }
    addJsonContentType(state);
    int count = 0;
    const int result =
        CreateVaultExport(state, corpus, account, targetDir, count, request.record, request.statusCallback);
    // Drops the header added above on success and failure alike, so that it does not stay on for
    // later requests.
    freeHeaders(state);
    // After a failure this is still 0, even if the callback has already heard of exported items.
    outcome.itemsOut = count;
    if (result != 0) {
        com_Log("QP Error: error %d returned from CreateVaultExport", result);
        outcome.result = result;
    }
    return outcome;
}

void installVaultHooks(GoogleState &state) {
    // The hook wraps PrepareVaultMatter so that the headers are freed after each result; code
    // calling the function directly must free them itself.
    state.hooks.prepareVaultMatter = [](GoogleState &s) {
        const int result = PrepareVaultMatter(s);
        freeHeaders(s);
        return result;
    };
}

} // namespace qp::google
