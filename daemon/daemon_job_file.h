// A queued job file, "<n>.job" in std_jobs or hipri_jobs: key=value lines
// that the console writes (docs/daemon.md). The daemon reads the few keys it
// acts on into its one current job record; the agent reads the whole file
// again from the upload slot. The reader takes the bytes as they come, in
// chunks of any size, and keeps each field within its size, so a file of
// any length or content costs no more memory than its longest kept field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace qp::daemon {

// The characters of a line that are read; the rest of a longer line is
// dropped.
inline constexpr std::size_t kJobLineLimit = 99999;

// Field sizes, in characters kept.
inline constexpr std::size_t kJobHostNameLimit = 127;
inline constexpr std::size_t kJobTagLimit = 30;
inline constexpr std::size_t kJobDataTypesLimit = 30;
inline constexpr std::size_t kJobSwitchesLimit = 4095;
inline constexpr std::size_t kJobRcOptionsLimit = 1023;
inline constexpr std::size_t kJobPathLimit = 250;

// Job types the daemon handles itself; any other is a migration job.
enum DaemonJobType : std::int32_t {
    kJobTypeUpload = 3,
    kJobTypeTestHost = 4,
    kJobTypeKill = 8,
    kJobTypeRetransmit = 9,
};

// The daemon's current job.
struct DaemonJobRecord {
    std::int32_t number = 0;   // from the file's name
    bool highPriority = false; // found in hipri_jobs
    std::string path;          // the queue file
    std::string hostName;
    std::string fromTag, toTag;
    std::string dataTypes;
    std::string fromP[4], toP[4];
    std::string switches;
    std::string rcOptions;
    std::string dupFile;    // dupfile or artifactfile, the later line
    std::string remoteFile; // remotefile or hostlog, the later line
    std::string localFile;
    std::int32_t jobType = 0;
    std::int32_t fromCheck = 0, toCheck = 0;
    std::int32_t jobId = 0;
    int lines = 0; // lines read
};

// The job number of a queue file's name: its leading decimal digits (0
// when there are none; held within int32).
std::int32_t jobNumberOfName(std::string_view fileName);

// Leading decimal digits after blanks and an optional sign, as the
// console writes numbers; anything else gives 0.
std::int32_t jobNumberValue(std::string_view text);

// Reads a job file's bytes into a record. A line ends in LF or CR LF (only
// the line end goes); its first kJobLineLimit characters are read. Keys
// compare without regard to case, key and value are trimmed of blanks and
// tabs, lines without "=" and unknown keys are ignored.
class DaemonJobReader {
public:
    explicit DaemonJobReader(DaemonJobRecord &record) : record_(record) {}
    void feed(std::string_view bytes);
    // Takes the last line when it has no line end, and drops the dupfile
    // for the job types 0, 1 and 5.
    void finish();

private:
    void line(std::string_view text);

    DaemonJobRecord &record_;
    std::string line_;
    bool overLong_ = false;
};

// Reads `text` as a whole job file into `record` (cleared first except for
// number, highPriority and path).
void readDaemonJobText(DaemonJobRecord &record, std::string_view text);

// Waits between the opens of a job file: the milliseconds to wait; false
// when the daemon is asked to stop meanwhile (the read then gives up).
using JobFileWait = std::function<bool(int milliseconds)>;

// Waits of ReadDaemonJobFile, in milliseconds.
inline constexpr int kJobFileAccessRetryWait = 1000;
inline constexpr int kJobFileEmptyRetryWait = 3000;

// Opens and reads the job file at `path` into `record` (cleared first):
// an access error (the console may still hold the file) is tried again
// after 1 s, at most three opens in all; an empty file after 3 s, until
// the fourth open; both count against one counter. 1 when the file was
// read, 0 otherwise (logged; the file stays queued).
int ReadDaemonJobFile(const std::string &path, DaemonJobRecord &record, const JobFileWait &wait);

} // namespace qp::daemon
