// The drive file export.
#include "connectors/ews/drive_export.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "base/ascii.h"
#include "base/file_handle.h"
#include "connectors/ews/drive_file_list.h"
#include "connectors/ews/drive_folders.h"
#include "connectors/ews/ews_recipient.h"
#include "connectors/ews/graph_page.h"
#include "connectors/ews/graph_url.h"
#include "connectors/ews/http_transport.h"
#include "connectors/ews/response_lines.h"
#include "connectors/ews/sign_in_microsoft.h"
#include "connectors/ews/xml_dates.h"
#include "connectors/kit/item_loop.h"
#include "platform/clock.h"
#include "qp/com_log.h"
#include "qp/com_record.h"
#include "qp/com_time.h"

namespace qp::ews {
namespace {

// Exports the files of one drive folder as mail items with one attachment each. ConvertDriveFolder
// builds a DriveFolderExport whose run() either reads the list of shared items or first writes the
// folder's complete listing to a work file and then reads it back line by line. For each usable
// line the order is fixed: beginItem, then the date and any recipients, then exportFile, which
// ends the item with finishItem or dropItem. The one record of the request is used again for each
// file, and the item loop decides through DriveChecks whether it reaches the writer.
constexpr const char *kSenderName = "Quorvane Corp.";

// The error is discarded, so callers may use it on a file that does not exist.
void removeFile(const std::string &path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

// The drive export's checks: no date test (the file's creation time dates
// the item, it does not select it), no skip-subjects list; the filter, then
// the duplicate test by the folder's text. Every file is handed to the
// writer as item number 0.
class DriveChecks : public connector::ItemChecks {
public:
    connector::ItemVerdict checkItem(MessageRecord &record, const connector::FolderRun &run, bool stopAsked) override {
        if (!passesFilter(record, run))
            return connector::ItemVerdict::report(StatusNotWritten);
        record.Fields.ObjectType = ObjectMail;
        if (isDuplicate(record, run))
            return connector::ItemVerdict::report(StatusDuplicate);
        // Asked last, so that a duplicate is still reported as a duplicate when a stop was
        // requested in the meantime.
        if (stopAsked)
            return connector::ItemVerdict::report(StatusNotWritten);
        return connector::ItemVerdict::write();
    }
    int writerItemNumber(int, int) const override { return 0; }
};

// Writable storage with static lifetime, so the pointer put into a FolderRun stays valid for the
// whole export.
char gEmptyWriteText[1] = "";

// Serves a single folder. It keeps references to the state, the request and the folder entry, so
// all three must outlive it.
class DriveFolderExport {
public:
    DriveFolderExport(EwsState &state, const ConvertRequest &request, const folder_info &folder)
        : state_(state), s_(state.settings), request_(request), folder_(folder), loop_(folderRun(), checks_) {}

    int run();

private:
    connector::FolderRun folderRun() const {
        connector::FolderRun run = connector::folderRunOf(request_, request_.workDir,
                                                          {.folderName = folder_.DisplayPath, .logUuid = s_.logUuid});
        run.writeText = gEmptyWriteText;
        return run;
    }
    // Plain concatenation: the work folder's path must already end with a separator.
    std::string work(const char *name) const { return request_.workDir + name; }
    // The user whose drive the Graph paths name: gUPN when it is set, otherwise the logon's user.
    const std::string &user() const { return s_.gUPN.empty() ? state_.logon.gEWSUser : s_.gUPN; }
    int exportShared();
    int listFiles(bool sharePoint);
    bool addPermissions(const DriveFile &file);
    void exportFile(const DriveFile &file, bool shared, bool sharePoint);
    std::string contentUrl(const DriveFile &file, bool shared, bool sharePoint) const;
    // The item's date from the file's creation time; left null (the
    // export takes the current time) when the text is no date.
    void setCreationDate(const std::string &created) {
        FILETIME date{};
        if (ParseXmlDate(created, date, false) == 1)
            std::memcpy(&request_.record->Fields.MessageDate, &date, sizeof date); // a packed field
    }

    // The order of these fields matters. Members are initialized in the order they are declared,
    // and loop_ is built from folderRun(), which reads s_, request_ and folder_, and from checks_;
    // moving loop_ up would make it use members not yet set.
    EwsState &state_;
    EwsSettings &s_;
    const ConvertRequest &request_;
    const folder_info &folder_;
    DriveChecks checks_;
    connector::ItemLoop loop_;
};

// A SharePoint file's id already is its download URL and is returned unchanged. A shared id is
// split at "/items/", which is seven characters long: "b1/items/01A" has it at position 2, giving
// drive "b1" and item "01A", so the path ends in /drives/b1/items/01A/content. The parts go in as
// separate segments because the slashes between them belong to the path, not to an id.
std::string DriveFolderExport::contentUrl(const DriveFile &file, bool shared, bool sharePoint) const {
    if (sharePoint)
        return file.id;
    RequestUrl url(graphBase(state_, "v1.0"));
    url.path("/users").segment(user());
    if (shared) {
        const std::size_t items = file.id.find("/items/");
        if (items == std::string::npos)
            url.path("/drives").segment(file.id);
        else
            url.path("/drives").segment(file.id.substr(0, items)).path("/items").segment(file.id.substr(items + 7));
    } else {
        url.path("/drive/items").segment(file.id);
    }
    return url.path("/content").text();
}

// The file's permissions as recipients (/D319B); false when the answer has
// no "value" array (the folder then ends).
bool DriveFolderExport::addPermissions(const DriveFile &file) {
    const std::string url = RequestUrl(graphBase(state_, "v1.0"))
                                .path("/users")
                                .segment(user())
                                .path("/drive/items")
                                .segment(file.id)
                                .path("/permissions")
                                .query("$top", "1000")
                                .text();
    GraphPage page = getGraphPage(state_, url);
    // The two failures differ in effect. An error status costs only this file its recipients,
    // while an answer of 200 without a usable array returns false, on which run() drops the item
    // and ends the folder with 0.
    if (page.status != 200) {
        com_Log("QP Warning: the permissions of file %s of folder %s cannot be read (error %d), it is exported "
                "without recipients",
                file.name.c_str(), folder_.DisplayPath.c_str(), page.status);
        return true;
    }
    if (!page.value()) {
        com_Log("QP Warning: the permissions of file %s of folder %s cannot be read (%s), the folder ends here",
                file.name.c_str(), folder_.DisplayPath.c_str(), page.unreadable().c_str());
        return false;
    }
    const cJSON *permission = nullptr;
    cJSON_ArrayForEach(permission, page.value()) {
        // Entries that give no recipient, such as the owner's, are passed over.
        if (const auto recipient = permissionRecipientOf(permission))
            save_ews_recipient(state_, RecipTo, *request_.record, recipient->name, recipient->address,
                               recipient->status);
    }
    return true;
}

// ExportDriveFile: the file as the one attachment of an item, which the
// loop checks, hands to the writer and reports. The record was begun and
// holds the date and the recipients.
void DriveFolderExport::exportFile(const DriveFile &file, bool shared, bool sharePoint) {
    MessageRecord &record = *request_.record;
    ItemFields &f = record.Fields;
    (void)record::setText(f.Subject, "Attached file " + file.name);
    if (s_.lsub)
        com_Log("Exporting %s", record::text(f.Subject).data());
    (void)record::setText(f.SenderName, kSenderName);
    FILETIME date{}; // the record is packed: its date is copied out and in
    std::memcpy(&date, &f.MessageDate, sizeof date);
    // The date is still null when setCreationDate could not parse the listed text.
    if (com_DateIsNull(&date)) {
        date = platform::clock().now();
        std::memcpy(&f.MessageDate, &date, sizeof date);
    }
    const std::string url = contentUrl(file, shared, sharePoint);
    if (sharePoint && !startsWithNoCase(url, "https://")) {
        com_Log("QP Warning: file %s of folder %s has a download URL that is not https, not converted",
                file.name.c_str(), folder_.DisplayPath.c_str());
        (void)loop_.dropItem();
        return;
    }
    const std::string partFile = record::partFileName(request_.workDir, f.MessageNumber, 0);
    // Clears a leftover of the same name, so that a file found here after the transfer comes from
    // this download.
    removeFile(partFile);
    // Repeated for each file, since a long folder can outlast the token's lifetime.
    refreshTokenIfExpired(state_);
    const int failedTransfer =
        sharePoint ? DoGetDownload(state_, url, partFile) : DoGetGraph(state_, url, partFile, false);
    const int status = state_.transport.gHTTPResponse;
    // Both tests are needed: a transfer can break off after the server has answered 200, and a
    // complete transfer can carry an error page instead of the file.
    if (failedTransfer != 0 || status != 200) {
        com_Log("Response from file export: %d", failedTransfer != 0 ? 0 : status);
        com_Log("QP Warning: file %s of folder %s could not be downloaded (%s), not converted", file.name.c_str(),
                folder_.DisplayPath.c_str(),
                failedTransfer != 0 ? "the transfer broke off" : ("error " + std::to_string(status)).c_str());
        // Takes away a partial file or error text, so that it cannot pass for the attachment's
        // content.
        removeFile(partFile);
        (void)loop_.dropItem();
        return;
    }
    // The part is added only after the download succeeded, so a failed file is dropped without an
    // attachment. The code below relies on the new part being in slot 0.
    if (com_AllocPart(&record) == 0 || !record.Parts[0]) {
        com_Log("QP Warning: file %s of folder %s: no part can be added to its item, not converted", file.name.c_str(),
                folder_.DisplayPath.c_str());
        removeFile(partFile);
        (void)loop_.dropItem();
        return;
    }
    PartRecord &part = *record.Parts[0];
    part.Kind = PartAttachment;
    (void)record::setText(part.Name, file.name);
    std::error_code error;
    const auto size = std::filesystem::file_size(partFile, error);
    // Size has 32 bits, so larger files are capped: 5,368,709,120 bytes are recorded as
    // 4,294,967,295. A size that cannot be read becomes 0.
    part.Size = error ? 0 : static_cast<std::uint32_t>(std::min<std::uintmax_t>(size, UINT32_MAX));
    f.PartCount = 1;
    (void)loop_.finishItem();
    // Only logged here; the calling loops ask loop_.stopped() before they read another line.
    if (loop_.lastWriteResult() == WriteMsgStopFolder)
        com_Log("QP Info: Abort transfer received from target system");
}

int DriveFolderExport::exportShared() {
    // The logon's listing wrote the file into its work folder.
    const std::string path =
        (state_.logon.gWorkDir.empty() ? request_.workDir : state_.logon.gWorkDir) + kSharedIdsFile;
    FileHandle list = openFile(path, "rb");
    // A missing list means there is nothing shared to export, which counts as done.
    if (!list)
        return 1;
    std::string line;
    while (!loop_.stopped() && readResponseLine(list.get(), kDriveFileLineLimit, line)) {
        const std::optional<SharedLine> shared = parseSharedLine(line);
        if (!shared)
            continue;
        // Decided before beginItem, so there is no open item to drop.
        if (!shared->named) {
            com_Log("QP Warning: a line of %s names no shared item, skipped: %s", path.c_str(), line.c_str());
            continue;
        }
        // Begins the record first, because the date set next must land in the new item.
        loop_.beginItem();
        setCreationDate(shared->file.created);
        exportFile(shared->file, true, false);
    }
    list.reset();
    removeFile(path);
    return 1;
}

// Lists the folder's files into "folderids.tmp"; 1, or 0 when the file
// cannot be created or a page fails.
int DriveFolderExport::listFiles(bool sharePoint) {
    FileHandle list = openFile(work(kFolderIdsFile), "wb");
    if (!list) {
        com_Log("QP Warning: cannot create %s, folder %s not exported", work(kFolderIdsFile).c_str(),
                folder_.DisplayPath.c_str());
        return 0;
    }
    RequestUrl first(graphBase(state_, "v1.0"));
    if (sharePoint) {
        first.path("/sites").segment(state_.logon.SharePointSite).path("/drives");
        // Without a parent the folder is a library's root and FolderId is the drive: "b1" gives
        // /drives/b1/root/children. Otherwise ParentFolderId holds the drive and FolderId the item
        // in it: "b1" and "01F" give /drives/b1/items/01F/children.
        if (folder_.ParentFolderId.empty())
            first.segment(folder_.FolderId).path("/root/children");
        else
            first.segment(folder_.ParentFolderId).path("/items").segment(folder_.FolderId).path("/children");
    } else {
        first.path("/users").segment(user());
        // An empty FolderId stands for the root of the user's drive.
        if (folder_.FolderId.empty())
            first.path("/drive/root/children");
        else
            first.path("/drive/items").segment(folder_.FolderId).path("/children");
    }
    // The page size is set on the first request only; later pages use the server's next link as it
    // stands.
    std::string next = first.query("$top", "500").text();
    while (!next.empty()) {
        refreshTokenIfExpired(state_);
        GraphPage page = getGraphPage(state_, next);
        // A failing page gives up the whole folder, even when earlier pages were listed, so that
        // no partial list is exported as if it were complete.
        if (page.status != 200 || !page.value()) {
            com_Log("QP Warning: the files of folder %s cannot be listed (%s), folder not exported",
                    folder_.DisplayPath.c_str(),
                    page.status != 200 ? ("error " + std::to_string(page.status)).c_str() : page.unreadable().c_str());
            return 0;
        }
        const cJSON *element = nullptr;
        cJSON_ArrayForEach(element, page.value()) {
            // Subfolders yield no file here, so the list holds only what lies directly in the
            // folder.
            if (const auto file = driveFileOf(element, sharePoint))
                (void)std::fputs(driveFileLine(*file).c_str(), list.get());
        }
        next = page.nextLink;
        if (!next.empty() && !followableNextLink(state_, next, "the files of " + folder_.DisplayPath))
            return 0;
    }
    // The results of fputs are ignored above, so a failed write, for instance on a full disk, has
    // to be noticed when the list is closed.
    if (!closeWritten(list)) {
        com_Log("QP Warning: cannot write %s, folder %s not exported", work(kFolderIdsFile).c_str(),
                folder_.DisplayPath.c_str());
        return 0;
    }
    return 1;
}

int DriveFolderExport::run() {
    if (folder_.FolderId == "shared")
        return exportShared();
    // Looks at position 0 only: "SharePoint^Docs" matches, "Old SharePoint^Docs" does not.
    const bool sharePoint = folder_.DisplayPath.rfind("SharePoint^", 0) == 0;
    int result = listFiles(sharePoint);
    if (result == 1) {
        FileHandle list = openFile(work(kFolderIdsFile), "rb");
        std::string line;
        while (list && !loop_.stopped() && readResponseLine(list.get(), kDriveFileLineLimit, line)) {
            const std::optional<DriveFile> listed = parseDriveFileLine(line);
            if (!listed)
                continue;
            const DriveFile &file = *listed;
            loop_.beginItem();
            setCreationDate(file.created);
            // Runs between beginItem and exportFile because it adds recipients to the record just
            // begun. SharePoint files skip it, as their id may be a URL, which the permissions
            // path cannot take.
            if (s_.d319b && !sharePoint && !addPermissions(file)) {
                (void)loop_.dropItem();
                result = 0;
                break;
            }
            exportFile(file, false, sharePoint);
        }
    }
    // Reached after a failed listing and after an early break too, so the work file does not stay
    // behind.
    removeFile(work(kFolderIdsFile));
    return result;
}

} // namespace

int ConvertDriveFolder(EwsState &state, const ConvertRequest &request, int folderNumber) {
    if (folderNumber < 0 || static_cast<std::size_t>(folderNumber) >= state.folders.size())
        return 0;
    // A copy of the table's entry: the exporter holds a reference to it, which therefore does not
    // depend on the table staying unchanged during the export.
    const folder_info folder = state.folders.entries[static_cast<std::size_t>(folderNumber)];
    DriveFolderExport exporter(state, request, folder);
    return exporter.run();
}

} // namespace qp::ews
