// The calendar and task folders of the connector on the shared readers.
#include "connectors/qpole/calendar_sources.h"

#include <memory>
#include <vector>

#include "base/ascii.h"
#include "base/file_handle.h"
#include "base/text_lines.h"
#include "connectors/qpole/caldav_listing.h"
#include "connectors/qpole/calendar_options.h"
#include "connectors/qpole/session.h"
#include "connectors/qpole/unison_file.h"
#include "connectors/qpole/web_download.h"
#include "qp/codes.h"
#include "qp/com_log.h"
#include "toolkit/calendar_folder.h"
#include "toolkit/toolkit_state.h"

namespace qp::qpole {

namespace {

// Bytes of the notes text, allocated for each folder.
constexpr std::size_t kNotesBufferSize = 18432;

bool isWebAddress(const std::string &path) { return startsWithNoCase(path, "http"); }

// The folder's files as the shared readers take them: the directory part
// of the path and the file name or pattern after it.
void setFilesOf(calendarfiles::CalendarFolderRequest &calendar, const std::string &path) {
    const std::size_t slash = path.find_last_of('/');
    calendar.directory = slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
    calendar.pattern = slash == std::string::npos ? path : path.substr(slash + 1);
}

// The request points into `notes` and at the state's utf8 switch instead of copying them, so both
// must outlive the read and `notes` must not be resized meanwhile. Besides filling the request,
// this sets up the shared toolkit state (debug flag, recipient callback) and the attendee ID
// domain, so it has to run before either reader is called.
calendarfiles::CalendarFolderRequest requestFor(OleState &state, const ConvertRequest &request,
                                                std::vector<char> &notes) {
    toolkit::ToolkitState &toolkit = state.toolkit;
    toolkit.settings.ToolkitDebug = state.switches.debug;
    toolkit.AddCalendarRecipient = calendarfiles::AddCalendarRecipient;
    calendarfiles::CalendarFolderRequest calendar;
    calendar.record = request.record;
    calendar.writeMsg = request.writeMsg;
    calendar.workDir = request.workDir ? request.workDir : state.GlobalWorkDir;
    calendar.statusCallback = request.statusCallback;
    calendar.itemLimit = state.ItemLimit;
    calendar.debug = state.switches.debug;
    calendar.logSubjects = state.switches.lsub;
    calendar.notesBuffer = notes.data();
    calendar.notesBufferSize = notes.size();
    calendar.utf8Flag = &state.switches.utf8;
    calendar.skipLinesAreWarnings = true;
    calendar.options = CalendarReaderOptionsOf(state);
    calendarfiles::setAttendeeIdDomain(state.switches.d55Domain);
    return calendar;
}

// With 8 entries written and 2 refused, itemsOut is 10; the engine then takes the 2 off again and
// arrives at 8.
ConvertResult resultOf(const calendarfiles::CalendarFolderResult &read) {
    ConvertResult out;
    // The engine takes the items its writer refused off the folder's
    // count, so it is handed every entry that reached the writer.
    out.itemsOut = read.itemsOut + read.refused;
    out.attachmentsOut = read.attachmentsOut;
    return out;
}

// The items of a CalDAV listing, fetched one by one on one handle as the
// reader asks for the next file.
class ListingItems {
public:
    // Takes over the open list and the client, which are released with this object; the state is
    // only referenced and must live longer.
    ListingItems(OleState &state, FileHandle list, std::unique_ptr<HttpClient> client)
        : state_(state), list_(std::move(list)), client_(std::move(client)) {}

