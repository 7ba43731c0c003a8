// libFuzzer target of the CSV field reader, through com_Parse_CSV_Line as
// connectors call it on each line of a CSV file. An input is the file; its
// lines end at LF (a CR before it dropped). Checked: each field read moves
// the position on and stays within the line, so a line always ends, and the
// export writes no further than the line's length and its terminator (the
// field buffer has exactly that room, so ASan sees any byte beyond it).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/fuzz/fuzz_job.h"
#include "engine/utilities/csv_reader.h"
#include "qp/com_utils.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    qp::fuzz::fuzzJob("read-csv-line");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    using qp::fuzz::fuzzCheck;
    std::string_view file(reinterpret_cast<const char *>(data), size);
    while (!file.empty()) {
        const std::size_t end = file.find('\n');
        std::string_view line = file.substr(0, end);
        file.remove_prefix(end == std::string_view::npos ? file.size() : end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // The export takes a C text: it ends at the first zero byte.
        line = line.substr(0, line.find('\0'));

        std::size_t position = 0, fields = 0;
        while (const auto field = qp::engine::readCsvField(line, position)) {
            fuzzCheck(field->size() <= line.size(), "a field is no longer than its line");
            fuzzCheck(position <= line.size(), "the position stays within the line");
            fuzzCheck(++fields <= line.size() + 1, "each field moves the position on");
        }

        const std::string text(line);
        std::vector<char> field(text.size() + 1);
        int at = 0, exported = 0;
        while (com_Parse_CSV_Line(text.c_str(), field.data(), &at) == 0)
            fuzzCheck(++exported <= static_cast<int>(fields), "the export reads the fields the reader reads");
        fuzzCheck(exported == static_cast<int>(fields), "the export reads every field");
    }
    return 0;
}
