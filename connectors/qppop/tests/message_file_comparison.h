// How a message file that qppop wrote compares with the message it came
// from, both read by Python's email package: the same subject (runs of
// white space as one blank), sender address, To and Cc addresses, date and
// leaf parts. Leaves compare by content, in any order (the builder writes
// text bodies, the HTML body, then attachments): bodies by their decoded
// text (without the META line the reader puts before an HTML body),
// attachments by their file names and decoded bytes, line ends normalised.
// Leaves without data make no part.
#pragma once

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "toolkit/tests/email_oracle.h"
#include "toolkit/tests/mime_fixture_messages.h"

namespace qp::qppop::test {

using toolkit::test::OracleLeaf;
using toolkit::test::OracleMessage;

// Normalised text without the parser's META line in front.
inline std::string withoutMetaLine(const std::string &text) {
    if (!toolkit::test::beginsWithMetaLine(text))
        return text;
    const std::size_t end = text.find('\n');
    return end == std::string::npos ? std::string() : text.substr(end + 1);
}

inline std::multiset<std::string> leafContents(const OracleMessage &message) {
    std::multiset<std::string> out;
    for (const OracleLeaf &leaf : toolkit::test::leavesWithData(message.leaves)) {
        // An attachment's bytes are kept as they are (a text attachment may
        // arrive as application/octet-stream); a body is written in UTF-8.
        if (leaf.name)
            out.insert("name " + *leaf.name + " data " + toolkit::test::normalizedText(leaf.bytes));
        else if (leaf.text)
            out.insert("text " + withoutMetaLine(toolkit::test::normalizedText(*leaf.text)));
        else
            out.insert("data " + leaf.bytes);
    }
    return out;
}

// The differences, one text each; empty when the files agree.
inline std::vector<std::string> messageFileDifferences(const OracleMessage &in, const OracleMessage &out) {
    using toolkit::test::collapsedWhiteSpace;
    using toolkit::test::joined;
    std::vector<std::string> differences;
    if (collapsedWhiteSpace(in.subject.value_or("")) != collapsedWhiteSpace(out.subject.value_or("")))
        differences.push_back("subject [" + out.subject.value_or("") + "] for [" + in.subject.value_or("") + "]");
    if (in.fromAddress != out.fromAddress)
        differences.push_back("from [" + out.fromAddress + "] for [" + in.fromAddress + "]");
    auto set = [](const std::vector<std::string> &v) { return std::multiset<std::string>(v.begin(), v.end()); };
    if (set(in.to) != set(out.to))
        differences.push_back("to " + joined(set(out.to)) + " for " + joined(set(in.to)));
    if (set(in.cc) != set(out.cc))
        differences.push_back("cc " + joined(set(out.cc)) + " for " + joined(set(in.cc)));
    if (in.date != out.date)
        differences.push_back("date " + std::to_string(out.date.value_or(-1)) + " for " +
                              std::to_string(in.date.value_or(-1)));
    const std::multiset<std::string> before = leafContents(in), after = leafContents(out);
    if (before != after) {
        std::vector<std::string> missing, extra;
        std::set_difference(before.begin(), before.end(), after.begin(), after.end(), std::back_inserter(missing));
        std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(extra));
        for (const std::string &leaf : missing)
            differences.push_back("missing leaf " + leaf.substr(0, 80));
        for (const std::string &leaf : extra)
            differences.push_back("new leaf " + leaf.substr(0, 80));
    }
    return differences;
}

} // namespace qp::qppop::test
