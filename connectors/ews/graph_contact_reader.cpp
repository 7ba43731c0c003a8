// The Graph contact reader.
#include "connectors/ews/graph_contact_reader.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "base/file_handle.h"
#include "connectors/ews/ews_recipient.h"
#include "connectors/ews/graph_contact.h"
#include "connectors/ews/graph_contact_groups.h"
#include "connectors/ews/graph_item_list.h"
#include "connectors/ews/graph_page.h"
#include "connectors/ews/graph_url.h"
#include "connectors/ews/http_transport.h"
#include "connectors/ews/json_member.h"
#include "connectors/ews/reader_item_loop.h"
#include "connectors/ews/response_lines.h"
#include "connectors/kit/item_loop.h"
#include "qp/com_log.h"
#include "qp/migrated_marker.h"

namespace qp::ews {
namespace {

// Converts the contacts of one folder, or in delete mode removes those that carry the migrated
// marker. The run first writes the contact ids to a work file and then goes through that file,
// handing each id to readContact or deleteIfMarked. A converting run of the default contacts
// folder continues with readLists, which has the groups exported to a second work file and turns
// each block into a record. The steps share one record and one ItemLoop, and an item is begun in
// the loop before its record is filled and then handed on, dropped, skipped or abandoned.
constexpr const char *kContactListFile = "contactids.tmp";
constexpr const char *kDeleteAnswerFile = "condelres.tmp";
constexpr const char *kListsFile = "dlists.tmp";
constexpr const char *kDuplicateFolder = "AddressBook";
constexpr std::size_t kSurnameLimit = 1000;
constexpr std::size_t kMarkerLimit = 250;
// A list line holds three texts of at most a few thousand bytes each.
constexpr std::size_t kListLineLimit = 65536;
constexpr int kStatusDeleted = 204;
constexpr const char *kMarkerPropertyId = "String 0x3004";

// The error code overload does not throw, so a file that is missing or cannot be removed does not
// end the run.
void removeFile(const std::string &path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

class GraphContactReader {
public:
    GraphContactReader(EwsState &state, const ConvertRequest &request, const folder_info &folder)
        : state_(state), s_(state.settings), request_(request), folder_(folder),
          run_(readerFolderRun(s_, request_, kDuplicateFolder)), loop_(run_, checks_) {}

    ConvertOutcome run();

private:
    std::string work(const char *name) const { return request_.workDir + name; }
    // Returned by value, so each caller appends its own path to a fresh URL. Callers choose the
    // version: contacts are listed from v1.0 but read in full from beta.
    RequestUrl userUrl(const char *version) const {
        RequestUrl url(graphBase(state_, version));
        url.path("/users").segment(state_.logon.gGraphUser);
        return url;
    }
    void readContact(const std::string &id);
    void deleteIfMarked(const std::string &id);
    void readLists();
    void finishList();

    // Members are initialised in this order and not in that of the constructor's list. run_ reads
    // s_ and request_, and loop_ takes run_ and checks_, so those must stay declared before their
    // users. The references mean that the reader must not outlive the arguments of its
    // constructor.
    EwsState &state_;
    EwsSettings &s_;
    const ConvertRequest &request_;
    const folder_info &folder_;
    GraphItemChecks checks_;
    connector::FolderRun run_;
    connector::ItemLoop loop_;
    int seen_ = 0; // delete mode: contacts looked at
};

void GraphContactReader::readContact(const std::string &id) {
    MessageRecord &record = *request_.record;
    loop_.beginItem();
    GraphPage page = getGraphPage(state_, userUrl("beta").path("/contacts").segment(id).text());
    // Status 0 is treated as a failure beside 300 and above; without that test it would pass as a
    // success.
    if (page.status >= 300 || page.status == 0) {
        com_Log("QP Warning: unable to obtain contact, error %d", page.status);
        com_Log("QP Warning: contact %s of folder %s was not fetched, not converted", id.c_str(),
                folder_.SortPath.c_str());
        (void)loop_.dropItem();
        return;
    }
    if (s_.dataDebug || s_.calDebug)
        printGraphPage(state_, page, "contact");
    // A body that does not parse and one that is not an object end the same way: the item is
    // dropped and the run goes on with the next id.
    if (!page.parsed() || ParseGraphContact(state_, page.json.get(), record, request_.workDir) != 1) {
        com_Log("QP Info: cannot parse info for contact %s", id.c_str());
        com_Log("QP Warning: contact %s of folder %s is not a JSON object, not converted", id.c_str(),
                folder_.SortPath.c_str());
        (void)loop_.dropItem();
        return;
    }
    (void)record::setText(record.Fields.Categories, folder_.SortPath);
    (void)record::setText(record.Fields.AddressBookName, folder_.SortPath);
    // The type and the folder name are set after parsing and before handItemOn, because the
    // duplicate test and the writer work on the finished record.
    record.Fields.ObjectType = ObjectContact;
    handItemOn(loop_);
}

// Delete mode: every contact is reported when it was looked at; one whose
// marker property is the migrated marker exactly is deleted and reported
// once more.
void GraphContactReader::deleteIfMarked(const std::string &id) {
    loop_.beginItem();
    GraphPage page = getGraphPage(state_, userUrl("v1.0").path("/contacts").segment(id).text() +
                                              "?select=surname,SingleValueExtendedProperties&$expand="
                                              "singleValueExtendedProperties($filter=id%20eq%20'String%200x3004')");
    if (page.status >= 300 || page.status == 0 || !page.parsed()) {
        // A failed request is abandoned without a line from here; the message is for an answer
        // that arrived but is no JSON.
        if (page.status > 0 && page.status < 300)
            com_Log("QP Info: cannot parse info for contact %s", id.c_str());
        loop_.abandonItem();
        return;
    }
    // Counted only once the contact was read, so abandoned items do not appear in the total that
    // run passes to GraphFolderOutcome.
    ++seen_;
    std::string surname, marker;
    GetJsonMemberString(surname, "surname", kSurnameLimit, page.json.get());
    const cJSON *property = nullptr;
    cJSON_ArrayForEach(property, cJSON_GetObjectItemCaseSensitive(page.json.get(), "singleValueExtendedProperties")) {
        std::string propertyId;
        GetJsonMemberString(propertyId, "id", kMarkerLimit, property);
        // The id is compared as a whole text, so another property in the array cannot supply the
        // marker. Without a match the marker stays empty.
        if (propertyId == kMarkerPropertyId)
            GetJsonMemberString(marker, "value", kMarkerLimit, property);
    }
    (void)record::setText(request_.record->Fields.LastName, surname);
    (void)loop_.skipItem(StatusWritten);
    // The whole value must match; a text that merely contains the marker does not lead to a
    // deletion.
    if (marker != MigratedMarkerComment)
        return;
    const std::string answer = work(kDeleteAnswerFile);
    const std::string url = RequestUrl(graphBase(state_, "beta"))
                                .path("/users")
                                .segment(state_.logon.gGraphUser)
                                .path("/contactFolders")
                                .segment(folder_.FolderId)
                                .path("/contacts")
                                .segment(id)
                                .text();
    (void)DoPostGraph(state_, url, "", answer, "DELETE");
    // Success is judged by the HTTP status that the transport keeps, which must be 204, and not by
    // the answer file, which is removed in either case.
    if (state_.transport.gHTTPResponse != kStatusDeleted)
        com_Log("QP Info: failed to delete contact '%s', error=%d", surname.c_str(), state_.transport.gHTTPResponse);
    removeFile(answer);
    (void)record::setText(request_.record->Fields.LastName, surname);
    (void)loop_.skipItem(StatusWritten);
}

void GraphContactReader::finishList() {
    ItemFields &f = request_.record->Fields;
    // EntryType 1 is what makes the record a distribution list; the contact writer chooses between
    // list and person by it.
    f.EntryType = 1;
    f.ObjectType = ObjectContact;
    handItemOn(loop_);
}

// The contact groups as distribution lists, read back from "dlists.tmp".
void GraphContactReader::readLists() {
    const std::string path = work(kListsFile);
    {
        // The inner block ends the file's use for writing before it is opened again below for
        // reading.
        FileHandle file = openFile(path, "wb");
        if (!file) {
            com_Log("QP Warning: cannot create %s, the contact groups are not read", path.c_str());
            return;
        }
        com_Log("Getting distribution lists for default contacts folder");
        (void)ExportGraphContactGroups(state_, file.get());
        // A failed close is only warned about, since the blocks that did reach the file can still
        // be read.
        if (!closeWritten(file))
            com_Log("QP Warning: cannot write %s; the lists it holds are read", path.c_str());
    }
    FileHandle file = openFile(path, "rb");
    if (!file)
        return;
    MessageRecord &record = *request_.record;
    bool open = false;
    std::string line;
    while (!loop_.stopped() && readResponseLine(file.get(), kListLineLimit, line)) {
        if (line.rfind("dlist:", 0) == 0) {
            if (open) // a list without its end: what it holds goes as it is
                finishList();
            // finishList may have hit a stop request, and then no further item may be begun.
            if (loop_.stopped())
                break;
            loop_.beginItem();
            open = true;
            // Accepts the header with or without the blank: "dlist: Team" is cut at 7 and
            // "dlist:Team" at 6, both giving "Team".
            const std::size_t at = line.rfind("dlist: ", 0) == 0 ? 7 : 6;
            (void)record::setText(record.Fields.Title, line.substr(at));
        } else if (line.rfind("end dlist", 0) == 0) {
            // An end line without an open list is ignored, so no item is handed on that was never
            // begun.
            if (open)
                finishList();
            open = false;
        } else if (open) {
            DistListMember member;
            if (!ParseDistListMemberLine(line, member)) {
                com_Log("QP Warning: distribution list \"%s\": the member line \"%s\" is not read",
                        std::string(record::text(record.Fields.Title)).c_str(), line.c_str());
                continue;
            }
            // The name and the address are passed on; the address type was needed only to split
            // the line.
            save_ews_recipient(state_, RecipTo, record, member.name, member.address, 0);
        }
    }
    // The file may end inside a list, for example after a failed write; the members read so far
    // are still handed on.
    if (open && !loop_.stopped())
        finishList();
}

ConvertOutcome GraphContactReader::run() {
    com_Log("Converting via Graph contacts folder %s", folder_.SortPath.c_str());
    GraphListing listing{
        .firstUrl = userUrl("v1.0").path("/contactfolders").segment(folder_.FolderId).text() +
                    "/contacts?$top=500&$count=true&select=id",
        .path = work(kContactListFile),
        .failureText = "QP Warning: unable to retrieve contacts, http error",
        .debugStem = "contacts",
        .debug = s_.conDebug || s_.dataDebug,
        .what = "the contacts of " + folder_.SortPath,
    };
    // The complete id list is on disk before the first contact is touched, so deletions made later
    // cannot shift the pages of the listing.
    if (!WriteGraphItemList(state_, listing)) {
        com_Log("QP Warning: cannot create the contact list %s, folder %s not converted", listing.path.c_str(),
                folder_.SortPath.c_str());
        return {};
    }
    ReadGraphItemList(state_, listing.path, loop_, [this](const std::string &id) {
        if (s_.deleteMsg)
            deleteIfMarked(id);
        else
            readContact(id);
    });
    // Delete mode writes nothing: the lists are read in a converting run only.
    if (!s_.deleteMsg && !loop_.stopped() && folder_.SortPath == s_.ContactsFolderName)
        readLists();
    return GraphFolderOutcome(loop_, request_, folder_, s_.deleteMsg, seen_);
}

} // namespace

// The reader lives only for this call, which keeps the references it holds valid.
ConvertOutcome ReadGraphContactFolder(EwsState &state, const ConvertRequest &request, const folder_info &folder) {
    GraphContactReader reader(state, request, folder);
    return reader.run();
}

} // namespace qp::ews
