// The members of a written distribution list.
#include "connectors/mapi/list_member_writer.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "base/file_handle.h"
#include "base/one_off_entry_id.h"
#include "base/text_buffer.h"
#include "connectors/mapi/mapi_values.h"
#include "connectors/mapi/named_string_property.h"
#include "platform/com/text_conversion.h"
#include "platform/mapi/property_sets.h"
#include "platform/mapi/property_tags.h"
#include "qp/com_log.h"

namespace qp::exh {

namespace {

// Writes the members of distribution lists into MAPI messages and keeps list names unique within
// the target folder. Members come from the record's recipients and become entry ids, stored either
// in two parallel multi-valued properties or in one stream. In the deferred mode they go to a text
// file first, and completeDeferredLists fills them in once the entry ids of the other lists are
// known, so that a list can refer to another. The session's writer holds the state shared by these
// steps: the cached list names of the folder, the written lists and the members file.
constexpr ULONG kRowsPerQuery = 50;
// Applied both when the folder is scanned and when a new list is noted, so the keys from the two
// sources agree.
constexpr std::size_t kSubjectCompareLength = 63;
constexpr const char *kListClass = "IPM.DistList";
// Counts UTF-16 units, unlike kMemberTextLimit, which counts bytes.
constexpr std::size_t kMemberTextUnits = 255;
constexpr std::size_t kOneOffFlagsHighByte = 23;
// The wrapped entry id of a list member that is another list: the provider
// of wrapped ids and the type byte of a personal distribution list.
constexpr unsigned char kWrappedProvider[16] = {0xC0, 0x91, 0xAD, 0xD3, 0x51, 0x9D, 0xCF, 0x11,
                                                0xA4, 0xA9, 0x00, 0xAA, 0x00, 0x47, 0xFA, 0xA4};
constexpr unsigned char kWrappedListType = 0xB4;

unsigned long bitsOf(HRESULT result) { return static_cast<ULONG>(result); }

struct Member {
    std::string name, address;
};

// Null recipients are skipped, so the result can be shorter than RecipientCount, and a member's
// index is its place in this shortened list.
std::vector<Member> membersOf(const MessageRecord &record) {
    std::vector<Member> members;
    for (int i = 0; i < record::get(record.Fields.RecipientCount); ++i) {
        const RecipientRecord *recipient = record.Recipients[i];
        if (recipient)
            members.push_back({cutUtf8(record::text(recipient->Name), kMemberTextLimit),
                               cutUtf8(record::text(recipient->Address), kMemberTextLimit)});
    }
    return members;
}

std::u16string wideMemberText(const std::string &utf8) {
    std::u16string wide = com::Utf8ToWide(utf8);
    if (wide.size() > kMemberTextUnits) {
        std::size_t cut = kMemberTextUnits;
        // If the last unit kept is a high surrogate, its partner would be cut off, so it goes as
        // well: the text then has 254 units, not 255.
        if (wide[cut - 1] >= 0xD800 && wide[cut - 1] <= 0xDBFF)
            --cut;
        wide.resize(cut);
    }
    return wide;
}

// Reverses hexOf: "C091" gives the bytes C0 91. A single digit left at the end is ignored, and the
// first pair sscanf cannot read ends the conversion.
std::string bytesOfHex(std::string_view hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        unsigned value = 0;
        if (std::sscanf(std::string(hex.substr(i, 2)).c_str(), "%02x", &value) != 1)
            break;
        bytes += static_cast<char>(value);
    }
    return bytes;
}

std::string hexOf(std::string_view bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (const char c : bytes) {
        // The cast to unsigned char comes before the shift, because a negative char would give an
        // index outside the digits.
        hex += digits[static_cast<unsigned char>(c) >> 4];
        hex += digits[static_cast<unsigned char>(c) & 15];
    }
    return hex;
}

// Writes the lowest byte first, whatever the machine's byte order: 0x00023A69 becomes 69 3A 02 00.
// The four bytes must already exist in the string.
void putLong(std::string &bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

void appendLong(std::string &bytes, std::uint32_t value) {
    bytes.append(4, '\0');
    putLong(bytes, bytes.size() - 4, value);
}

// One member's value of the property `id`.
std::string memberValue(const Member &member, long id, bool deferred) {
    std::string address = member.address, name = member.name;
    // In the immediate mode a member without a name is shown by its address. In the deferred mode
    // the name stays empty.
    if (name.empty() && !deferred)
        name = address;
    // A reference to another list takes a different form in each of the two properties: a one-off
    // id with fixed type and address texts in one, the wrapped entry id of the real list in the
    // other.
    if (deferred && address.rfind(kListReferencePrefix, 0) == 0) {
        if (id == kOneOffMembersId)
            return oneOffEntryIdUnicode(com::Utf8ToWide(name), u"MAPIPDL", u"Unknown");
        // The wrapped id is 4 zero bytes, the 16 provider bytes and the type byte, 21 in all,
        // followed by the list's own entry id decoded from the hex digits after the prefix.
        std::string wrapped(4, '\0');
        wrapped.append(reinterpret_cast<const char *>(kWrappedProvider), sizeof kWrappedProvider);
        wrapped += static_cast<char>(kWrappedListType);
        wrapped += bytesOfHex(std::string_view(address).substr(std::strlen(kListReferencePrefix)));
        return wrapped;
    }
    std::string type = address.find('@') != std::string::npos ? "SMTP" : "";
    // Tested after the "@" check so that it overrides it: "NOTES:Ann/Org@Dom" gets type NOTES and
    // address "Ann/Org@Dom". An address with neither mark gets an empty type.
    if (address.rfind("NOTES:", 0) == 0) {
        type = "NOTES";
        address.erase(0, 6);
    }
    return oneOffEntryIdUnicode(wideMemberText(name), com::Utf8ToWide(type), wideMemberText(address));
}

// Sets one named property from a range of the members. It returns 0 on failure as well, so
// problems show only in the log, and it does not save the message; that is left to the caller.
int writeMembers(ExhState &state, const std::vector<Member> &members, mapi::IMessage *message, long id, bool deferred,
                 int memberStart) {
    if (members.empty())
        return 0;
    mapi::MAPINAMEID name{};
    name.lpguid = const_cast<com::GUID *>(&mapi::PSETID_Address);
    name.ulKind = mapi::MNID_ID;
    name.Kind.lID = static_cast<LONG>(id);
    const ULONG tag = createdNamedTag(state, message, name, mapi::PT_MV_BINARY);
    if (tag == 0) {
        com_Log("QP Warning: Cannot resolve GetIDsFromNames for list members");
        return 0;
    }
    // A positive switch value limits the call to that many members from memberStart. With 100, a
    // start of 200 and 250 members, indices 200 to 249 are written; a start past the end writes
    // nothing. Without the switch, memberStart has no effect.
    const int slice = state.switches.d210;
    const std::size_t from = slice > 0 ? static_cast<std::size_t>(std::max(memberStart, 0)) : 0;
    std::size_t to = members.size();
    if (slice > 0)
        to = std::min(to, from + static_cast<std::size_t>(slice));
    std::vector<std::string> values;
    for (std::size_t i = from; i < to; ++i)
        values.push_back(memberValue(members[i], id, deferred));
    if (values.empty())
        return 0;
    // The entries point into the strings of values, so values must be complete before this loop
    // and stay unchanged until SetProps returns.
    std::vector<mapi::SBinary> binaries;
    for (std::string &value : values)
        binaries.push_back({static_cast<ULONG>(value.size()), reinterpret_cast<unsigned char *>(value.data())});
    mapi::SPropValue prop{};
    prop.ulPropTag = tag;
    prop.Value.MVbin.cValues = static_cast<ULONG>(binaries.size());
    prop.Value.MVbin.lpbin = binaries.data();
    const HRESULT result = message->SetProps(1, &prop, nullptr);
    if (com::FAILED(result))
        com_Log("QP Warning: SetProps failed for list members: %lu", bitsOf(result));
    return 0;
}

// The list's message in the contacts store by its entry id, for writing.
com::ComPtr<mapi::IMessage> openMessage(ExhState &state, const std::string &entryId, HRESULT &result) {
    const int slot = state.session.writer.contactsStoreSlot;
    // Preset for the case that the store slot is unset or empty. Callers cannot tell this from a
    // missing entry by the code alone.
    result = mapi::MAPI_E_NOT_FOUND;
    if (slot < 0 || slot >= kStoreSlots || !state.session.stores[static_cast<std::size_t>(slot)])
        return {};
    com::ComPtr<com::IUnknown> object;
    ULONG type = 0;
    result = state.session.stores[static_cast<std::size_t>(slot)]->OpenEntry(
        static_cast<ULONG>(entryId.size()), reinterpret_cast<const mapi::ENTRYID *>(entryId.data()), nullptr,
        mapi::MAPI_MODIFY, &type, reinterpret_cast<com::IUnknown **>(object.receive()));
    if (com::FAILED(result) || !object)
        return {};
    // An id that opens as some other object is refused here, as the cast below relies on the type.
    if (type != mapi::MAPI_MESSAGE) {
        result = mapi::MAPI_E_INVALID_ENTRYID;
        return {};
    }
    // The single reference passes from one pointer to the other: detach gives it up and adopt
    // takes it without adding one.
    return com::ComPtr<mapi::IMessage>::adopt(static_cast<mapi::IMessage *>(object.detach()));
}

// The first list of that name wins. The pointer leads into writtenLists and must not be used after
// that container changes.
const std::string *writtenListId(const ExhState &state, const std::string &name) {
    for (const auto &[listName, entryId] : state.session.writer.writtenLists)
        if (listName == name)
            return &entryId;
    return nullptr;
}

std::string lineOf(std::FILE *file, bool &more) {
    std::string line;
    // Stays false only if the file ends before any character is read, so an empty line returns ""
    // with more set to true and is not taken for the end.
    more = false;
    int c = 0;
    while ((c = std::fgetc(file)) != EOF) {
        more = true;
        if (c == '\n')
            break;
        // Characters beyond the limit are dropped but still read, so the next call starts at the
        // next line.
        if (line.size() < kMembersLineLimit)
            line += static_cast<char>(c);
    }
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    return line;
}

} // namespace

namespace {

// The lists of `folder` (rows of class "IPM.DistList") by the first 63
// characters of their subject, in table order. 0; 1 the contents table
// cannot be opened; 2 its columns cannot be set.
int readListNames(ExhState &state, mapi::IMAPIFolder *folder, ExhWriter::ListNames &names) {
    com::ComPtr<mapi::IMAPITable> contents;
    if (com::FAILED(folder->GetContentsTable(0, reinterpret_cast<mapi::IMAPITable **>(contents.receive()))) ||
        !contents)
        return 1;
    const TagList columns{mapi::PR_ENTRYID, mapi::PR_SUBJECT_A, mapi::PR_MESSAGE_CLASS_A};
    if (com::FAILED(contents->SetColumns(columns.get(), 0)))
        return 2;
    // Only the folder's lists; the rows are still checked below, so a
    // store that cannot restrict gives the same lists from all its rows.
    std::string listClass = kListClass;
    mapi::SPropValue isList{};
    isList.ulPropTag = mapi::PR_MESSAGE_CLASS_A;
    isList.Value.lpszA = listClass.data();
    mapi::SRestriction onlyLists{};
    onlyLists.rt = mapi::RES_PROPERTY;
    onlyLists.res.resProperty = {mapi::RELOP_EQ, mapi::PR_MESSAGE_CLASS_A, &isList};
    (void)contents->Restrict(&onlyLists, 0);
    for (;;) {
        // Declared inside the loop so that each batch is released before the next one is fetched.
        HeldRows rows(state.mapi);
        if (com::FAILED(contents->QueryRows(kRowsPerQuery, 0, rows.receive())) || rows.count() == 0)
            break;
        for (ULONG i = 0; i < rows.count(); ++i) {
            const mapi::SRow &row = rows.row(i);
            const mapi::SPropValue *id = valueIn(row, mapi::PR_ENTRYID);
            const mapi::SPropValue *subject = valueIn(row, mapi::PR_SUBJECT_A);
            const mapi::SPropValue *kind = valueIn(row, mapi::PR_MESSAGE_CLASS_A);
            if (!id || !subject || !kind || textOf(*kind) != kListClass)
                continue;
            // Several lists can share a key. Their ids are kept in table order, on which
            // EnumDlists relies to return the last one.
            names.entryIds[textOf(*subject).substr(0, kSubjectCompareLength)].push_back(bytesOf(*id));
        }
    }
    return 0;
}

} // namespace

int EnumDlists(ExhState &state, const std::string &name, com::ComPtr<mapi::IMessage> &found) {
    found.reset();
    ExhWriter &w = state.session.writer;
    mapi::IMAPIFolder *folder = w.target.get();
    if (!folder)
        return 1;
    // The folder's lists are read once and then kept up to date by
    // noteWrittenList: a scan of the whole folder for every list written
    // cost time in the square of the folder's size.
    const std::string folderId = oneBinary(state.mapi, folder, mapi::PR_ENTRYID).value_or("");
    // The cache holds for one folder only. If the folder's id cannot be read, nothing proves that
    // the cache belongs to it, and the folder is scanned at each call.
    if (!w.listNames.read || folderId.empty() || w.listNames.folderId != folderId) {
        // Filled as a local and moved into the session only on success, so a failed scan does not
        // leave half a cache.
        ExhWriter::ListNames names;
        if (const int failed = readListNames(state, folder, names))
            return failed;
        names.folderId = folderId;
        names.read = !folderId.empty();
        w.listNames = std::move(names);
    }
    const auto listed = w.listNames.entryIds.find(name);
    if (listed == w.listNames.entryIds.end())
        return 0;
    std::vector<std::string> &entryIds = listed->second;
    const int slot = w.contactsStoreSlot;
    // openMessage also reports MAPI_E_NOT_FOUND when the store slot is empty. Without this check,
    // a store that is not open would make the loop below erase the ids of existing lists.
    const bool storeOpen = slot >= 0 && slot < kStoreSlots && state.session.stores[static_cast<std::size_t>(slot)];
    // Opens each candidate, and a later one replaces an earlier one in found. An entry that fails
    // for a reason other than being deleted is logged and kept for the next call.
    for (auto entryId = entryIds.begin(); entryId != entryIds.end();) {
        HRESULT result = com::S_OK;
        com::ComPtr<mapi::IMessage> list = openMessage(state, *entryId, result);
        if (!list && storeOpen && result == mapi::MAPI_E_NOT_FOUND) {
            entryId = entryIds.erase(entryId); // deleted since the folder was read
            continue;
        }
        if (!list)
            com_Log("QP Warning: EnumDlists, error %lu on OpenEntry, snum=%d", bitsOf(result), slot);
        else
            found = std::move(list);
        ++entryId;
    }
    return 0;
}

// Must run after the list was saved and while its folder is still the target, since it reads the
// ids of both and compares the folder with the cached one.
void noteWrittenList(ExhState &state, mapi::IMessage *list) {
    ExhWriter &w = state.session.writer;
    if (!w.listNames.read || !list || !w.target)
        return; // the next EnumDlists reads the folder with this list in it
    const std::optional<std::string> entryId = oneBinary(state.mapi, list, mapi::PR_ENTRYID);
    const std::optional<std::string> subject = oneText(state.mapi, list, mapi::PR_SUBJECT_A);
    // An unreadable folder id is an empty optional, which differs from any string, so this case
    // also drops the cache.
    if (!entryId || !subject || oneBinary(state.mapi, w.target.get(), mapi::PR_ENTRYID) != w.listNames.folderId) {
        w.listNames = {}; // read afresh at the next list
        return;
    }
    w.listNames.entryIds[subject->substr(0, kSubjectCompareLength)].push_back(*entryId);
}

std::string uniqueListName(ExhState &state, const std::string &name) {
    std::string candidate = name;
    for (int number = 2;; ++number) {
        com::ComPtr<mapi::IMessage> found;
        (void)EnumDlists(state, candidate, found);
        // An empty result ends the search, also when the folder could not be read; the candidate
        // is then taken as free and the loop cannot run on.
        if (!found)
            break;
        found.reset();
        // Built from the original name, not the last candidate: with "Team" and "Team (2)" taken,
        // the result is "Team (3)" and not "Team (2) (3)".
        candidate = name + " (" + std::to_string(number) + ")";
    }
    if (candidate != name)
        com_Log("QP Warning: Duplicate Dlist found, changing to \"%s\"", candidate.c_str());
    return candidate;
}

std::string BuildOneOffEntryId(const std::string &address, const std::string &displayName,
                               const std::string &addressType) {
    std::string id =
        oneOffEntryIdUnicode(wideMemberText(displayName), wideMemberText(addressType), wideMemberText(address));
    // Byte 23 is the high byte of the little-endian flags after 4 leading bytes, the 16-byte
    // provider and the 2-byte version. Setting 0x10 turns 0x8000 into 0x9000; the OR keeps the
    // Unicode bit.
    id[kOneOffFlagsHighByte] = static_cast<char>(static_cast<unsigned char>(id[kOneOffFlagsHighByte]) | 0x10);
    return id;
}

// Builds a 28-byte header, one record per member and 8 closing zero bytes. The header is filled in
// last because it needs the member count and the summed sizes.
std::string listStreamBytes(const MessageRecord &record) {
    const std::vector<Member> members = membersOf(record);
    std::string records;
    std::uint32_t half = 0;
    for (const Member &member : members) {
        const std::string id = BuildOneOffEntryId(member.address, member.name, "SMTP");
        const auto size = static_cast<std::uint32_t>(id.size());
        // Each member's id is stored twice, each time after its length, and a zero length closes
        // the record.
        appendLong(records, size);
        records += id;
        appendLong(records, size);
        records += id;
        appendLong(records, 0);
        // Adds half the length of this record: an id of 100 bytes makes 4 + 100 + 4 + 100 + 4 =
        // 212 bytes, and 106 is added.
        half += size + 6;
    }
    // Bytes 8 to 11 and 24 to 27 are not set below and stay zero.
    std::string bytes(28, '\0');
    putLong(bytes, 0, 1);
    putLong(bytes, 4, kListStreamVersion);
    putLong(bytes, 12, static_cast<std::uint32_t>(members.size()));
    putLong(bytes, 16, half);
    putLong(bytes, 20, half);
    bytes += records;
    bytes.append(8, '\0');
    return bytes;
}

int WriteListMembers(ExhState &state, const MessageRecord &record, mapi::IMessage *message, long id, bool deferred,
                     int memberStart) {
    return writeMembers(state, membersOf(record), message, id, deferred, memberStart);
}

// Writes every member in one piece; the slice switch and a start index play no part here. Like
// writeMembers, it returns 0 even on failure and leaves saving the message to the caller.
int WriteLargeListStream(ExhState &state, const MessageRecord &record, mapi::IMessage *message) {
    mapi::MAPINAMEID name{};
    name.lpguid = const_cast<com::GUID *>(&mapi::PSETID_Address);
    name.ulKind = mapi::MNID_ID;
    name.Kind.lID = kListStreamId;
    const ULONG tag = createdNamedTag(state, message, name, mapi::PT_BINARY);
    if (tag == 0) {
        com_Log("QP Warning: Cannot resolve GetIDsFromNames for large group members");
        return 0;
    }
    com::ComPtr<mapi::IStream> stream;
    HRESULT result =
        message->OpenProperty(tag, &com::IID_IStream, com::STGM_WRITE, mapi::MAPI_CREATE | mapi::MAPI_MODIFY,
                              reinterpret_cast<mapi::IUnknown **>(stream.receive()));
    if (com::FAILED(result) || !stream) {
        com_Log("QP Warning: unable to open stream for large group members (%lu)",
                bitsOf(com::FAILED(result) ? result : com::E_FAIL));
        return 0;
    }
    const std::string bytes = listStreamBytes(record);
    ULONG written = 0;
    result = stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
    // Commits only after a successful write; result then holds the first error of the two steps
    // for the log.
    if (com::SUCCEEDED(result))
        result = stream->Commit(0);
    if (com::FAILED(result))
        com_Log("QP Warning: failure to write large dlist (%lu)", bitsOf(result));
    return 0;
}

// Picks one of three ways to store the members. Only the last, with the two properties, uses
// memberStart.
void storeListMembers(ExhState &state, const MessageRecord &record, mapi::IMessage *message,
                      const std::string &unnumberedName, int memberStart) {
    ExhWriter &w = state.session.writer;
    if (state.switches.d190 && w.membersFile) {
        std::FILE *file = w.membersFile.get();
        // Each block is the list's name, one "name;address" line per member and "<end>", the form
        // completeDeferredLists reads back. The name must equal the one given to
        // rememberWrittenList, as the two are matched by it.
        std::fprintf(file, "%s\n", unnumberedName.c_str());
        for (const Member &member : membersOf(record))
            std::fprintf(file, "%s;%s\n", member.name.c_str(), member.address.c_str());
        std::fprintf(file, "<end>\n");
        return;
    }
    // Exactly 100 recipients still go into the properties; 101 go into the stream.
    if (record::get(record.Fields.RecipientCount) > kLargeListMembers && state.switches.d210 == 0) {
        (void)WriteLargeListStream(state, record, message);
        return;
    }
    (void)WriteListMembers(state, record, message, kOneOffMembersId, false, memberStart);
    (void)WriteListMembers(state, record, message, kListMembersId, false, memberStart);
}

void rememberWrittenList(ExhState &state, const std::string &unnumberedName,
                         const std::optional<std::string> &entryId) {
    ExhWriter &w = state.session.writer;
    // A list not remembered here, for want of an entry id or because the table is full, is later
    // logged as not found, and its members stay unwritten.
    if (!state.switches.d190 || !w.membersFile || !entryId || w.writtenLists.size() >= kMaxWrittenLists)
        return;
    w.writtenLists.emplace_back(unnumberedName, *entryId);
}

int completeDeferredLists(ExhState &state) {
    ExhWriter &w = state.session.writer;
    if (w.membersFile) {
        // Closes the file first, which flushes the buffered lines before it is opened again for
        // reading.
        w.membersFile.reset();
        FileHandle file = openFile(w.membersPath, "rb");
        bool more = true;
        while (file && more) {
            const std::string listName = lineOf(file.get(), more);
            if (!more)
                break;
            const std::string *entryId = writtenListId(state, listName);
            std::vector<Member> members;
            // The members are read before the list is looked up, so that an unknown list can be
            // skipped with the file standing at the next block.
            for (;;) {
                bool memberLine = false;
                const std::string line = lineOf(file.get(), memberLine);
                if (!memberLine || line == "<end>")
                    break;
                const std::size_t split = line.find(';');
                Member member{line.substr(0, split), split == std::string::npos ? "" : line.substr(split + 1)};
                // A member without an address may be another list. For "Board;" the name is looked
                // up among the written lists and, if found, the address becomes "<entry>" plus the
                // hex digits of that list's id, which memberValue turns back into bytes.
                if (member.address.empty())
                    if (const std::string *other = writtenListId(state, member.name))
                        member.address = kListReferencePrefix + hexOf(*other);
                // Quotes are removed only after the lookup, because writtenLists holds the names
                // as they were given.
                std::string quoted = member.name;
                member.name.clear();
                for (char c : quoted)
                    if (c != '"')
                        member.name += c;
                members.push_back(std::move(member));
            }
            if (!entryId) {
                com_Log("QP Warning: unable to find list %s in table", listName.c_str());
                continue;
            }
            HRESULT result = com::S_OK;
            com::ComPtr<mapi::IMessage> list = openMessage(state, *entryId, result);
            if (!list) {
                com_Log("QP Warning: unable to open list %s, error=%lu", listName.c_str(), bitsOf(result));
                break;
            }
            (void)writeMembers(state, members, list.get(), kOneOffMembersId, true, 0);
            (void)writeMembers(state, members, list.get(), kListMembersId, true, 0);
            // Needed for the new properties to reach the store, as SetProps changes only the open
            // message.
            result = list->SaveChanges(mapi::FORCE_SAVE);
            if (com::FAILED(result))
                com_Log("QP Warning: unable to save list %s, error=%lu", listName.c_str(), bitsOf(result));
        }
        // The file is closed before it is removed, since some systems refuse to delete an open
        // file.
        file.reset();
        std::remove(w.membersPath.c_str());
    }
    // Cleared even without a members file, so that no name or entry id carries over to a later
    // run.
    w.writtenLists.clear();
    return 0;
}

} // namespace qp::exh
