// libFuzzer target of the header date reader. An input is byte 0 (bit 0:
// /D170) and the date text, read as com_Parse_Mime_Date reads it. Checked:
// a date read has every field in its range, and a text the reader refuses
// leaves the record's date as it was.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/fuzz/fuzz_job.h"
#include "engine/job/engine_job.h"
#include "engine/job/globals.h"
#include "engine/job/service_options.h"
#include "engine/job/switches.h"
#include "engine/services/daylight_saving.h"
#include "engine/services/mime_date.h"
#include "engine/services/timezone_database.h"
#include "qp/com_mime.h"
#include "qp/com_record.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    qp::fuzz::fuzzJob("read-header-date");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    using qp::fuzz::fuzzCheck;
    static const qp::fuzz::RecordHandle record = qp::fuzz::newRecord();
    if (size == 0)
        return 0;
    const std::string_view text(reinterpret_cast<const char *>(data) + 1, size - 1);

    if (const auto fields = qp::engine::readMimeDate(text)) {
        fuzzCheck(fields->month >= 1 && fields->month <= 12, "a month read is 1 to 12");
        fuzzCheck(fields->day >= 1 && fields->day <= 31, "a day read is 1 to 31");
        fuzzCheck(fields->hour >= 0 && fields->hour <= 23, "an hour read is 0 to 23");
        fuzzCheck(fields->minute >= 0 && fields->minute <= 59, "a minute read is 0 to 59");
        fuzzCheck(fields->second >= 0 && fields->second <= 59, "a second read is 0 to 59");
        fuzzCheck(fields->year >= 0, "a year read is not negative");
    }

    qp::engine::EngineJob &job = qp::engine::currentJob();
    qp::engine::EngineSwitches &switches = job.switches;
    switches.d170 = data[0] & 1;
    const FILETIME unchanged = qp::record::fileTime(0x01D0000000000000ull);
    FILETIME date = unchanged;
    if (!qp::engine::parseMimeDate(text, date, job.daylight, qp::engine::mimeDateOptions(switches, job.globals),
                                   job.timeZones))
        fuzzCheck(date.dwLowDateTime == unchanged.dwLowDateTime && date.dwHighDateTime == unchanged.dwHighDateTime,
                  "a refused date leaves the date as it was");

    // The export, on a writable copy as connectors hand it in.
    std::vector<char> copy(text.begin(), text.end());
    copy.push_back('\0');
    com_ResetObject(record.get());
    (void)com_Parse_Mime_Date(copy.data(), record.get());
    return 0;
}
