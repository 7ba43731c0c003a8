// libFuzzer target of MHS message files: each input is a whole file, read
// as the mail folder loop reads it under /MHS, with an attachment
// directory that holds one file and a file of the same name beside it.
// Checked: a file is read exactly when its first byte is 03, the record
// never holds more parts than it can, and no attachment part ever holds
// the bytes of a file outside the attachment directory, whatever name the
// message gives.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "connectors/qppop/mhs_message.h"
#include "engine/fuzz/fuzz_job.h"
#include "qp/com_record.h"

namespace {

using qp::fuzz::fuzzCheck;

constexpr std::string_view kOutside = "bytes outside the attachment directory\n";

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    qp::fuzz::fuzzJob("read-mhs-message");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static const qp::fuzz::FuzzJob &job = qp::fuzz::fuzzJob("read-mhs-message");
    static const std::string mail = job.folder("MAIL"), work = job.folder("parts"), parcel = job.folder("IPARCEL");
    static const qp::fuzz::RecordHandle record = qp::fuzz::newRecord();
    static const bool filesWritten = [] {
        qp::fuzz::writeFileBytes(parcel + "REPORT.TXT", "attached report\n");
        qp::fuzz::writeFileBytes(mail + "REPORT.TXT", std::string(kOutside));
        qp::fuzz::writeFileBytes(mail + "SECRET", std::string(kOutside));
        return true;
    }();
    (void)filesWritten;

    const std::string path = mail + "MSG00001";
    qp::fuzz::writeFileBytes(path, std::string(reinterpret_cast<const char *>(data), size));
    std::FILE *file = std::fopen(path.c_str(), "rb");
    fuzzCheck(file != nullptr, "the message file opens");
    com_ResetObject(record.get());
    const int result = qp::qppop::ReadMhsMessage(file, *record, {work, parcel, 50, path});
    std::fclose(file);

    fuzzCheck(result == (size > 0 && data[0] == 0x03 ? 0 : 1), "a file is read exactly when it begins with 03");
    const int parts = record->Fields.PartCount;
    fuzzCheck(parts >= 0 && parts <= RecordMaxParts, "the record holds no more parts than it can");
    fuzzCheck(record->Fields.RecipientCount <= 50, "recipients stop at the cap");
    for (int i = 0; i < parts; ++i) {
        if (record->Parts[i]->Kind != PartAttachment)
            continue;
        const std::string partFile = qp::record::partFileName(work, record->Fields.MessageNumber, i);
        std::FILE *part = std::fopen(partFile.c_str(), "rb");
        if (!part)
            continue;
        std::fclose(part);
        fuzzCheck(qp::fuzz::readFileBytes(partFile) != kOutside, "no attachment comes from outside its directory");
    }
    com_Deallocate_All(record.get(), work.c_str());
    return 0;
}
