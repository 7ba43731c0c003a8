// The members of a personal distribution list.
#include "connectors/mapi/list_reader.h"

#include <filesystem>
#include <vector>

#include "base/file_handle.h"
#include "connectors/mapi/list_members.h"
#include "connectors/mapi/named_values.h"
#include "platform/com/stream.h"
#include "platform/mapi/property_sets.h"
#include "qp/com_log.h"

namespace qp::exh {

namespace {

using com::ComPtr;

// Reads a distribution list's members from its MAPI message and adds them to the record as
// recipients. ReadListStream resolves the stream's named property, copies the stream to a work
// file, reads the file back and has ParseListStream decode it. ReadOneOffMembers takes the entries
// straight from a multi-valued binary property and decodes them one at a time. Both pass each
// decoded member to AddListMember, and both log a summary of what they passed over instead of
// failing the list.
constexpr LONG kListStream = 0x8064;
constexpr LONG kOneOffMembers = 0x8054;
constexpr LONG kMembers = 0x8055;

// HRESULT is signed; going through ULONG keeps the 32 bits, so 0x80004005 is logged as 2147500037
// and not as a negative number.
unsigned long bitsOf(HRESULT result) { return static_cast<unsigned long>(static_cast<ULONG>(result)); }

std::string titleOf(const MessageRecord &record) { return std::string(record::text(record.Fields.Title)); }

// Copies the stream into `path`; false when the file cannot be written.
bool copyStream(com::IStream *stream, const std::string &path) {
    FileHandle file = openFile(path, "wb");
    if (!file)
        return false;
    std::vector<char> buffer(kListStreamChunkSize);
    for (;;) {
        // Reset before each read, because a count of 0 is what marks the end of the stream.
        ULONG read = 0;
        const HRESULT result = stream->Read(buffer.data(), ULONG(buffer.size()), &read);
        if (com::FAILED(result) || read == 0)
            break;
        if (std::fwrite(buffer.data(), 1, read, file.get()) != read)
            return false;
    }
    // Buffered bytes may reach the disk only at the close, so a full disk can show up here
    // although each fwrite succeeded.
    return closeWritten(file);
}

// The whole file, as long as it really is; nullopt when it cannot be read.
std::optional<std::vector<std::uint8_t>> readBack(const std::string &path) {
    FileHandle file = openFile(path, "rb");
    if (!file)
        return std::nullopt;
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint8_t> buffer(kListStreamChunkSize);
    std::size_t got = 0;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), file.get())) > 0)
        bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
    // fread gives 0 both at the end of the file and on an error; this tells them apart. An empty
    // file gives an empty vector, not nullopt.
    if (std::ferror(file.get()))
        return std::nullopt;
    return bytes;
}

} // namespace

int ReadListStream(ExhState &state, mapi::IMessage *list, MessageRecord &record, const std::string &workDir,
                   int codePage) {
    std::vector<mapi::MAPINAMEID> names{idName(mapi::PSETID_Address, kListStream)};
    NamedValues ids(state);
    // The id behind a named property differs between stores, so it is looked up for this list. A
    // property id of 0 means that the name has none here, and so there is no stream.
    if (com::FAILED(ids.resolve(list, names, {mapi::PT_BINARY})) || mapi::PROP_ID(ids.tag(0)) == 0)
        return 0;
    ComPtr<com::IStream> stream;
    if (list->OpenProperty(ids.tag(0), &com::IID_IStream, com::STGM_READ, 0,
                           reinterpret_cast<mapi::IUnknown **>(stream.receive())) != com::S_OK ||
        !stream)
        return 0;
    const std::string path = workDir + kListStreamFileName;
    const bool copied = copyStream(stream.get(), path);
    // The stream is released before the copy is parsed; from here on the work needs just the file.
    stream.reset();
    std::optional<std::vector<std::uint8_t>> bytes;
    if (copied)
        bytes = readBack(path);
    // Removal runs whether or not the copy succeeded, so a half-written file does not stay behind.
    // Its own error is dropped, as the members do not depend on it.
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    if (!bytes)
        return 0;
    // An empty file still gets here: the parser reports it as truncated with no members, the
    // warning is logged and the result is 1.
    const ListStreamMembers read = ParseListStream(*bytes);
    for (const ListMember &member : read.members)
        (void)AddListMember(record, member, codePage);
    if (read.truncated)
        com_Log("QP Warning: list %s: its member stream ends inside a member; the members after %zu are passed over",
                titleOf(record).c_str(), read.members.size());
    else if (read.skipped > 0)
        com_Log("QP Warning: list %s: %d member(s) of its member stream have no readable address, passed over",
                titleOf(record).c_str(), read.skipped);
    return 1;
}

bool ReadOneOffMembers(ExhState &state, mapi::IMessage *list, MessageRecord &record, int codePage) {
    std::vector<mapi::MAPINAMEID> names{idName(mapi::PSETID_Address, kOneOffMembers),
                                        idName(mapi::PSETID_Address, kMembers)};
    NamedValues values(state);
    const HRESULT read = values.read(list, names, {mapi::PT_MV_BINARY, mapi::PT_MV_BINARY});
    // MAPI_E_NOT_FOUND is let through because a list without these properties is no error; the
    // missing value is then met below and gives true.
    if (com::FAILED(read) && read != mapi::MAPI_E_NOT_FOUND) {
        com_Log("QP Info: Cannot obtain members named properties: %lu", bitsOf(read));
        return false;
    }
    const mapi::SPropValue *oneOff = values.at(0);
    // Value is a union, so MVbin may be read only when the tag says multi-valued binary. MAPI can
    // return an error-typed property in its place.
    if (!oneOff || mapi::PROP_TYPE(oneOff->ulPropTag) != mapi::PT_MV_BINARY) {
        com_Log("QP Info: cannot obtain list 1 for %s", titleOf(record).c_str());
        return true;
    }
    const mapi::SBinaryArray &entries = oneOff->Value.MVbin;
    int unreadable = 0;
    for (ULONG i = 0; i < entries.cValues; ++i) {
        const mapi::SBinary &entry = entries.lpbin[i];
        ListMember member;
        // With forceUnicode false the entry's own flag byte picks the encoding, so one list can
        // mix 8-bit and UTF-16 members. The null test comes first because the span is built from
        // the pointer.
        if (!entry.lpb || !ReadOneOffEntry(std::span<const std::uint8_t>(entry.lpb, entry.cb), false, member)) {
            ++unreadable;
            continue;
        }
        (void)AddListMember(record, member, codePage);
    }
    if (unreadable > 0)
        com_Log("QP Warning: list %s: %d member entr%s cannot be read, passed over", titleOf(record).c_str(),
                unreadable, unreadable == 1 ? "y" : "ies");
    return true;
}

} // namespace qp::exh