    // Goes down the list until one item has been downloaded, and answers false only when the list
    // has no more lines. Blank lines are passed over, and an item whose download fails is skipped
    // so that the rest of the listing is still read.
    bool next(std::string &path, std::string &name) {
        std::string line;
        while (readLinePiece(list_.get(), kMaxCalDavItemName + 1, line)) {
            if (line.empty())
                continue;
            com_Log("Downloading file %s", line.c_str());
            if (DownloadCalDavItem(state_, *client_, line, path) != 0)
                continue;
            name = kDownloadFileName;
            return true;
        }
        return false;
    }

private:
    OleState &state_;
    FileHandle list_;
    std::unique_ptr<HttpClient> client_;
};

} // namespace

int CountSourceEntries(OleState &state, const std::string &path, const std::string &component) {
    // A path with '*' stands for several files, so it is never tested as a listing page.
    if (path.find('*') == std::string::npos && isCalDavListingPage(path)) {
        const int names = ExtractCalDavIcsList(path, state.GlobalWorkDir + kCalDavListFileName);
        // When the names cannot be extracted, CalDavListMode is left as it was, so the caller does
        // not go looking for a list.
        if (names < 0)
            return 0;
        // Set even when the page names no item: the calendar reader then walks an empty list
        // instead of parsing the web page as a calendar file.
        state.Web.CalDavListMode = true;
        if (names == 0)
            com_Log("QP Warning: the page %s names no calendar item (no CalDAV listing)", path.c_str());
        return names;
    }
    return calendarfiles::CountCalendarEntries(path, component, "(count)");
}

// The steps after the download work on state.CurrentSourcePath, not on entry.Path, because the
// download is handed the state and the source is looked up there again. A failed download gives an
// empty result.
ConvertResult readCalendarFolder(OleState &state, const ConvertRequest &request, const SourceFolderEntry &entry) {
    state.CurrentSourcePath = entry.Path;
    if (isWebAddress(entry.Path) && DownloadWebSource(state, entry.Path) != LogonOk)
        return {};
    // Looks for ".txt" anywhere in the path and leaves before the entries are counted, so such a
    // source never reaches the calendar reader.
    if (findNoCase(state.CurrentSourcePath, ".txt") != std::string::npos)
        return ReadUnisonFile(state, request);
    if (!state.KerioUserDir.empty())
        state.CurrentSourcePath = entry.Path + "*.eml";
    // CountSourceEntries only ever switches the mode on, so an earlier folder's listing would
    // otherwise carry over to this one. The count itself is dropped; the call matters here for the
    // mode and the list file it leaves behind.
    state.Web.CalDavListMode = false;
    (void)CountSourceEntries(state, state.CurrentSourcePath, "VEVENT");

    std::vector<char> notes(kNotesBufferSize, '\0');
    calendarfiles::CalendarFolderRequest calendar = requestFor(state, request, notes);
    calendar.noFilesLabel = "(calendar)";
    std::unique_ptr<ListingItems> items;
    if (state.Web.CalDavListMode) {
        // The items are fetched from the listing's address, with its user
        // and password.
        state.CurrentSourcePath = entry.Path;
        const std::string listPath = state.GlobalWorkDir + kCalDavListFileName;
        if (state.switches.debug)
            com_Log("debug: opening list of .ics files %s", listPath.c_str());
        FileHandle list = openFile(listPath, "rb");
        if (!list)
            return {};
        std::unique_ptr<HttpClient> client = HttpClient::start();
        if (!client)
            return {};
        items = std::make_unique<ListingItems>(state, std::move(list), std::move(client));
        // The callback holds `items` by reference, which works because `items` is declared outside
        // this block and lives until the reader has returned. Directory and pattern stay unset in
        // this mode.
        calendar.nextFile = [&items](std::string &path, std::string &name) { return items->next(path, name); };
    } else {
        setFilesOf(calendar, state.CurrentSourcePath);
    }
    return resultOf(calendarfiles::ReadCalendarFolder(calendar));
}

// Takes the same steps as readCalendarFolder but has no text file or listing branch: the source is
// always handed over as a directory and a pattern.
ConvertResult readTaskFolder(OleState &state, const ConvertRequest &request, const SourceFolderEntry &entry) {
    state.CurrentSourcePath = entry.Path;
    if (isWebAddress(entry.Path) && DownloadWebSource(state, entry.Path) != LogonOk) {
        // Whatever an earlier download left is never read as these tasks.
        com_Log("QP Error: the task source %s could not be downloaded; no task is read",
                loggedDatabaseText(entry.Path).c_str());
        return {};
    }
    if (!state.KerioUserDir.empty())
        state.CurrentSourcePath = entry.Path + "*.eml";
    (void)CountSourceEntries(state, state.CurrentSourcePath, "VTODO");
    std::vector<char> notes(kNotesBufferSize, '\0');
    calendarfiles::CalendarFolderRequest calendar = requestFor(state, request, notes);
    calendar.noFilesLabel = "(tasks):";
    setFilesOf(calendar, state.CurrentSourcePath);
    return resultOf(calendarfiles::ReadTaskFolder(calendar));
}

} // namespace qp::qpole
