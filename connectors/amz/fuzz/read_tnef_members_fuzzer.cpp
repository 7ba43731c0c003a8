// libFuzzer target of the distribution-list member reader: the bytes as a
// decoded TNEF stream read by ReadTnefMembers into a record. Checked: at
// most 5,000 recipients, each of type 3 with a name and address of at
// most 250 bytes that end inside their fields; the record is freed after
// each input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "connectors/amz/list_members.h"
#include "engine/fuzz/fuzz_job.h"
#include "platform/fuzz/fuzz_input.h"
#include "qp/com_record.h"

using qp::fuzz::fuzzCheck;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    (void)qp::fuzz::fuzzJob("amz-tnef-members");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string workDir = qp::fuzz::fuzzJob("amz-tnef-members").workDir();
    const std::string path = workDir + "winmail.b64";
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (!file)
        return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    static MessageRecord record;
    std::memset(&record, 0, sizeof record);
    (void)qp::amz::ReadTnefMembers(path, record);
    std::remove(path.c_str());
    const int count = record.Fields.RecipientCount;
    fuzzCheck(count >= 0 && count <= qp::amz::kMaxRecipients, "the recipients keep their limit");
    for (int i = 0; i < count; ++i) {
        const RecipientRecord &r = *record.Recipients[i];
        fuzzCheck(r.Type == RecipTo, "every member is a To recipient");
        fuzzCheck(strnlen(r.Name, sizeof r.Name) <= qp::amz::kRecipientTextLimit, "a name keeps its limit");
        fuzzCheck(strnlen(r.Address, sizeof r.Address) <= qp::amz::kRecipientTextLimit, "an address keeps its limit");
    }
    com_Deallocate_All(&record, workDir.c_str());
    return 0;
}
