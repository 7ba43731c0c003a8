// What Python's email package reads from a message (email_oracle.py beside
// this file), and the comparison of its leaf parts with the parser's.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "qp/message_record.h"
#include "tests/support/hex_text.h"
#include "tests/support/test_support.h"
#include "toolkit/tests/parsed_message.h"

namespace qp::toolkit::test {

struct OracleLeaf {
    std::optional<std::string> name;
    std::string type;
    std::string encoding; // Content-Transfer-Encoding, lower case
    std::string bytes;
    std::optional<std::string> text; // UTF-8, for text/* leaves
};

struct OracleMessage {
    std::optional<std::string> subject;
    std::string fromName, fromAddress;
    std::vector<std::string> to, cc;
    std::optional<std::int64_t> date; // Unix seconds
    std::vector<OracleLeaf> leaves;
    std::vector<std::pair<std::string, std::string>> fields; // header fields, in order
    struct Embedded {
        std::string subject, from, messageId;
    };
    std::vector<Embedded> messages; // message/rfc822 parts, their own fields
    std::vector<std::string> defects;
    // The value of the first header field `name` (letter case ignored).
    std::optional<std::string> field(std::string_view name) const {
        for (const auto &[n, v] : fields)
            if (n.size() == name.size() && std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) {
                    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
                }))
                return v;
        return std::nullopt;
    }
};

inline std::string oracleScript() { return qp::test::sourceDir() + "/toolkit/tests/email_oracle.py"; }

inline std::optional<std::string> unhex(const std::string &field) {
    if (field == "-")
        return std::nullopt;
    return qp::test::fromHex(field);
}

// Runs the oracle ("message" or "expected") on files, all in one run of
// Python; what it read from each, by path.
inline std::map<std::string, OracleMessage> runOracle(const std::string &mode, const std::vector<std::string> &paths) {
    std::vector<std::string> argv = {qp::test::python3(), oracleScript(), mode};
    argv.insert(argv.end(), paths.begin(), paths.end());
    qp::test::CommandResult run = qp::test::runCommand(argv);
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    std::map<std::string, OracleMessage> out;
    OracleMessage *m = nullptr;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("file ", 0) == 0) {
            m = &out[line.substr(5)];
            continue;
        }
        if (!m)
            continue;
        std::istringstream fields(line);
        std::string key, a, b, c, d, e;
        fields >> key >> a >> b >> c >> d >> e;
        if (key == "subject")
            m->subject = unhex(a);
        else if (key == "from") {
            m->fromName = unhex(a).value_or("");
            m->fromAddress = unhex(b).value_or("");
        } else if (key == "to")
            m->to.push_back(unhex(a).value_or(""));
        else if (key == "cc")
            m->cc.push_back(unhex(a).value_or(""));
        else if (key == "date" && a != "-")
            m->date = std::stoll(a);
        else if (key == "leaf")
            m->leaves.push_back({unhex(a), b, c, unhex(d).value_or(""), unhex(e)});
        else if (key == "field")
            m->fields.emplace_back(unhex(a).value_or(""), unhex(b).value_or(""));
        else if (key == "message")
            m->messages.push_back({unhex(a).value_or(""), unhex(b).value_or(""), unhex(c).value_or("")});
        else if (key == "defect")
            m->defects.push_back(a);
    }
    return out;
}

// Splits an mbox into single message files in `folder`; their paths.
inline std::vector<std::string> splitMbox(const std::string &path, const std::string &folder) {
    qp::test::CommandResult run = qp::test::runCommand({qp::test::python3(), oracleScript(), "split", path, folder});
    EXPECT_EQ(run.exitCode, 0) << path << ": " << run.errors;
    std::vector<std::string> files;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);)
        files.push_back(line);
    return files;
}

// Text compared across line-end conventions: CR LF and CR become LF, and
// line ends at the end do not count.
inline std::string normalizedText(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            out += text[i];
        }
    }
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// Whether a text begins with the META line the parser puts in front of an
// HTML body (opening an <html> element when the body has none).
inline bool beginsWithMetaLine(std::string_view html) {
    return html.rfind("<html><META http-equiv=", 0) == 0 || html.rfind("<META http-equiv=", 0) == 0;
}

// The text of an HTML body without the META line the parser puts in front.
inline std::string_view withoutMetaLine(std::string_view html) {
    if (beginsWithMetaLine(html)) {
        std::size_t end = html.find('\n');
        if (end != std::string_view::npos)
            html.remove_prefix(end + 1);
    }
    return html;
}

inline bool isBodyKind(int kind) { return kind == PartText || kind == PartHtml || kind == PartConvertBody; }

// Text without its empty lines (report blocks come with their own).
inline std::string withoutEmptyLines(std::string_view text) {
    std::string out;
    std::size_t start = 0;
    std::string normalized = normalizedText(text);
    while (start <= normalized.size()) {
        std::size_t end = normalized.find('\n', start);
        if (end == std::string::npos)
            end = normalized.size();
        if (end > start)
            out.append(normalized, start, end - start).push_back('\n');
        start = end + 1;
    }
    return out;
}

// Whether one of the parser's parts holds what the oracle's leaf holds.
// Text bodies are UTF-8 and compare with the leaf's text; HTML bodies keep
// their bytes behind the META line (which a message the builder wrote
// carries already, and the parser then adds no second time). Data that came
// as base64 compares byte for byte; other data line by line (the parser
// ends lines with CR LF).
inline bool sameContent(const OracleLeaf &leaf, const ParsedPart &part) {
    std::string_view ours = part.kind == PartHtml ? withoutMetaLine(part.data) : std::string_view(part.data);
    std::string_view theirs = part.kind == PartHtml ? withoutMetaLine(leaf.bytes) : std::string_view(leaf.bytes);
    if (leaf.type.rfind("message/", 0) == 0)
        return withoutEmptyLines(ours) == withoutEmptyLines(leaf.bytes);
    if (part.kind == PartText || part.kind == PartConvertBody)
        return normalizedText(part.data) == normalizedText(leaf.text.value_or(leaf.bytes));
    if (leaf.encoding == "base64")
        return ours == theirs;
    return normalizedText(ours) == normalizedText(theirs);
}

// The leaves that carry data (empty parts make no part).
inline std::vector<OracleLeaf> leavesWithData(const std::vector<OracleLeaf> &leaves) {
    std::vector<OracleLeaf> out;
    for (const OracleLeaf &leaf : leaves)
        if (!normalizedText(leaf.bytes).empty())
            out.push_back(leaf);
    return out;
}

// The differences between the oracle's leaves (with data) and the parser's
// content parts, in order, one text each; empty when they agree.
inline std::vector<std::string> leafDifferences(const std::vector<OracleLeaf> &leaves,
                                                const std::vector<ParsedPart> &parts) {
    std::vector<std::string> differences;
    std::vector<OracleLeaf> expected = leavesWithData(leaves);
    if (expected.size() != parts.size())
        differences.push_back("parts: " + std::to_string(parts.size()) + " for " + std::to_string(expected.size()) +
                              " leaves");
    for (std::size_t i = 0; i < expected.size() && i < parts.size(); ++i) {
        const std::string where = "part " + std::to_string(i + 1) + " (" + expected[i].type + ")";
        if (!sameContent(expected[i], parts[i]))
            differences.push_back(where + ": content");
        if (expected[i].name && *expected[i].name != parts[i].name)
            differences.push_back(where + ": name \"" + parts[i].name + "\" for \"" + *expected[i].name + "\"");
    }
    return differences;
}

} // namespace qp::toolkit::test
