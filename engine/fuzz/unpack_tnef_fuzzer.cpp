// libFuzzer target of TNEF unpacking (the "winmail.dat" attachments some
// mail clients send): each input is a container file, unpacked into a
// record's parts as attachment preparation does. Checked: every part added
// is an attachment whose recorded size is its file's size and whose name
// keeps to the name limit, and the counts add up.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "engine/attachments/tnef_unpacking.h"
#include "engine/fuzz/fuzz_job.h"
#include "engine/job/engine_job.h"
#include "engine/record/message_record.h"
#include "qp/com_record.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    qp::fuzz::fuzzJob("unpack-tnef");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    using qp::fuzz::fuzzCheck;
    static const std::string work = qp::fuzz::fuzzJob("unpack-tnef").folder("tnef");
    static const std::string container = qp::fuzz::fuzzJob("unpack-tnef").folder("input") + "winmail.dat";
    static const qp::fuzz::RecordHandle record = qp::fuzz::newRecord();
    qp::fuzz::writeFileBytes(container, std::string_view(reinterpret_cast<const char *>(data), size));

    qp::engine::EngineJob &job = qp::engine::currentJob();
    qp::engine::RecordState &records = job.records;
    MessageRecord &r = *record;
    qp::engine::resetRecord(r, job.globals);
    r.Fields.MessageNumber = 7;
    const qp::engine::TnefUnpacking unpacked = qp::engine::unpackTnef(records, r, container, work);

    fuzzCheck(r.Fields.PartCount == unpacked.stored, "every attachment stored is a part of the record");
    for (int i = 0; i < r.Fields.PartCount; ++i) {
        const PartRecord &part = *r.Parts[i];
        fuzzCheck(part.Kind == PartAttachment, "an unpacked part is an attachment");
        fuzzCheck(qp::record::text(part.Name).size() <= qp::engine::kMaxTnefName, "a name keeps to its limit");
        std::error_code error;
        const auto bytes = std::filesystem::file_size(qp::record::partFileName(work, r.Fields.MessageNumber, i), error);
        fuzzCheck(!error && bytes == qp::record::get(part.Size), "a part's size is its file's size");
    }
    fuzzCheck(!std::filesystem::exists(work + qp::engine::kTnefDefaultName),
              "the collecting file does not outlast the unpacking");
    qp::engine::deallocateAll(records, r, work, job.globals);
    return 0;
}
