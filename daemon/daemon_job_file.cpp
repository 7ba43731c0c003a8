// Reading a queued job file into the daemon's current job record.
#include "daemon/daemon_job_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/ascii.h"
#include "daemon/daemon_log.h"

namespace qp::daemon {

namespace {

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// The sign comes from the caller; a sign inside `text` ends the number before it begins and gives
// 0.
std::int32_t digitsValue(std::string_view text, bool negative) {
    std::int64_t value = 0;
    for (std::size_t at = 0; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        value = value * 10 + (text[at] - '0');
        // Held at the limit after each digit, so a long row of digits cannot overflow the int64.
        if (value > INT32_MAX)
            value = INT32_MAX;
    }
    return static_cast<std::int32_t>(negative ? -value : value);
}

std::string cut(std::string_view value, std::size_t limit) { return std::string(value.substr(0, limit)); }

std::string baseNameOf(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

// "42.job" gives 42. A name that does not start with a digit gives 0, and so does "-5.job", as no
// sign is accepted here.
std::int32_t jobNumberOfName(std::string_view fileName) { return digitsValue(fileName, false); }

// Takes blanks and then one sign before the digits: " -7x" gives -7, while "- 7" gives 0 because a
// blank follows the sign.
std::int32_t jobNumberValue(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    return digitsValue(text, negative);
}

void DaemonJobReader::feed(std::string_view bytes) {
    while (!bytes.empty()) {
        // Without an LF `end` is npos and the piece is all that is left. It stays in `line_` until
        // a later feed() or finish() completes it, so "jobty" and "pe=3" in two chunks make one
        // line.
        const std::size_t end = bytes.find('\n');
        const std::string_view piece = bytes.substr(0, end);
        // Cannot fall below zero, because no more than `room` characters are ever appended to
        // `line_`.
        const std::size_t room = kJobLineLimit - line_.size();
        if (piece.size() > room)
            overLong_ = true;
        line_.append(piece.substr(0, room));
        if (end == std::string_view::npos)
            return;
        // Only the line end goes: LF, or CR LF (a CR past the limit is
        // not in the line).
        std::string_view text = line_;
        if (!overLong_ && !text.empty() && text.back() == '\r')
            text.remove_suffix(1);
        line(text);
        line_.clear();
        overLong_ = false;
        // Steps past the LF as well; the loop then goes on with the next line of the same chunk.
        bytes.remove_prefix(end + 1);
    }
}

void DaemonJobReader::finish() {
    // Handles a last line without an LF, by the same CR rule as in feed().
    if (!line_.empty() || overLong_) {
        std::string_view text = line_;
        if (!overLong_ && !text.empty() && text.back() == '\r')
            text.remove_suffix(1);
        line(text);
        line_.clear();
        overLong_ = false;
    }
    // Decided at the end because the jobtype line may come after the dupfile or artifactfile line.
    // A text without a jobtype is judged by the value the record already had.
    if (record_.jobType == 0 || record_.jobType == 1 || record_.jobType == 5)
        record_.dupFile.clear();
}

void DaemonJobReader::line(std::string_view text) {
    // Counted before the test for "=", so blank lines and lines without a key are in the number
    // that the log reports.
    ++record_.lines;
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos)
        return;
    const std::string_view key = trimmed(text.substr(0, equals));
    const std::string_view value = trimmed(text.substr(equals + 1));
    DaemonJobRecord &r = record_;
    auto is = [&](const char *name) { return equalsNoCase(key, name); };
    static const char *const kFromKeys[4] = {"fromp1", "fromp2", "fromp3", "fromp4"};
    static const char *const kToKeys[4] = {"top1", "top2", "top3", "top4"};
    for (int n = 0; n < 4; ++n) {
        if (is(kFromKeys[n])) {
            // These eight values are taken at the length the line gives them, without a cut() to a
            // limit of their own.
            r.fromP[n] = value;
            return;
        }
        if (is(kToKeys[n])) {
            r.toP[n] = value;
            return;
        }
    }
    // Keys match in any case, and unknown ones are passed over. When a key comes twice the later
    // line wins; that also holds between "dupfile" and "artifactfile", which share one field, and
    // between "remotefile" and "hostlog".
    if (is("hostname"))
        r.hostName = cut(value, kJobHostNameLimit);
    else if (is("fromtag"))
        r.fromTag = cut(value, kJobTagLimit);
    else if (is("totag"))
        r.toTag = cut(value, kJobTagLimit);
    else if (is("datatypes"))
        r.dataTypes = cut(value, kJobDataTypesLimit);
    else if (is("switches"))
        r.switches = cut(value, kJobSwitchesLimit);
    else if (is("rcoptions"))
        r.rcOptions = cut(value, kJobRcOptionsLimit);
    else if (is("dupfile") || is("artifactfile"))
        r.dupFile = cut(value, kJobPathLimit);
    else if (is("remotefile") || is("hostlog"))
        r.remoteFile = cut(value, kJobPathLimit);
    else if (is("localfile"))
        r.localFile = cut(value, kJobPathLimit);
    else if (is("jobtype"))
        r.jobType = jobNumberValue(value);
    else if (is("fromcheck"))
        r.fromCheck = jobNumberValue(value);
    else if (is("tocheck"))
        r.toCheck = jobNumberValue(value);
    else if (is("jobid"))
        r.jobId = jobNumberValue(value);
}

void readDaemonJobText(DaemonJobRecord &record, std::string_view text) {
    // Number, priority and path do not come from the text, so they are carried over; the rest is
    // reset so that nothing of the previous job shows through where a key is absent.
    DaemonJobRecord cleared;
    cleared.number = record.number;
    cleared.highPriority = record.highPriority;
    cleared.path = record.path;
    record = cleared;
    DaemonJobReader reader(record);
    reader.feed(text);
    reader.finish();
}

int ReadDaemonJobFile(const std::string &path, DaemonJobRecord &record, const JobFileWait &wait) {
    // The reset comes before `path` is used, so `path` must not refer to record.path itself. It
    // also drops a highPriority set before the call.
    record = DaemonJobRecord();
    record.path = path;
    record.number = jobNumberOfName(baseNameOf(path));
    DaemonLog("trying to open job file %s", path.c_str());
    int opens = 0;
    std::FILE *file = nullptr;
    for (;;) {
        // One counter serves both kinds of retry, so an open that was refused also uses up a try
        // of the empty-file case.
        ++opens;
        file = std::fopen(path.c_str(), "rbe");
        if (!file) {
            const int error = errno;
            // Refused access is retried after the first and second open; the third refusal is
            // final. Other errors end the read at once. A wait that returns false also ends it,
            // with 0.
            if (error == EACCES && opens < 3) {
                DaemonLog("fopen error 13, retrying job file open");
                if (!wait(kJobFileAccessRetryWait))
                    return 0;
                continue;
            }
            DaemonLog("Cannot open job file, errno=%d", error);
            return 0;
        }
        // Reading one byte shows whether the file has content yet; the byte is put back so that
        // the parser still sees it.
        const int first = std::fgetc(file);
        if (first != EOF) {
            std::ungetc(first, file);
            break;
        }
        if (std::ferror(file)) {
            // A folder, or a file that cannot be read: nothing to retry.
            const int error = errno;
            std::fclose(file);
            DaemonLog("Cannot read job file %s: %s", path.c_str(), std::strerror(error));
            return 0;
        }
        // Closed and opened again by name for the retry, so a file put in its place meanwhile is
        // found.
        std::fclose(file);
        file = nullptr;
        // A file that is empty at each try is opened four times, with three waits between.
        if (opens >= 4) {
            DaemonLog("Job file is zero length");
            return 0;
        }
        if (!wait(kJobFileEmptyRetryWait))
            return 0;
        DaemonLog("zero len job file found, retrying");
    }
    DaemonLog("opened job file");
    DaemonJobReader reader(record);
    char chunk[8192];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        reader.feed(std::string_view(chunk, got));
    const bool failed = std::ferror(file) != 0;
    const int error = errno;
    std::fclose(file);
    if (failed) {
        DaemonLog("Cannot read job file %s: %s", path.c_str(), std::strerror(error));
        // The lines read so far are already in the record, so it may be used only when the result
        // is 1.
        return 0;
    }
    reader.finish();
    DaemonLog("%d lines parsed", record.lines);
    return 1;
}

} // namespace qp::daemon
