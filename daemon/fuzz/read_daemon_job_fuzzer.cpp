// libFuzzer target of the daemon's job file reader: the input is a queued
// job file, read once whole and once in chunks whose sizes the first byte
// picks. Checked: both reads give the same record (a line end or a cut line
// split across reads changes nothing); every field is within its size; the
// dupfile is empty for the job types 0, 1 and 5; the number of lines is at
// most the line ends plus one.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "daemon/daemon_job_file.h"
#include "platform/fuzz/fuzz_input.h"

namespace {

bool sameRecord(const qp::daemon::DaemonJobRecord &a, const qp::daemon::DaemonJobRecord &b) {
    for (int n = 0; n < 4; ++n)
        if (a.fromP[n] != b.fromP[n] || a.toP[n] != b.toP[n])
            return false;
    return a.hostName == b.hostName && a.fromTag == b.fromTag && a.toTag == b.toTag && a.dataTypes == b.dataTypes &&
           a.switches == b.switches && a.rcOptions == b.rcOptions && a.dupFile == b.dupFile &&
           a.remoteFile == b.remoteFile && a.localFile == b.localFile && a.jobType == b.jobType &&
           a.fromCheck == b.fromCheck && a.toCheck == b.toCheck && a.jobId == b.jobId && a.lines == b.lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    using namespace qp::daemon;
    using qp::fuzz::fuzzCheck;
    if (size == 0)
        return 0;
    const std::size_t chunk = data[0] % 23 + 1;
    const std::string_view text(reinterpret_cast<const char *>(data + 1), size - 1);

    DaemonJobRecord whole;
    readDaemonJobText(whole, text);
    DaemonJobRecord pieces;
    DaemonJobReader reader(pieces);
    for (std::size_t at = 0; at < text.size(); at += chunk)
        reader.feed(text.substr(at, chunk));
    reader.finish();

    fuzzCheck(sameRecord(whole, pieces), "chunked and whole reads give the same record");
    fuzzCheck(whole.hostName.size() <= kJobHostNameLimit, "hostname within its size");
    fuzzCheck(whole.fromTag.size() <= kJobTagLimit && whole.toTag.size() <= kJobTagLimit, "tags within their size");
    fuzzCheck(whole.dataTypes.size() <= kJobDataTypesLimit, "datatypes within its size");
    fuzzCheck(whole.switches.size() <= kJobSwitchesLimit, "switches within their size");
    fuzzCheck(whole.rcOptions.size() <= kJobRcOptionsLimit, "rcoptions within its size");
    fuzzCheck(whole.dupFile.size() <= kJobPathLimit && whole.remoteFile.size() <= kJobPathLimit &&
                  whole.localFile.size() <= kJobPathLimit,
              "paths within their size");
    for (int n = 0; n < 4; ++n)
        fuzzCheck(whole.fromP[n].size() < kJobLineLimit && whole.toP[n].size() < kJobLineLimit,
                  "job values within a line");
    if (whole.jobType == 0 || whole.jobType == 1 || whole.jobType == 5)
        fuzzCheck(whole.dupFile.empty(), "no dupfile for job types 0, 1 and 5");
    const auto lineEnds = static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    fuzzCheck(whole.lines <= lineEnds + 1, "no more lines than line ends");
    return 0;
}
