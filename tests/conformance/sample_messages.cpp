// Sample messages and folder-tree listings for the connectors' conformance
// sources and targets.
#include "tests/conformance/sample_messages.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "tests/support/base64_text.h"
#include "tests/support/test_support.h"

namespace qp::conformance {

// Builds the texts that connector tests feed in and compare. sampleMessage puts an item together
// as a multipart message and passes each attachment through sampleBase64; its date text comes
// ready-made from the caller, for instance from sampleMailDate. folderTreeListing works on the
// other end and flattens a folder tree into one string that can be compared before and after a
// run. The functions share no state. Dates are cut by fixed positions, so a text that is too short
// or has no digits there throws.
std::string sampleMailDate(const std::string &date) {
    static const char *days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char *months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const int year = std::stoi(date.substr(0, 4));
    const int month = std::stoi(date.substr(5, 2));
    const int day = std::stoi(date.substr(8, 2));
    // The day of the week of a Gregorian date (Sakamoto's method).
    static const int offsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    // January and February count as months of the year before, so that the leap day falls at the
    // end. For 2024-03-01 the sum is 2024 + 506 - 20 + 5 + 2 + 1 = 2518, and 2518 % 7 = 5 is
    // "Fri".
    const int y = month < 3 ? year - 1 : year;
    const int weekday = (y + y / 4 - y / 100 + y / 400 + offsets[month - 1] + day) % 7;
    return std::string(days[weekday]) + ", " + date.substr(8, 2) + " " + months[month - 1] + " " + date.substr(0, 4) +
           " " + date.substr(11) + " +0000";
}

std::string sampleBase64(const std::string &bytes, const std::string &lineEnd) {
    return qp::test::toBase64(bytes) + lineEnd;
}

std::string sampleMessage(const SampleItem &item, const std::string &dateText, const std::string &lineEnd) {
    const std::string &n = lineEnd;
    std::string text = "From: Sample Sender <sender@example.org>" + n + "To: receiver@example.org" + n +
                       "Subject: " + item.subject + n + "Date: " + dateText + n + "MIME-Version: 1.0" + n;
    // The second line end makes the empty line that closes the headers; the parts below do the
    // same.
    text += "Content-Type: multipart/mixed; boundary=\"sample-boundary\"" + n + n;
    text += "--sample-boundary" + n + "Content-Type: text/plain; charset=us-ascii" + n + n + item.body + n;
    for (const auto &[name, bytes] : item.attachments)
        text += "--sample-boundary" + n + "Content-Type: application/octet-stream" + n +
                "Content-Disposition: attachment; filename=\"" + name + "\"" + n + "Content-Transfer-Encoding: base64" +
                n + n + sampleBase64(bytes, n);
    return text + "--sample-boundary--" + n;
}

std::string folderTreeListing(const std::string &root) {
    std::vector<std::string> files;
    // Throws when root does not exist. A folder adds its path and a line feed only, just as an
    // empty file does.
    for (const auto &entry : std::filesystem::recursive_directory_iterator(root))
        files.push_back(std::filesystem::relative(entry.path(), root).string() + "\n" +
                        (entry.is_regular_file() ? qp::test::readFile(entry.path().string()) : ""));
    // Directory iteration has no fixed order, so without sorting two listings of an equal tree
    // could differ.
    std::sort(files.begin(), files.end());
    std::string out;
    for (const std::string &file : files)
        out += file;
    return out;
}

} // namespace qp::conformance
