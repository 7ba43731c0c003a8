// The global address list of a logon.
#include "connectors/mapi/gal.h"

#include <cstdio>

#include "base/ascii.h"
#include "base/file_handle.h"
#include "connectors/mapi/mapi_values.h"
#include "platform/mapi/property_tags.h"
#include "qp/com_log.h"

namespace qp::exh {

namespace {

using com::ComPtr;

// Codes that LoadGal passes back from either loader. NoContainer covers each failure up to and
// including the search for the named container; the other nonzero values belong to the steps after
// it.
enum GalResult {
    GalLoaded = 0,
    ContainerNotOpened = 1,
    NoContentsTable = 2,
    RowsNotRead = 3,
    NoContainer = 4,
};

// Takes the entry by value and moves it into the session's list. Once the list holds
// kGalEntryLimit entries, further ones are dropped without a message or an error.
void addEntry(ExhState &state, std::string entry) {
    std::vector<std::string> &list = state.session.galList;
    if (list.size() >= kGalEntryLimit)
        return;
    list.push_back(std::move(entry));
}

// One line of at most kGalLineLimit - 1 bytes without its line end; the
// rest of a longer line is passed over, so it never becomes an entry of
// its own. False at the end of the file.
bool readLine(std::FILE *file, std::string &line) {
    char buffer[kGalLineLimit];
    if (!std::fgets(buffer, sizeof buffer, file))
        return false;
    line = buffer;
    if (!line.empty() && line.back() == '\n') {
        line.pop_back();
    } else {
        // Reached when fgets filled the buffer before a line end, or when the last line has none.
        // In the second case the first fgetc gives EOF and nothing is skipped.
        int c = 0;
        while ((c = std::fgetc(file)) != EOF && c != '\n') {
        }
    }
    // The file is opened in binary mode, so a CR LF ending leaves its CR here; kept, it would
    // become part of the entry's last field.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

// Each line of the file: the text after its first 18 characters. A line
// with nothing after them is passed over.
int loadFile(ExhState &state, const std::string &path) {
    FileHandle file = openFile(path, "rb");
    if (!file)
        return GalLoaded;
    std::string line;
    while (readLine(file.get(), line)) {
        // This test also keeps substr within range, since a start beyond the end of the string
        // throws.
        if (line.size() <= kGalLinePrefix)
            continue;
        std::string entry = line.substr(kGalLinePrefix);
        // Logged before the move below, after which the text can no longer be relied on.
        if (state.switches.debug)
            com_Log("debug: gal entry: %s|", entry.c_str());
        addEntry(state, std::move(entry));
    }
    return GalLoaded;
}

// A column the row does not carry reads as an empty string, so callers need no null test.
std::string columnText(const mapi::SRow &row, ULONG tag) {
    const mapi::SPropValue *value = valueIn(row, tag);
    return value ? textOf(*value) : std::string();
}

// Walks from the address book's root container through its hierarchy table to the named container,
// then turns each row of that container's contents table into a "name;smtp;email" entry. Entries
// are added only after every call has succeeded, so a nonzero result adds none.
int loadAddressBook(ExhState &state) {
    ExhSession &s = state.session;
    const std::string &galName = state.switches.gal;
    const bool debug = state.switches.debug;
    if (!s.addressBook) {
        com_Log("QP Warning: Unable to open address book");
        return NoContainer;
    }
    ULONG type = 0;
    ComPtr<mapi::IUnknown> opened;
    // An entry identifier of length zero asks MAPI for the root container of the address book.
    if (com::FAILED(s.addressBook->OpenEntry(0, nullptr, nullptr, mapi::MAPI_BEST_ACCESS, &type,
                                             reinterpret_cast<mapi::IUnknown **>(opened.receive()))) ||
        !opened)
        return NoContainer;
    // detach and adopt hand over the single reference that OpenEntry returned, so it is released
    // once, by root.
    auto root = ComPtr<mapi::IABContainer>::adopt(static_cast<mapi::IABContainer *>(opened.detach()));
    ComPtr<mapi::IMAPITable> hierarchy;
    if (com::FAILED(root->GetHierarchyTable(0, reinterpret_cast<mapi::IMAPITable **>(hierarchy.receive()))) ||
        !hierarchy)
        return NoContainer;
    const TagList containerColumns{mapi::PR_ENTRYID, mapi::PR_DISPLAY_NAME_A, mapi::PR_DISPLAY_TYPE};
    HeldRows containers(state.mapi);
    if (com::FAILED(state.mapi.HrQueryAllRows(hierarchy.get(), containerColumns.get(), nullptr, nullptr, 0,
                                              containers.receive())))
        return NoContainer;
    std::string containerId;
    bool found = false;
    for (ULONG i = 0; i < containers.count() && !found; ++i) {
        const mapi::SRow &row = containers.row(i);
        const std::string name = columnText(row, mapi::PR_DISPLAY_NAME_A);
        if (debug)
            com_Log("debug: looking for pab: %s, found %s|", galName.c_str(), name.c_str());
        // The switch needs to give only the start of a container's name, in any case: "global"
        // selects "Global Address List". The first match in table order wins and ends the loop.
        if (startsWithNoCase(name, galName)) {
            const mapi::SPropValue *id = valueIn(row, mapi::PR_ENTRYID);
            containerId = id ? bytesOf(*id) : std::string();
            found = true;
        }
    }
    if (!found)
        return NoContainer;
    opened.reset();
    if (com::FAILED(s.addressBook->OpenEntry(
            ULONG(containerId.size()), reinterpret_cast<const mapi::ENTRYID *>(containerId.data()), nullptr,
            mapi::MAPI_BEST_ACCESS, &type, reinterpret_cast<mapi::IUnknown **>(opened.receive()))) ||
        !opened)
        return ContainerNotOpened;
    auto container = ComPtr<mapi::IABContainer>::adopt(static_cast<mapi::IABContainer *>(opened.detach()));
    ComPtr<mapi::IMAPITable> contents;
    if (com::FAILED(container->GetContentsTable(0, reinterpret_cast<mapi::IMAPITable **>(contents.receive()))) ||
        !contents)
        return NoContentsTable;
    const TagList entryColumns{mapi::PR_ENTRYID, mapi::PR_DISPLAY_NAME_A, mapi::PR_SMTP_ADDRESS_A,
                               mapi::PR_EMAIL_ADDRESS_A};
    HeldRows entries(state.mapi);
    if (com::FAILED(
            state.mapi.HrQueryAllRows(contents.get(), entryColumns.get(), nullptr, nullptr, 0, entries.receive())))
        return RowsNotRead;
    // The limit is tested here as well as in addEntry, so that rows beyond it are not formatted or
    // logged.
    for (ULONG i = 0; i < entries.count() && s.galList.size() < kGalEntryLimit; ++i) {
        const mapi::SRow &row = entries.row(i);
        const std::string email = columnText(row, mapi::PR_EMAIL_ADDRESS_A);
        std::string smtp = columnText(row, mapi::PR_SMTP_ADDRESS_A);
        // Without an "@" the SMTP column is missing or unusable, so the plain address fills both
        // fields. That address may itself have no "@".
        if (smtp.find('@') == std::string::npos)
            smtp = email;
        std::string entry = columnText(row, mapi::PR_DISPLAY_NAME_A) + ";" + smtp + ";" + email;
        if (debug)
            com_Log("debug: GAL Entry: %s", entry.c_str());
        addEntry(state, std::move(entry));
    }
    return GalLoaded;
}

} // namespace

int LoadGal(ExhState &state) {
    // Emptied first, so a second load replaces the list instead of adding to it.
    state.session.galList.clear();
    const std::string &name = state.switches.gal;
    // A leading slash marks the switch as a file path; anything else is taken as the start of a
    // container name.
    if (!name.empty() && name[0] == '/')
        return loadFile(state, name);
    return loadAddressBook(state);
}

// Returns 1 when address already has an "@" or a list entry matches, and 0 with address unchanged
// otherwise. The search is linear and the first match wins.
int LookupGalAddress(const ExhState &state, const std::string &name, std::string &address) {
    if (state.switches.debug)
        com_Log("debug: searching for %s, current email=%s", name.c_str(), address.c_str());
    if (address.find('@') != std::string::npos)
        return 1;
    for (const std::string &entry : state.session.galList) {
        const std::size_t first = entry.find(';');
        // Entries from a file are stored unchecked, so one with fewer than two semicolons is
        // passed over here.
        if (first == std::string::npos)
            continue;
        const std::size_t second = entry.find(';', first + 1);
        if (second == std::string::npos)
            continue;
        // Unlike the container search, this compares the whole name, ignoring case.
        if (!equalsNoCase(std::string_view(entry).substr(0, first), name))
            continue;
        // Takes the middle field, cut to kGalAddressLimit - 1 bytes. In "Sales;s@x;y" first is 5
        // and second is 9, so 3 characters from position 6 give "s@x".
        address = entry.substr(first + 1, std::min(second - first - 1, kGalAddressLimit - 1));
        if (state.switches.debug)
            com_Log("debug: found match, new email=%s", address.c_str());
        return 1;
    }
    return 0;
}

} // namespace qp::exh
