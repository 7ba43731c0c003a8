// Reading the address-book list.
#include "connectors/groupwise-ws/address_books.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/ascii.h"
#include "connectors/groupwise-ws/answer_lines.h"
#include "connectors/groupwise-ws/gws_state.h"
#include "connectors/groupwise-ws/logon.h"
#include "connectors/groupwise-ws/soap_transport.h"
#include "qp/com_log.h"
#include "qp/com_utils.h"

namespace qp::gws {

namespace {

// Reads the stored book list line by line, gathers one book's values until its end tag and lets
// endOfBook decide whether the book becomes a folder entry. Once the list is closed,
// countBookItems goes over the address-book entries of the table, asks the server for their items
// and puts the number of id lines in place of the count the list gave. The two passes meet in
// state.folders. The second uses one answer file in the work directory for request after request,
// so each answer must be counted before the next request is sent.
constexpr std::size_t kValueLimit = 250;
constexpr int kCountedItems = 500;
constexpr const char *kBookAnswer = "abdata.xml";

// The starts of the descriptions the server gives a book another user
// shares (English, German, Czech in UTF-8), compared over these bytes.
struct SharedNotice {
    const char *text;
    // In bytes, not letters: the Czech notice has 41 bytes but fewer letters. The comparison reads
    // exactly this many bytes of the text, so a length larger than the literal would run past its
    // end.
    std::size_t length;
};
// The Czech literal is split after \xBE because the next letter, "e", is a hex digit and would
// otherwise be read as part of the escape.
constexpr SharedNotice kSharedNotices[] = {
    {"You have been granted shared access", 35},
    {"Ihnen wurde der Zugriff auf mein Adressbuch", 43},
    {"M\xC5\xAF\xC5\xBE"
     "ete sd\xC3\xADlet m\xC5\xAFj adres\xC3\xA1\xC5\x99 s n\xC3\xA1zvem",
     41},
};

struct BookRead {
    std::string id, description, name;
    int count = 0;
    bool personal = false, frequent = false;
};

// Consumes the line after a tag, so the caller's loop does not test a value as if it were a tag.
std::string valueAfter(std::FILE *answer) {
    std::string line;
    if (!readAnswerLine(answer, kListLineLimit, line))
        return {};
    if (line.size() > kValueLimit)
        line.resize(kValueLimit);
    return line;
}

bool sharedWithTheUser(const std::string &description) {
    for (const SharedNotice &notice : kSharedNotices)
        if (description.size() >= notice.length &&
            startsWithNoCase(std::string_view(description).substr(0, notice.length),
                             std::string_view(notice.text, notice.length)))
            return true;
    return false;
}

// The end of one book: listed or passed over.
void endOfBook(GwsState &state, const BookRead &b, bool reader) {
    const GwsSwitches &switches = state.switches;
    const bool ownBooks = (switches.SharedFolderMask & 1) != 0;
    if (switches.debug)
        com_Log("debug: address book fname=%s (%s), count=%d, isPersonal=%d, isFrequent=%d, shNormal=%d, fid=%s",
                b.name.c_str(), b.description.c_str(), b.count, b.personal ? 1 : 0, b.frequent ? 1 : 0,
                ownBooks ? 1 : 0, b.id.c_str());
    if (!reader && !b.personal)
        return;
    if (ownBooks && sharedWithTheUser(b.description))
        return;
    if (b.frequent && !switches.frequentContacts)
        return;
    // A full table counts the book in leftOut instead of adding it, and such a book cannot become
    // the contacts target either.
    if (state.folders.entries.size() >= FolderTable::kMaxEntries) {
        ++state.folders.leftOut;
        return;
    }
    (void)AddFolderEntry(state.folders, AddressBookFolder, b.id, "", b.name, b.count, false, "");
    com_Log("Adding %s to folder list", b.name.c_str());
    // An empty name means that no target is set yet. The first listed personal book fills it,
    // which makes this test fail for later books.
    if (b.personal && !b.frequent && state.switches.ContactsFolderName.empty())
        state.switches.ContactsFolderName = b.name;
}

// The "<gwt:id>" lines of an answer.
int idLinesIn(const std::string &path) {
    std::FILE *answer = std::fopen(path.c_str(), "rb");
    if (!answer)
        return 0;
    int count = 0;
    std::string line;
    while (readAnswerLine(answer, kListLineLimit, line))
        if (startsWithNoCase(line, "<gwt:id>"))
            ++count;
    std::fclose(answer);
    return count;
}

void countBookItems(GwsState &state) {
    const std::string answer = state.session.workDir + kBookAnswer;
    int copies = 0;
    for (FolderEntry &entry : state.folders.entries) {
        if (entry.FolderClass != AddressBookFolder)
            continue;
        (void)GwsSoapRequest(state,
                             "<m:getItemsRequest>\n<container>" + escapedXml(entry.Id) + "</container>\n<count>" +
                                 std::to_string(kCountedItems) + "</count>\n</m:getItemsRequest>\n",
                             "getItemsRequest", answer);
        // Copied before the status is checked, so the answer of a failed request is kept as well.
        if (state.switches.mailDebug) {
            const std::string copy = debugCopyPath(state, "abdata" + std::to_string(copies++) + ".xml");
            (void)com_fcopy(answer.c_str(), copy.c_str());
            com_Log("debug: copied AB getItems response to %s", copy.c_str());
        }
        // A failed request leaves the entry with the count from the list and goes on to the next
        // book.
        if (state.transport.gHTTPResponse != 200) {
            com_Log("QP Warning: failed to retrieve ab entries");
            continue;
        }
        entry.ItemCount = idLinesIn(answer);
        (void)std::remove(answer.c_str());
    }
}

} // namespace

bool ParseGWABList(GwsState &state, const std::string &path, bool reader) {
    if (state.switches.debug)
        com_Log("debug: in ParseGWABList, Reader=%d", reader ? 1 : 0);
    std::FILE *answer = std::fopen(path.c_str(), "rb");
    if (!answer) {
        com_Log("QP Info: unable to open address book list %s", path.c_str());
        return false;
    }
    BookRead b;
    std::string line;
    while (readAnswerLine(answer, kListLineLimit, line)) {
        if (line == "<gwt:id>")
            b.id = valueAfter(answer);
        else if (line == "<gwt:description>")
            b.description = valueAfter(answer);
        else if (line == "<gwt:name>")
            b.name = valueAfter(answer);
        else if (line == "<gwt:count>")
            b.count = std::atoi(valueAfter(answer).c_str());
        else if (line == "<gwt:isPersonal>")
            b.personal = valueAfter(answer).rfind('1', 0) == 0;
        else if (line == "<gwt:isFrequentContacts>")
            b.frequent = valueAfter(answer).rfind('1', 0) == 0;
        else if (line == "</gwt:book>") {
            endOfBook(state, b, reader);
            // Starts the next book from blank values. Without this, a book lacking
            // <gwt:isPersonal> would inherit the flag of the book before it.
            b = BookRead{};
        }
    }
    std::fclose(answer);
    countBookItems(state);
    return true;
}

} // namespace qp::gws
