/*
 * Scans a stored answer line by line for response codes and SOAP fault codes, without parsing the
 * XML. A tag is recognised by the start of its line, in any case, and its value is taken from the
 * line after it. One function stops at the first code and turns it into success or failure; the
 * other gathers the codes of a whole batch. Both share the line reader and the step that cuts a
 * value at its end tag.
 */
#include "connectors/ews/ews_response_code.h"

#include <cstddef>
#include <fstream>
#include <string_view>

#include "base/ascii.h"

namespace qp::ews {
namespace {

// Reads the next line into `line`, keeping at most the limit (the rest of
// an over-long line is skipped, never trusted to fit).
bool nextLine(std::ifstream &in, std::string &line) {
    if (!std::getline(in, line))
        return false;
    // getline has already taken the LF, so this mainly removes the CR of a CR LF ending.
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    if (line.size() > kResponseCodeLimit)
        line.resize(kResponseCodeLimit);
    return true;
}

int failure(std::string &code) {
    std::size_t end = code.find("</");
    if (end != std::string::npos)
        code.resize(end);
    return 1;
}

} // namespace

int GetEwsResponseCode(const std::string &responseFile, std::string &code) {
    code.clear();
    std::ifstream in(responseFile, std::ios::binary);
    if (!in)
        return 1;
    std::string line;
    while (nextLine(in, line)) {
        bool fault = startsWithNoCase(line, "<faultcode");
        bool responseCode = startsWithNoCase(line, "<m:ResponseCode") || startsWithNoCase(line, "<ResponseCode");
        if (!fault && !responseCode)
            continue;
        std::string value;
        // A file that ends right after the tag gives an empty code, which counts as a failure.
        if (!nextLine(in, value))
            value.clear();
        code = value;
        // Only the start is compared, so an end tag behind "NoError" does no harm. A faultcode is
        // a failure whatever it says.
        if (responseCode && startsWithNoCase(code, "NoError"))
            return 0;
        return failure(code);
    }
    return failure(code);
}

std::vector<std::string> GetEwsResponseCodes(const std::string &responseFile) {
    std::vector<std::string> codes;
    std::ifstream in(responseFile, std::ios::binary);
    std::string line;
    // A file that cannot be opened fails this test at once and gives an empty list.
    while (in && nextLine(in, line)) {
        const bool fault = startsWithNoCase(line, "<faultcode");
        if (!fault && !startsWithNoCase(line, "<m:ResponseCode") && !startsWithNoCase(line, "<ResponseCode"))
            continue;
        std::string value;
        if (!nextLine(in, value))
            value.clear();
        failure(value);
        // A fault concerns the whole request, so codes gathered before it are dropped.
        if (fault)
            return {value};
        codes.push_back(value);
    }
    return codes;
}

} // namespace qp::ews
