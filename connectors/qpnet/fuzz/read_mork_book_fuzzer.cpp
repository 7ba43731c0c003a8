// libFuzzer target of reading a Mork address book: each input is a whole
// .mab file, parsed and then read in counting and in converting mode.
// Checked: both modes count the same, the writer is handed exactly the
// counted items, every contact is a contact record with NUL-terminated
// names, every list has a title, and no temporary file stays behind.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "connectors/qpnet/mork_address_book.h"
#include "engine/fuzz/fuzz_job.h"
#include "qp/com_record.h"

namespace {

using qp::fuzz::fuzzCheck;

int handedOver = 0;

int countingWrite(MessageRecord *record, char *, char *, int itemNumber) {
    fuzzCheck(itemNumber == handedOver, "items are numbered in order");
    fuzzCheck(qp::record::get(record->Fields.ObjectType) == ObjectContact, "every item is a contact record");
    fuzzCheck(std::memchr(record->Fields.LastName, 0, sizeof record->Fields.LastName) != nullptr,
              "the last name is terminated");
    if (qp::record::get(record->Fields.EntryType) == 1)
        fuzzCheck(record->Fields.Title[0] != '\0', "a list has a title");
    ++handedOver;
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    qp::fuzz::fuzzJob("read-mork-book");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static const qp::fuzz::FuzzJob &job = qp::fuzz::fuzzJob("read-mork-book");
    static const std::string path = job.folder("profile") + "abook.mab";
    static const std::string workDir = job.folder("work");
    static qp::toolkit::ToolkitState toolkit;
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    qp::fuzz::writeFileBytes(path, bytes);

    const qp::qpnet::MorkBook book = qp::qpnet::ParseMABText(bytes);
    for (const qp::qpnet::MorkRow &row : book.rows)
        fuzzCheck(row.scope >= -1, "a row's scope is a column id or deleted");

    qp::qpnet::NetState state(toolkit);
    toolkit.settings.RecipientLimit = 5000;
    qp::qpnet::MabRequest request;
    request.path = path;
    request.bookName = "Contacts";
    request.workDir = workDir;
    const int counted = qp::qpnet::ProcessMAB(state, request).count;

    auto record = qp::fuzz::newRecord();
    request.record = record.get();
    request.writeMsg = &countingWrite;
    handedOver = 0;
    const qp::qpnet::MabResult converted = qp::qpnet::ProcessMAB(state, request);
    (void)com_Deallocate_All(record.get(), workDir.c_str());
    fuzzCheck(converted.result == 0, "a writer that takes everything never stops the book");
    fuzzCheck(converted.count == counted, "both modes count the same");
    fuzzCheck(handedOver == counted, "the writer is handed the counted items");
    fuzzCheck(std::filesystem::is_empty(workDir), "no temporary file stays");
    return 0;
}
