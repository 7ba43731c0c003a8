// Batch downloads of Gmail messages.
#include "connectors/google/batch_download.h"

#include <cstdlib>
#include <cstring>

#include "base/ascii.h"
#include "base/file_handle.h"
#include "connectors/google/gmail_labels.h"
#include "connectors/google/google_hosts.h"
#include "connectors/google/rest_transport.h"

namespace qp::google {

namespace {

// Fetches Gmail messages as raw resources, many in one multipart POST or one at a time.
// downloadBatch writes the request to a work file, has the answer streamed into a second one, and
// lets splitBatchAnswer walk that file once from front to back, taking header lines with readLine
// and part bodies with copyUntil. The index in a part's Content-ID picks both its output file and
// its slot in the result. A slot left at 0 means that no status was found or that the file could
// not be written.
constexpr std::size_t kHeaderLineLimit = 998;

// One line of the answer's header blocks (at most kHeaderLineLimit bytes
// kept, CR and LF removed); false at the end of the file.
bool readLine(std::FILE *file, std::string &line) {
    line.clear();
    int c = std::getc(file);
    // Only an end of file before the first byte ends the reading; a last line without LF is still
    // returned.
    if (c == EOF)
        return false;
    while (c != EOF && c != '\n') {
        // Bytes past the limit are read and dropped, so the next call starts on the next line.
        if (line.size() < kHeaderLineLimit)
            line.push_back(static_cast<char>(c));
        c = std::getc(file);
    }
    while (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

// Copies the answer into `out` (may be null) up to the delimiter, which is
// read and not copied. False when the file ends first (everything read was
// copied). A matcher over the delimiter's own prefixes, so that no byte is
// held back longer than the delimiter.
bool copyUntil(std::FILE *in, const std::string &delimiter, std::FILE *out, bool &writeFailed) {
    // fail[i] is the length of the longest proper prefix of the delimiter that also ends at i; for
    // "aab" the table is 0, 1, 0.
    std::vector<std::size_t> fail(delimiter.size(), 0);
    for (std::size_t i = 1, k = 0; i < delimiter.size(); ++i) {
        while (k > 0 && delimiter[i] != delimiter[k])
            k = fail[k - 1];
        if (delimiter[i] == delimiter[k])
            ++k;
        fail[i] = k;
    }
    auto put = [&](const char *data, std::size_t size) {
        if (out && size > 0 && std::fwrite(data, 1, size, out) != size)
            writeFailed = true;
    };
    std::size_t matched = 0;
    for (int c; (c = std::getc(in)) != EOF;) {
        while (matched > 0 && delimiter[matched] != static_cast<char>(c)) {
            // The bytes given up equal the delimiter's own start, so they are written from there.
            // With "aab" and input "aaab", the third "a" releases one "a" and the match goes on.
            const std::size_t keep = fail[matched - 1];
            put(delimiter.data(), matched - keep);
            matched = keep;
        }
        if (delimiter[matched] == static_cast<char>(c)) {
            if (++matched == delimiter.size())
                return true;
        } else {
            const char byte = static_cast<char>(c);
            put(&byte, 1);
        }
    }
    // A delimiter begun but cut off by the end of the file was content after all.
    put(delimiter.data(), matched);
    return false;
}

// The index N of "<response-item-N>", or -1.
long partIndex(std::string_view contentId) {
    const std::string_view prefix = "<response-item-";
    if (!startsWithNoCase(contentId, prefix))
        return -1;
    const std::string digits(contentId.substr(prefix.size()));
    char *end = nullptr;
    const long value = std::strtol(digits.c_str(), &end, 10);
    // Digits must be there and ">" must follow them directly: "<response-item-7>" gives 7,
    // "<response-item-7x>" gives -1.
    return end != digits.c_str() && *end == '>' && value >= 0 ? value : -1;
}

std::string messagePath(const std::string &id) { return "/gmail/v1/users/me/messages/" + urlEscaped(id); }

} // namespace

std::string batchRequestBody(const std::vector<std::string> &ids) {
    std::string body;
    for (std::size_t index = 0; index < ids.size(); ++index)
        body += std::string("--") + kBatchBoundary + "\r\nContent-Type: application/http\r\nContent-ID: <item-" +
                std::to_string(index) + ">\r\n\r\nGET " + messagePath(ids[index]) + "?format=raw\r\n\r\n";
    body += std::string("--") + kBatchBoundary + "--\r\n";
    return body;
}

bool splitBatchAnswer(std::FILE *answer, std::size_t count, const std::function<std::string(std::size_t)> &partPath,
                      std::vector<int> &statuses) {
    // During the split, 0 also marks a slot that is still free.
    statuses.assign(count, 0);
    std::string line;
    // The first line is the first delimiter: it names the boundary.
    do {
        if (!readLine(answer, line))
            return false;
    } while (line.empty());
    if (line.size() < 3 || line.compare(0, 2, "--") != 0)
        return false;
    const std::string boundary = line.substr(2);
    // The leading LF makes the boundary count only at the start of a line; a CR before it stays in
    // the part's file.
    const std::string delimiter = "\n--" + boundary;
    std::size_t order = 0;
    for (bool firstPart = true;; firstPart = false) {
        // After a delimiter: "--" closes the answer, anything else is a part.
        if (!firstPart) {
            const int first = std::getc(answer);
            if (first == EOF || first == '-')
                return true;
            // The byte goes back because it may be the LF itself; without it readLine would
            // swallow the part's first header line.
            std::ungetc(first, answer);
            (void)readLine(answer, line); // the rest of the delimiter line
        }
        long index = -1;
        while (readLine(answer, line) && !line.empty())
            if (startsWithNoCase(line, "Content-ID:")) {
                std::string_view value = std::string_view(line).substr(11);
                while (!value.empty() && value.front() == ' ')
                    value.remove_prefix(1);
                index = partIndex(value);
            }
        // `order` advances for named parts too, so an unnamed part gets its true position in the
        // answer.
        const std::size_t slot = index >= 0 ? static_cast<std::size_t>(index) : order;
        ++order;
        int status = 0;
        if (readLine(answer, line) && startsWithNoCase(line, "HTTP/")) {
            const std::size_t blank = line.find(' ');
            // "HTTP/1.1 404 Not Found" gives 404.
            if (blank != std::string::npos)
                status = std::atoi(line.c_str() + blank + 1);
            while (readLine(answer, line) && !line.empty()) {
            }
        }
        bool writeFailed = false;
        FileHandle out;
        // The first part stored for a slot wins; a later one for the same slot is read past
        // without touching the file.
        if (slot < count && statuses[slot] == 0 && status > 0) {
            out = openFile(partPath(slot), "wb");
            writeFailed = !out;
        }
        // Runs even without an output file, since it also moves the reading position to the next
        // part.
        const bool more = copyUntil(answer, delimiter, out.get(), writeFailed);
        if (out && !closeWritten(out))
            writeFailed = true;
        if (slot < count && statuses[slot] == 0)
            statuses[slot] = writeFailed ? 0 : status;
        if (!more)
            return true;
    }
}

std::vector<int> downloadBatch(GoogleState &state, const std::vector<std::string> &ids, const std::string &workDir,
                               const std::function<std::string(std::size_t)> &partPath) {
    std::vector<int> statuses(ids.size(), 0);
    const std::string bodyPath = workDir + "batch.req";
    const std::string answerPath = workDir + "batch.dat";
    {
        std::remove(bodyPath.c_str());
        FileHandle body = openFile(bodyPath, "wb");
        const std::string text = batchRequestBody(ids);
        if (!body || std::fwrite(text.data(), 1, text.size(), body.get()) != text.size() || !closeWritten(body))
            return statuses;
    }
    std::remove(answerPath.c_str());
    const int completed = DoPostFile(state, googleUrl(GoogleHost::Apis, "batch/gmail/v1"), bodyPath, answerPath, 3);
    // This 200 is the status of the batch as a whole; those of the messages come from the parts.
    if (completed && state.transport.gResponse == 200) {
        FileHandle answer = openFile(answerPath, "rb");
        if (answer)
            (void)splitBatchAnswer(answer.get(), ids.size(), partPath, statuses);
    }
    std::remove(answerPath.c_str());
    std::remove(bodyPath.c_str());
    return statuses;
}

int downloadMessage(GoogleState &state, const std::string &id, const std::string &path) {
    TransportState &t = state.transport;
    std::remove(path.c_str());
    // The transport writes the body to this shared pointer, so it is set before the request and
    // cleared once the file is closed.
    t.gResponseFile = std::fopen(path.c_str(), "wb");
    if (!t.gResponseFile)
        return 0;
    // Non-zero means failure here, the opposite of DoPostFile's result in downloadBatch.
    const int failed = DoGet(state, googleUrl(GoogleHost::Apis, messagePath(id).substr(1) + "?format=raw"));
    const bool closed = std::fclose(t.gResponseFile) == 0;
    t.gResponseFile = nullptr;
    if (failed || !closed)
        return 0;
    return t.gResponse;
}

} // namespace qp::google
