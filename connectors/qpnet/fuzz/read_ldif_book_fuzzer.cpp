// libFuzzer target of reading an LDIF address book: each input is a
// settings byte and a whole LDIF file, counted as a logon counts it and
// read into contacts and lists. Checked: reading succeeds, the writer is
// handed at most the entries the reader counts, in order, each a contact
// record with terminated names, and no body part file stays behind.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "connectors/qpnet/ldif_address_book.h"
#include "engine/fuzz/fuzz_job.h"
#include "qp/com_record.h"

namespace {

using qp::fuzz::fuzzCheck;

int handedOver = 0;

int countingWrite(MessageRecord *record, char *, char *, int itemNumber) {
    fuzzCheck(itemNumber >= handedOver, "items are numbered in order");
    fuzzCheck(qp::record::get(record->Fields.ObjectType) == ObjectContact, "every item is a contact record");
    for (const char *field : {record->Fields.FirstName, record->Fields.LastName, record->Fields.Title})
        fuzzCheck(std::memchr(field, 0, 512) != nullptr, "names are terminated");
    fuzzCheck(std::memchr(record->Fields.EmailAddress, 0, sizeof record->Fields.EmailAddress) != nullptr,
              "the address is terminated");
    fuzzCheck(record->Fields.RecipientCount <= 5000, "the recipient cap holds");
    ++handedOver;
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    qp::fuzz::fuzzJob("read-ldif-book");
    return 0;
}

// The settings byte: bit 0 /D201, bit 1 /D163, bit 2 /D26, bit 3 /UNDELETE,
// bit 4 a recipient cap of 3.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static const qp::fuzz::FuzzJob &job = qp::fuzz::fuzzJob("read-ldif-book");
    static const std::string path = job.folder("books") + "book.ldif";
    static const std::string workDir = job.folder("work");
    static qp::toolkit::ToolkitState toolkit;
    if (size == 0)
        return 0;
    const std::uint8_t settings = data[0];
    const std::string_view bytes(reinterpret_cast<const char *>(data) + 1, size - 1);
    qp::fuzz::writeFileBytes(path, bytes);

    qp::qpnet::NetState state(toolkit);
    state.switches.d201 = (settings & 1) != 0;
    state.switches.d163 = (settings & 2) != 0;
    state.switches.d26 = (settings & 4) != 0;
    state.switches.undelete = (settings & 8) != 0;
    toolkit.settings.RecipientLimit = (settings & 16) != 0 ? 3 : 5000;
    fuzzCheck(qp::qpnet::CountLdifEntries(path, state.switches.d201) >= 0, "a count is never negative");

    auto record = qp::fuzz::newRecord();
    qp::qpnet::LdifBookRequest request;
    request.path = path;
    request.record = record.get();
    request.writeMsg = &countingWrite;
    request.workDir = workDir;
    handedOver = 0;
    const qp::qpnet::LdifBookResult read = qp::qpnet::ReadLdifAddressBook(state, request);
    (void)com_Deallocate_All(record.get(), workDir.c_str());
    fuzzCheck(read.result == 0, "a readable book reads");
    fuzzCheck(handedOver <= read.count, "the writer is handed at most the counted entries");
    fuzzCheck(std::filesystem::is_empty(workDir), "no part file stays");
    return 0;
}
