// What the Transport File tests of the connector read back from an
// archive: check_trf.py's summary split into folders and items, the
// digests of the parts that carry data, and the toolkit's parser run in
// this process as the readers run it, to compare with.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/connectors/common/recording.h"
#include "tests/support/test_support.h"
#include "toolkit/tests/fixture_differences.h"
#include "toolkit/tests/parsed_message.h"

namespace qp::test::trf_archive {

// What check_trf.py read of one archived item: its fields, recipients and
// parts, each a line's name=value fields.
struct ArchivedItem {
    std::map<std::string, std::string> fields;
    std::vector<std::map<std::string, std::string>> recipients, parts;
};

inline std::map<std::string, std::string> lineFields(const std::string &line) {
    std::map<std::string, std::string> fields;
    std::size_t at = line.find('\t');
    while (at != std::string::npos) {
        const std::size_t start = at + 1;
        at = line.find('\t', start);
        const std::string field = line.substr(start, at == std::string::npos ? std::string::npos : at - start);
        const std::size_t equals = field.find('=');
        if (equals != std::string::npos)
            fields[field.substr(0, equals)] = field.substr(equals + 1);
    }
    return fields;
}

// The archive's folders by name, each with its items in order.
inline std::map<std::string, std::vector<ArchivedItem>> readArchive(const std::string &summary) {
    std::map<std::string, std::vector<ArchivedItem>> folders;
    std::vector<ArchivedItem> *folder = nullptr;
    for (std::size_t at = 0; at < summary.size();) {
        std::size_t end = summary.find('\n', at);
        if (end == std::string::npos)
            end = summary.size();
        const std::string line = summary.substr(at, end - at);
        const std::string kind = line.substr(0, line.find('\t'));
        if (kind == "folder")
            folder = &folders[lineFields(line)["name"]];
        else if (kind == "item" && folder)
            folder->push_back({lineFields(line), {}, {}});
        else if (kind == "recipient" && folder && !folder->empty())
            folder->back().recipients.push_back(lineFields(line));
        else if (kind == "part" && folder && !folder->empty())
            folder->back().parts.push_back(lineFields(line));
        at = end + 1;
    }
    return folders;
}

// The digests of the parser's top-level parts that carry data, and of the
// archived parts that carry data (an embedded message is archived whole, a
// removed part not at all).
inline std::vector<std::string> partDigests(const toolkit::test::ParsedMessage &parsed, const std::string &scratch) {
    std::vector<std::string> digests;
    for (const auto &part : parsed.parts) {
        if (part.depth != 0 || part.kind == PartEmbedded || part.kind == PartRemoved || part.data.empty())
            continue;
        writeFile(scratch + "part", part.data);
        digests.push_back(testconnector::fileSha1(scratch + "part").value_or("?"));
    }
    return digests;
}
inline std::vector<std::string> partDigests(const ArchivedItem &item) {
    std::vector<std::string> digests;
    for (const auto &part : item.parts)
        if (part.at("kind") != std::to_string(PartEmbedded) && part.at("kind") != std::to_string(PartRemoved) &&
            part.at("length") != "0")
            digests.push_back(part.at("sha1"));
    return digests;
}

// The file parsed in this process with the toolkit's default settings, as
// the EWS reader parses MIME content.
class InProcessParser : public toolkit::test::ParserTest {
public:
    void TestBody() override {}
    void start() { SetUp(); }
    void stop() { TearDown(); }
    using ParserTest::parsePath;
};

} // namespace qp::test::trf_archive
