// libFuzzer target of the contact CSV record reader and the header's title
// matching: each input is a whole CSV file. Checked: reading it in one
// chunk and one byte at a time gives the same records; no field holds more
// than 64,000 bytes; the fields together hold no more than the input's
// bytes; every column found is one of the header's.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "connectors/qpole/byte_stream.h"
#include "connectors/qpole/contact_columns.h"
#include "connectors/qpole/csv_record.h"
#include "engine/fuzz/fuzz_job.h"

using qp::fuzz::fuzzCheck;

namespace {

std::vector<std::vector<std::string>> recordsOf(std::string_view text, char separator, std::size_t chunk) {
    qp::qpole::ByteStream in(qp::qpole::memoryChunks(text), chunk);
    qp::qpole::CsvRecordReader reader(in, separator);
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> fields;
    while (reader.next(fields))
        records.push_back(fields);
    return records;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    qp::fuzz::fuzzJob("read-contact-csv");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    for (char separator : {',', ';'}) {
        const auto whole = recordsOf(text, separator, 65536);
        fuzzCheck(whole == recordsOf(text, separator, 1), "the same records one byte at a time");
        std::size_t total = 0;
        for (const auto &record : whole)
            for (const std::string &field : record) {
                fuzzCheck(field.size() <= qp::qpole::kMaxCsvField, "a field holds at most 64,000 bytes");
                total += field.size();
            }
        fuzzCheck(total <= size, "the fields hold no more than the input");
        if (whole.empty())
            continue;
        qp::qpole::ContactColumns columns;
        qp::qpole::matchHeader(whole.front(), columns);
        for (int column : columns.column)
            fuzzCheck(column < static_cast<int>(whole.front().size()), "a column found is one of the header's");
    }
    return 0;
}
