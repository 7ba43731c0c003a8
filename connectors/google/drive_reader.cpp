// The Drive source reader.
#include "connectors/google/drive_reader.h"

#include <cjson/cJSON.h>

#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/ascii.h"
#include "base/file_handle.h"
#include "base/text_buffer.h"
#include "connectors/google/batch_download.h"
#include "connectors/google/drive_export_formats.h"
#include "connectors/google/drive_uploads.h"
#include "connectors/google/gmail_labels.h"
#include "connectors/google/google_dates.h"
#include "connectors/google/google_hosts.h"
#include "connectors/google/json_access.h"
#include "connectors/google/rest_transport.h"
#include "connectors/google/sign_in.h"
#include "connectors/kit/item_loop.h"
#include "connectors/kit/json_reading.h"
#include "platform/clock.h"
#include "platform/filetime.h"
#include "qp/codes.h"
#include "qp/com_checks.h"
#include "qp/com_log.h"
#include "qp/com_record.h"

namespace qp::google {

namespace {

using connector::JsonPointer;

// Lists a Drive account's folders and shared files at setup, then turns the files of one folder at
// a time into mail items with one attachment each. setUpDriveSource fills the folder list in the
// state, which later also tells subfolders from files. ConvertDriveFolder runs a
// DriveFolderReader, which gathers the file ids, fetches their details in batches into work files
// and takes each file through the item loop. The requests share one transport state, so a status
// or page must be read before the next request goes out.
constexpr int kFolderPageSize = 1000;
constexpr int kSharedPageSize = 500;
constexpr int kChildPageSize = 1000;
// A listing that never ends (a server that always answers a next page)
// stops here.
constexpr int kPageLimit = 100000;
constexpr std::size_t kRootIdLimit = 500;
constexpr std::size_t kNameLimit = 1000;
constexpr std::size_t kTitleLimit = 250;
constexpr std::size_t kLineLimit = 1999;
// Fills the id of the "Shared With Me" entry, which is no folder in Drive. DriveFolderReader::run
// compares against it to read "sharedids.tmp" instead of asking for children.
constexpr const char *kSharedFolderId = "shared";
constexpr const char *kNativePrefix = "application/vnd.google-apps";
constexpr const char *kSenderName = "Quorvane Corp.";

std::string driveUrl(const std::string &path) { return googleUrl(GoogleHost::Drive, path); }

// Parses the page that the last request left in the state, so it has to be called before another
// request replaces that page.
JsonPointer pageTree(const GoogleState &state) { return connector::parseJson(pageText(state)); }

// A /MAILDEBUG copy of an answer in the account's debug folder.
void debugCopy(const GoogleState &state, const cJSON *tree, const std::string &file) {
    if (state.switches.gMailDebug && tree)
        PrintJsonToFile(tree, state.logon.gLogDir + "debug/" + state.logon.gDebugName + "/" + file);
}

// A value of a "sharedids.tmp" line: tabs and line ends become blanks, so
// that a file's name cannot end its line or begin another.
std::string oneLine(std::string text) {
    for (char &c : text)
        if (c == '\t' || c == '\r' || c == '\n')
            c = ' ';
    return text;
}

// The ids of the folder entries.
std::unordered_set<std::string> folderIds(const FolderList &list) {
    std::unordered_set<std::string> ids;
    for (const GoogleFolder &folder : list.gFolders)
        ids.insert(folder.GoogleId);
    return ids;
}

// Pages through the children of `folderId` (Drive v2), calling `take` with
// each child's id, and `pageRead` (when given) with each page. The status
// of the page that ended it: 200 when every page was read, 0 when an
// answer was no JSON.
int listChildren(GoogleState &state, const std::string &folderId, const std::function<void(const std::string &)> &take,
                 const std::function<void(const cJSON *)> &pageRead = nullptr) {
    const std::string base =
        "drive/v2/files/" + urlEscaped(folderId) + "/children?maxResults=" + std::to_string(kChildPageSize);
    std::string token;
    for (int page = 0; page < kPageLimit; ++page) {
        (void)DoGet(state, driveUrl(token.empty() ? base : base + "&pageToken=" + urlEscaped(token)));
        // Children of earlier pages have already been handed to `take` by now, so a caller has to
        // check the status before it relies on them: listFiles gives the list up,
        // BuildFileHierarchy logs and keeps the partial count.
        if (state.transport.gResponse != 200)
            return state.transport.gResponse;
        const JsonPointer tree = pageTree(state);
        if (!tree)
            return 0;
        if (pageRead)
            pageRead(tree.get());
        const cJSON *child = nullptr;
        cJSON_ArrayForEach(child, connector::memberArray(tree.get(), "items")) {
            const std::string id = connector::memberText(child, "id", kNameLimit);
            if (!id.empty())
                take(id);
        }
        token = connector::memberText(tree.get(), "nextPageToken");
        if (token.empty())
            break;
    }
    return 200;
}

// One writer grant of /D319F; the status of the answer.
int shareWithD319F(GoogleState &state, const std::string &fileId) {
    const std::string url =
        driveUrl("drive/v3/files/" + urlEscaped(fileId) + "/permissions?sendNotificationEmail=false");
    TransportState &t = state.transport;
    // The previous list is freed before its pointer is overwritten, or it would leak. The new one
    // stays in the transport state after this call.
    curl_slist_free_all(t.gHeaders);
    t.gHeaders = curl_slist_append(nullptr, "Content-Type: application/json");
    (void)DoRequest(state, url, drivePermissionBody("writer", state.switches.gD319F), "");
    return t.gResponse;
}

// The request body of a batch of Drive v2 files.get for `ids`.
std::string fileBatchBody(const std::vector<std::string> &ids, std::size_t first, std::size_t count) {
    std::string body;
    // Content-ID numbers count from 0 within the batch, not within `ids`: with `first` 200, item 3
    // asks for ids[203]. The part files and statuses in fetchDetails use the same numbering.
    for (std::size_t index = 0; index < count; ++index)
        body += std::string("--") + kBatchBoundary + "\r\nContent-Type: application/http\r\nContent-ID: <item-" +
                std::to_string(index) + ">\r\n\r\nGET /drive/v2/files/" + urlEscaped(ids[first + index]) + "\r\n\r\n";
    // The two dashes after the boundary end the multipart body.
    body += std::string("--") + kBatchBoundary + "--\r\n";
    return body;
}

// The details of ids[first, first + count) into partPath(N) through one
// batch; each one's status (0 when the batch did not answer it, in which
// case it is asked for alone).
std::vector<int> fetchDetails(GoogleState &state, const std::vector<std::string> &ids, std::size_t first,
                              std::size_t count, const std::string &workDir,
                              const std::function<std::string(std::size_t)> &partPath) {
    std::vector<int> statuses(count, 0);
    const std::string bodyPath = workDir + "drvbatch.req";
    const std::string answerPath = workDir + "drvbatch.dat";
    bool sent = false;
    {
        // This block closes the body file before DoPostFile opens it by name. A short write or a
        // failed close leaves `sent` false, so that no cut-off body is posted and each file is
        // asked for alone below.
        FileHandle body = openFile(bodyPath, "wb");
        const std::string text = fileBatchBody(ids, first, count);
        sent = body && std::fwrite(text.data(), 1, text.size(), body.get()) == text.size() && closeWritten(body);
    }
    if (sent && DoPostFile(state, driveUrl("batch/drive/v2"), bodyPath, answerPath, 3) &&
        state.transport.gResponse == 200) {
        FileHandle answer = openFile(answerPath, "rb");
        // The result can be ignored because an item without an answer keeps the status 0 and is
        // picked up by the loop below.
        if (answer)
            (void)splitBatchAnswer(answer.get(), count, partPath, statuses);
    }
    std::remove(answerPath.c_str());
    std::remove(bodyPath.c_str());
    TransportState &t = state.transport;
    for (std::size_t index = 0; index < count; ++index) {
        // A status such as 404 is an answer too and is kept; only 0 leads to a second request.
        if (statuses[index] != 0)
            continue;
        // Not answered inside the batch: asked alone, with DoGet's back-off.
        t.gResponseFile = std::fopen(partPath(index).c_str(), "wb");
        // The status stays 0, which readFile logs as error 0 before it drops the item.
        if (!t.gResponseFile)
            continue;
        const int failed = DoGet(state, driveUrl("drive/v2/files/" + urlEscaped(ids[first + index])));
        const bool closed = std::fclose(t.gResponseFile) == 0;
        // Has to be null again before the next request, which would otherwise find a closed file
        // here.
        t.gResponseFile = nullptr;
        // A failed request or close gives 0 even if the server answered 200, so a half-written
        // file is not taken for good details.
        statuses[index] = failed || !closed ? 0 : t.gResponse;
    }
    return statuses;
}

// The first bytes of a details file as a tree; null when they are no JSON.
JsonPointer detailsTree(const std::string &path) {
    FileHandle file = openFile(path, "rb");
    if (!file)
        return nullptr;
    std::string text;
    char buffer[16 * 1024];
    std::size_t got = 0;
    // The size is tested before each read, so the text can pass kPageSize by up to one byte less
    // than the buffer; what follows in a longer file is not read.
    while (text.size() < kPageSize && (got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0)
        text.append(buffer, got);
    return connector::parseJson(text);
}

// The item checks of a Drive file: the runner's stop and the duplicate
// test; Drive files have no date range, filter or skip-subjects test. The
// writer numbers the items handed over.
class DriveChecks : public connector::ItemChecks {
public:
    connector::ItemVerdict checkItem(MessageRecord &record, const connector::FolderRun &run, bool stopAsked) override {
        // The duplicate test comes before the stop, so a duplicate met while stopping is still
        // reported as a duplicate.
        if (isDuplicate(record, run))
            return connector::ItemVerdict::report(StatusDuplicate);
        if (stopAsked)
            return connector::ItemVerdict::report(StatusNotWritten);
        return connector::ItemVerdict::write();
    }
    int writerItemNumber(int, int itemsOut) const override { return itemsOut; }
};

// One file's details as the reader takes them.
struct DriveFileDetails {
    std::string id, title, created, mimeType;
    bool shared = false, trashed = false;
};

// Reads one folder and is made anew for each ConvertDriveFolder call. It keeps references to the
// state, the request and the folder entry, so all three must outlive it, and the folder list must
// not grow meanwhile, since that could move the entry.
class DriveFolderReader {
public:
    DriveFolderReader(GoogleState &state, const ConvertRequest &request, GoogleFolder &folder)
        : state_(state), request_(request), folder_(folder), run_(folderRun()), loop_(run_, checks_) {}

    ConvertOutcome run();

private:
    connector::FolderRun folderRun() {
        connector::FolderRun run = connector::folderRunOf(
            request_, request_.workDir, {.folderName = folder_.DisplayPath, .logUuid = state_.switches.gLogUuid});
        run.writeText = emptyText_;
        return run;
    }
    // Both list functions gather the file ids of the folder; false makes run() return an empty
    // outcome before any item is begun.
    bool listFiles(std::vector<std::string> &ids);
    bool readSharedList(std::vector<std::string> &ids);
    // False when the folder ends.
    bool readFile(const std::string &detailsPath, int status, const std::string &id);
    void addRecipients(const std::string &id);
    // For Google's own files `name` gains the export extension, also when the download then fails,
    // so the log line shows the full name.
    bool download(const DriveFileDetails &file, std::string &name);

    GoogleState &state_;
    const ConvertRequest &request_;
    GoogleFolder &folder_;
    // C++ initialises members in the order they are declared. folderRun() uses this array to build
    // run_, and loop_ is built from run_ and checks_, so those three must stay above loop_.
    char emptyText_[1] = "";
    DriveChecks checks_;
    connector::FolderRun run_;
    connector::ItemLoop loop_;
    int fileInfoCopies_ = 0; // numbers the /MAILDEBUG copies of the file details
};

bool DriveFolderReader::listFiles(std::vector<std::string> &ids) {
    const std::string listPath = request_.workDir + "idlist.tmp";
    const std::unordered_set<std::string> folders = folderIds(state_.folders);
    FileHandle list = openFile(listPath, "wb");
    if (!list)
        return false;
    bool written = true;
    const int status = listChildren(
        state_, folder_.GoogleId,
        [&](const std::string &id) {
            // Drive lists subfolders among the children. They have entries of their own in the
            // folder list and are converted there, so they are left out here.
            if (folders.count(id) != 0)
                return;
            // After one failed write nothing more is written, and the false carries through to the
            // return value.
            written = written && std::fprintf(list.get(), "%s\n", id.c_str()) > 0;
        },
        [&](const cJSON *page) {
            debugCopy(state_, page, "folderfiles" + std::to_string(state_.logon.gDebugCount++) + ".js");
        });
    // closeWritten stands first so that the file is closed even when a write has failed; the other
    // way round, && would skip the close.
    written = closeWritten(list) && written;
    if (status != 200) {
        // Status 0 stands for an answer that was no JSON, so there is no http error to name.
        if (status != 0)
            com_Log("QP Warning: failure to get folderlist, httperror=%d", status);
        std::remove(listPath.c_str());
        return false;
    }
    // The list is read back line by line, as it was written.
    FileHandle in = openFile(listPath, "rb");
    std::string line;
    // An id is taken when its newline is read, which works because each one was written with a
    // newline. readSharedList also takes a last line that has none.
    for (int c; in && (c = std::getc(in.get())) != EOF;) {
        if (c == '\n') {
            if (!line.empty())
                ids.push_back(line);
            line.clear();
        } else if (line.size() < kLineLimit && c != '\r') {
            line.push_back(static_cast<char>(c));
        }
    }
    in.reset();
    std::remove(listPath.c_str());
    // False after a failed write or close, although `ids` may hold entries by now; run() then does
    // not use them.
    return written;
}

bool DriveFolderReader::readSharedList(std::vector<std::string> &ids) {
    // ListSharedFiles writes this file into the logon's work directory at setup, not into the
    // request's. It is removed once read, so a second pass over the shared folder finds no files.
    const std::string path = state_.logon.gWorkDir + "sharedids.tmp";
    FileHandle in = openFile(path, "rb");
    if (!in)
        return true; // read already, or never made: nothing to hand over
    std::string line;
    auto take = [&] {
        if (startsWithNoCase(line, "id=")) {
            // The id runs from position 3 to the first tab: in "id=abc", a tab and "filename=x",
            // the tab is at 6, so 3 characters are taken. Without a tab the rest of the line is
            // the id.
            const std::string id =
                line.substr(3, line.find('\t') == std::string::npos ? std::string::npos : line.find('\t') - 3);
            if (!id.empty())
                ids.push_back(id);
        }
        line.clear();
    };
    for (int c; (c = std::getc(in.get())) != EOF;) {
        if (c == '\n')
            take();
        else if (line.size() < kLineLimit && c != '\r')
            line.push_back(static_cast<char>(c));
    }
    // Takes a last line that has no newline. After a complete list the line is empty here and
    // nothing is added.
    take();
    in.reset();
    std::remove(path.c_str());
    return true;
}

void DriveFolderReader::addRecipients(const std::string &id) {
    (void)DoGet(state_, driveUrl("drive/v3/files/" + urlEscaped(id) + "/permissions?fields=*"));
    if (state_.transport.gResponse != 200)
        return; // migrated without recipients
    const JsonPointer tree = pageTree(state_);
    MessageRecord &record = *request_.record;
    const cJSON *permission = nullptr;
    cJSON_ArrayForEach(permission, connector::memberArray(tree.get(), "permissions")) {
        // Grants to a group, a domain or anyone with the link name no single person and are passed
        // over.
        if (!equalsNoCase(connector::memberText(permission, "type"), "user"))
            continue;
        if (cJSON_IsTrue(connector::jsonMember(permission, "deleted")))
            continue;
        // A writer is handed to AddRecipient with 1, other roles such as "reader" or "commenter"
        // with 0. The owner is not added.
        const std::string role = connector::memberText(permission, "role");
        if (role == "owner")
            continue;
        (void)AddRecipient(record, 3, role == "writer" ? 1 : 0, connector::memberText(permission, "displayName"),
                           connector::memberText(permission, "emailAddress"));
    }
}

bool DriveFolderReader::download(const DriveFileDetails &file, std::string &name) {
    MessageRecord &record = *request_.record;
    // The name is built from PartCount before the part exists. readFile must then allocate the
    // part at that same index, or the item would not match its file.
    const std::string path =
        record::partFileName(request_.workDir, record.Fields.MessageNumber, record.Fields.PartCount);
    std::string url;
    // Google's own documents have no stored bytes to fetch with alt=media, so they are exported in
    // the chosen format. A document "Budget" with the word "doc" is saved as "Budget.docx"; other
    // files keep their title as the name.
    if (startsWithNoCase(file.mimeType, kNativePrefix)) {
        const ExportFormat format = ChooseExportFormat(state_.switches, file.mimeType);
        url = "drive/v3/files/" + urlEscaped(file.id) + "/export?mimeType=" + urlEscaped(format.mimeType);
        name += format.extension;
    } else {
        url = "drive/v3/files/" + urlEscaped(file.id) + "?alt=media";
    }
    if (DoGetToFile(state_, driveUrl(url), path) == 1)
        return true;
    com_Log("QP Info: unable to download %s, error %d", name.c_str(), state_.transport.gResponse);
    // Removes whatever part of the file arrived, since no part record will refer to it.
    std::remove(path.c_str());
    return false;
}

bool DriveFolderReader::readFile(const std::string &detailsPath, int status, const std::string &id) {
    (void)renewTokenIfDue(state_, "9");
    // From here on each way out must close the item with exactly one of dropItem, skipItem,
    // abandonItem or finishItem. The return value then tells run() whether to go on with the next
    // file.
    loop_.beginItem();
    MessageRecord &record = *request_.record;
    ItemFields &f = record.Fields;
    JsonPointer tree = status == 200 ? detailsTree(detailsPath) : nullptr;
    // The details are in memory by now or of no use, so the file goes before any of the returns
    // below.
    std::remove(detailsPath.c_str());
    // The title is unknown without details, so the id goes into the subject to tell which item
    // failed.
    if (!tree) {
        if (status == 200)
            com_Log("QP Info: cannot obtain file %s, the answer is no JSON", id.c_str());
        else
            com_Log("QP Info: cannot obtain file %s, error %d", id.c_str(), status);
        (void)copyToBuffer(f.Subject, "Attached file " + id);
        (void)loop_.dropItem();
        return !loop_.stopped();
    }
    debugCopy(state_, tree.get(), "fileinfo" + std::to_string(fileInfoCopies_++) + ".js");
    DriveFileDetails file;
    file.id = id;
    file.title = connector::memberText(tree.get(), "title", kTitleLimit);
    file.created = connector::memberText(tree.get(), "createdDate", kTitleLimit);
    file.mimeType = connector::memberText(tree.get(), "mimeType", kTitleLimit);
    // cJSON_IsTrue gives false for a null item, so an answer without this member reads as not
    // shared.
    file.shared = cJSON_IsTrue(connector::jsonMember(tree.get(), "shared"));
    file.trashed = cJSON_IsTrue(connector::jsonMember(connector::jsonMember(tree.get(), "labels"), "trashed"));
    std::string name = file.title;
    (void)copyToBuffer(f.Subject, "Attached file " + name);
    // Tested before the permission, sharing and download requests, so a file in the trash costs
    // none of them.
    if (file.trashed) {
        com_Log("QP Info: skipping trashed item");
        (void)loop_.skipItem(StatusNotWritten);
        return !loop_.stopped();
    }
    if (file.shared && state_.switches.gShareFiles)
        addRecipients(file.id);
    // With this switch set the job only grants access: the file is shared where it is, nothing is
    // downloaded, and the item is closed as StatusWritten without reaching the writer.
    if (!state_.switches.gD319F.empty()) {
        if (state_.switches.gLogSubjects)
            com_Log("Sharing file %s", name.c_str());
        if (shareWithD319F(state_, file.id) != 200)
            com_Log("QP Info: unable to share file with %s", state_.switches.gD319F.c_str());
        (void)loop_.skipItem(StatusWritten);
        return !loop_.stopped();
    }
    if (!download(file, name)) {
        (void)loop_.dropItem();
        return !loop_.stopped();
    }
    // Read before com_AllocPart, so that the part record, the raised count and the file that
    // download() saved all refer to the same index.
    const int index = f.PartCount;
    if (!com_AllocPart(&record)) {
        // The saved file has no part record to refer to it, so it is removed here. Returning false
        // ends the whole folder, whereas a failed download drops just the one item.
        std::remove(record::partFileName(request_.workDir, f.MessageNumber, index).c_str());
        loop_.abandonItem();
        return false;
    }
    PartRecord *part = record.Parts[index];
    part->Kind = PartAttachment;
    (void)copyToBuffer(part->Name, name);
    f.PartCount = index + 1;
    f.ObjectType = ObjectMail;
    (void)copyToBuffer(f.Subject, "Attached file " + name);
    (void)copyToBuffer(f.SenderName, kSenderName);
    FILETIME created{};
    int dateOnly = 0;
    // A missing or unreadable creation date is replaced by the current time, so the item still
    // gets a date.
    if (!ParseGoogleDateTime(state_, file.created, created, dateOnly, false, false))
        created = platform::fromTicks(platform::clock().nowTicks());
    f.MessageDate = created;
    if (state_.switches.gLogSubjects)
        com_Log("Exporting %s", f.Subject);
    (void)loop_.finishItem();
    return !loop_.stopped();
}

ConvertOutcome DriveFolderReader::run() {
    ConvertOutcome outcome;
    std::vector<std::string> ids;
    const bool shared = folder_.GoogleId == kSharedFolderId;
    // The folder itself is shared before its files are. The shared list is left out because its id
    // names nothing in Drive.
    if (!shared && !state_.switches.gD319F.empty()) {
        if (state_.switches.gLogSubjects)
            com_Log("Sharing folder");
        if (const int status = shareWithD319F(state_, folder_.GoogleId); status != 200)
            com_Log("QP Info: unable to share folder with %s, http error %d", state_.switches.gD319F.c_str(), status);
    }
    if (!(shared ? readSharedList(ids) : listFiles(ids)))
        return outcome;
    const std::string &workDir = request_.workDir;
    // Numbers count within the batch, so each batch uses the same names again, starting at
    // "drvfile0.js".
    auto detailsPath = [&](std::size_t index) { return workDir + "drvfile" + std::to_string(index) + ".js"; };
    bool going = true;
    // The last batch takes what remains: if the limit were 100, then 250 ids would go out as 100,
    // 100 and 50.
    for (std::size_t first = 0; going && first < ids.size() && !loop_.stopped(); first += kDriveBatchLimit) {
        const std::size_t count = std::min(kDriveBatchLimit, ids.size() - first);
        const std::vector<int> statuses = fetchDetails(state_, ids, first, count, workDir, detailsPath);
        for (std::size_t index = 0; index < count; ++index) {
            if (going && !loop_.stopped())
                going = readFile(detailsPath(index), statuses[index], ids[first + index]);
            // Also runs for files that readFile no longer looks at after a stop, so that none of
            // this batch's details stay behind under a name the next batch uses.
            std::remove(detailsPath(index).c_str());
        }
    }
    outcome.result = loop_.result();
    outcome.itemsOut = loop_.itemsOut();
    outcome.attachmentsOut = loop_.attachmentsOut();
    return outcome;
}

} // namespace

void GetDriveRootId(GoogleState &state) {
    (void)DoGet(state, driveUrl("drive/v2/about"));
    // On a failure gDriveRootId keeps the value it had.
    if (state.transport.gResponse != 200)
        return;
    const JsonPointer tree = pageTree(state);
    if (tree)
        state.drive.gDriveRootId = connector::memberText(tree.get(), "rootFolderId", kRootIdLimit);
}

void BuildFolderPaths(FolderList &list, const std::string &id) {
    // Depth first with a stack of ids; an entry is named once, so a loop of
    // parents cannot keep it going.
    std::unordered_map<std::string, std::vector<std::size_t>> children;
    std::unordered_map<std::string, std::size_t> byId;
    for (std::size_t index = 0; index < list.gFolders.size(); ++index) {
        children[list.gFolders[index].ParentId].push_back(index);
        // emplace keeps the first entry when two share an id, while `children` above records both.
        byId.emplace(list.gFolders[index].GoogleId, index);
    }
    std::vector<std::string> pending{id};
    std::set<std::size_t> named;
    while (!pending.empty()) {
        const std::string parentId = pending.back();
        pending.pop_back();
        const auto parent = byId.find(parentId);
        const auto found = children.find(parentId);
        // Ends a branch at a folder without subfolders or at an id that has no entry.
        if (parent == byId.end() || found == children.end())
            continue;
        for (const std::size_t index : found->second) {
            // insert marks the entry as named even if the second test then skips it. That test
            // stops an entry listed as its own parent from being appended to its own path.
            if (!named.insert(index).second || index == parent->second)
                continue;
            GoogleFolder &child = list.gFolders[index];
            // The parent's path is final here, because an id is pushed only after its entry was
            // named. A parent path "Root^Plans" and the name "Drafts" make "Root^Plans^Drafts",
            // which then goes through folderNameOf.
            child.DisplayPath = folderNameOf(list.gFolders[parent->second].DisplayPath + "^" + child.Name);
            pending.push_back(child.GoogleId);
        }
    }
}

int BuildFileHierarchy(GoogleState &state) {
    FolderList &list = state.folders;
    const std::string base = "drive/v3/files?pageSize=" + std::to_string(kFolderPageSize) +
                             "&fields=" + urlEscaped("nextPageToken,files(id,mimeType,name,parents)");
    std::string token;
    for (int page = 0; page < kPageLimit; ++page) {
        (void)DoGet(state, driveUrl(token.empty() ? base : base + "&pageToken=" + urlEscaped(token)));
        if (state.transport.gResponse != 200)
            return 0;
        const JsonPointer tree = pageTree(state);
        if (!tree)
            return 0;
        debugCopy(state, tree.get(), "drivefiles" + std::to_string(page) + ".js");
        const cJSON *file = nullptr;
        cJSON_ArrayForEach(file, connector::memberArray(tree.get(), "files")) {
            // The request has no filter, so files of every type come back and the folders are
            // picked out here.
            if (!equalsNoCase(connector::memberText(file, "mimeType"), kDriveFolderType))
                continue;
            const cJSON *parents = connector::memberArray(file, "parents");
            // Only the first parent counts, so a folder appears once in the tree. One that shows
            // no parent is left out.
            const std::string parent = connector::jsonString(cJSON_GetArrayItem(parents, 0)).value_or("");
            if (parent.empty())
                continue;
            (void)AddFolder(list, connector::memberText(file, "name", kNameLimit),
                            connector::memberText(file, "id", kNameLimit), parent.substr(0, kRootIdLimit), 0, 0);
        }
        token = connector::memberText(tree.get(), "nextPageToken");
        if (token.empty())
            break;
    }
    // The listing skips folders without a parent, so the root gets its entry here. It must be in
    // the list before BuildFolderPaths, which starts from its id; coming after its children does
    // no harm, as they are linked by id.
    const std::string &rootId = state.drive.gDriveRootId;
    (void)AddFolder(list, "Root", rootId, "", 0, 0);
    BuildFolderPaths(list, rootId);
    com_Log("debug2: after BuildFileHierarchy, nfolder=%d, gNoInventory=%d", static_cast<int>(list.nfolder()),
            state.switches.gNoInventory ? 1 : 0);
    // Counting costs at least one request per folder, which this switch saves; the counts then
    // stay at 0.
    if (state.switches.gNoInventory)
        return 0;
    const std::unordered_set<std::string> folders = folderIds(list);
    for (GoogleFolder &folder : list.gFolders) {
        int count = 0;
        const int status = listChildren(state, folder.GoogleId, [&](const std::string &id) {
            // Leaves subfolders out as listFiles does, so the count agrees with the files that a
            // conversion will hand over.
            if (folders.count(id) == 0)
                ++count;
        });
        if (status != 200)
            com_Log("QP Info: failure to count files, httperror=%d", status);
        folder.ItemCount = count;
    }
    return 0;
}

int ListSharedFiles(GoogleState &state) {
    const std::string path = state.logon.gWorkDir + "sharedids.tmp";
    FileHandle out = openFile(path, "wb");
    if (!out)
        return 0;
    const std::string base = "drive/v3/files?pageSize=" + std::to_string(kSharedPageSize) + "&fields=" +
                             urlEscaped("nextPageToken,files(id,createdTime,webContentLink,name,shared,owners)");
    int lines = 0;
    std::string token;
    for (int page = 0; page < kPageLimit; ++page) {
        (void)DoGet(state, driveUrl(token.empty() ? base : base + "&pageToken=" + urlEscaped(token)));
        // Keeps the lines written so far and returns their number, so a failure on a later page
        // still leaves a usable list.
        if (state.transport.gResponse != 200)
            break;
        const JsonPointer tree = pageTree(state);
        if (!tree)
            break;
        const cJSON *file = nullptr;
        cJSON_ArrayForEach(file, connector::memberArray(tree.get(), "files")) {
            if (!cJSON_IsTrue(connector::jsonMember(file, "shared")))
                continue;
            // readSharedList relies on "id=" at the start of the line and on the tab right after
            // the id; it does not use the name and date that follow.
            const std::string line = "id=" + oneLine(connector::memberText(file, "id", kRootIdLimit)) +
                                     "\tfilename=" + oneLine(connector::memberText(file, "name", kTitleLimit)) + "\t" +
                                     oneLine(connector::memberText(file, "createdTime", kTitleLimit)) + "\n";
            // Only lines written in full are counted, as the number becomes the item count of the
            // shared folder.
            if (std::fwrite(line.data(), 1, line.size(), out.get()) == line.size())
                ++lines;
        }
        token = connector::memberText(tree.get(), "nextPageToken");
        if (token.empty())
            break;
    }
    (void)closeWritten(out);
    return lines;
}

ConvertOutcome ConvertDriveFolder(GoogleState &state, const ConvertRequest &request, GoogleFolder &folder) {
    DriveFolderReader reader(state, request, folder);
    return reader.run();
}

void setUpDriveSource(GoogleState &state, bool includeShared) {
    // The root id has to be known before BuildFileHierarchy, which gives it to the "Root" entry
    // and starts the paths from it.
    GetDriveRootId(state);
    (void)BuildFileHierarchy(state);
    // Comes after the hierarchy, whose counting loop asks Drive for the children of each entry;
    // the shared entry's id would mean nothing there.
    if (includeShared || state.switches.gIncludeShared) {
        const int count = ListSharedFiles(state);
        (void)AddFolder(state.folders, "Shared With Me", kSharedFolderId, "", count, 0);
    }
}

} // namespace qp::google
