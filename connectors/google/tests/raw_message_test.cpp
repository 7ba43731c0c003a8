// The work files of a Gmail download: the batch answer split into one
// resource file per part with that part's status, and a resource's members
// read wherever they stand, its "raw" text decoded from the file.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "base/file_handle.h"
#include "connectors/google/batch_download.h"
#include "connectors/google/raw_message.h"
#include "tests/support/test_support.h"

namespace qp::google {
namespace {

// The statuses and bodies are indexed by the number of the request in the batch, not by the place
// of the part in the answer. A status of 0 marks a request for which no part was found.
struct SplitCase {
    const char *name;
    std::string answer;
    std::vector<int> statuses;
    std::vector<std::string> bodies; // "" for a part not written
};

// Builds one part of a batch answer: the boundary line, the part's own headers, a blank line, then
// a complete HTTP answer with status line, header and body. An empty id leaves the Content-ID out,
// so that the part can only be matched by its position.
std::string part(const std::string &id, int status, const std::string &body, const char *lineEnd = "\r\n") {
    std::string text = std::string("--zz") + lineEnd + "Content-Type: application/http" + lineEnd;
    if (!id.empty())
        text += "Content-ID: <response-" + id + ">" + lineEnd;
    text += std::string(lineEnd) + "HTTP/1.1 " + std::to_string(status) + " X" + lineEnd +
            "Content-Type: application/json" + lineEnd + lineEnd + body + lineEnd;
    return text;
}

// The splitter removes only the line feed in front of a boundary, so with CRLF lines a body keeps
// its carriage return: "A" is expected as "A\r". CutShort has no closing boundary, and its last
// part runs to the end of the file. In LineFeedsOnly the line "--z" is shorter than the boundary
// "--zz" and has to stay in the body. Parts with 404 or 429 get their file as well.
const SplitCase kSplits[] = {
    {"InOrder",
     part("item-0", 200, "{\"a\":1}") + part("item-1", 404, "{}") + "--zz--\r\n",
     {200, 404},
     {"{\"a\":1}\r", "{}\r"}},
    {"OutOfOrder", part("item-1", 200, "B") + part("item-0", 200, "A") + "--zz--\r\n", {200, 200}, {"A\r", "B\r"}},
    {"PartMissing", part("item-1", 200, "B") + "--zz--\r\n", {0, 200}, {"", "B\r"}},
    {"CutShort",
     part("item-0", 200, "A") + "--zz\r\nContent-Type: application/http\r\n\r\nHTTP/1.1 200 OK\r\n\r\n{\"x",
     {200, 200},
     {"A\r", "{\"x"}},
    {"NoContentIds", part("", 200, "A") + part("", 429, "B") + "--zz--\r\n", {200, 429}, {"A\r", "B\r"}},
    {"LineFeedsOnly",
     part("item-0", 200, "A", "\n") + part("item-1", 200, "B\n--z", "\n") + "--zz--\n",
     {200, 200},
     {"A", "B\n--z"}},
    {"NotMultipart", "<html>busy</html>", {0, 0}, {"", ""}},
};

class BatchSplit : public ::testing::TestWithParam<SplitCase> {};

// Splits an answer for two requests and compares both outputs, the status list and the files part0
// and part1.
TEST_P(BatchSplit, GivesEachPartItsFileAndStatus) {
    const SplitCase &c = GetParam();
    qp::test::TempDir dir;
    qp::test::writeFile(dir.file("answer"), c.answer);
    // Binary mode keeps the carriage returns that the expected bodies contain.
    FileHandle answer = openFile(dir.file("answer"), "rb");
    // Starts empty; the splitter has to bring it to one entry per request, even for NotMultipart,
    // where {0, 0} is expected.
    std::vector<int> statuses;
    (void)splitBatchAnswer(
        answer.get(), 2, [&](std::size_t i) { return dir.file("part" + std::to_string(i)); }, statuses);
    EXPECT_EQ(statuses, c.statuses);
    for (std::size_t i = 0; i < c.bodies.size(); ++i) {
        const std::string path = dir.file("part" + std::to_string(i));
        // A request without a part must leave no file at all; an empty file would fail here.
        if (c.bodies[i].empty()) {
            EXPECT_FALSE(std::filesystem::exists(path)) << i;
        } else {
            EXPECT_EQ(qp::test::readFile(path), c.bodies[i]) << i;
        }
    }
}

// The row names become part of the test names, so they have to be unique and may hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Answers, BatchSplit, ::testing::ValuesIn(kSplits),
                         [](const auto &info) { return std::string(info.param.name); });

// The decoded and message fields count only in rows whose metadata is Ok. In the NotJson rows the
// test ends before decoding, and the values there are mere fillers.
struct ResourceCase {
    const char *name;
    std::string resource;
    MetadataResult metadata;
    DecodeResult decoded;
    std::string message;
};

// "Hello, World" is SGVsbG8sIFdvcmxk; "Hi!?" is SGkhPw (a group of two) and
// the URL-safe text of bytes FB FF is -_8.
const ResourceCase kResources[] = {
    {"RawLast", R"({"id": "a", "labelIds": ["INBOX"], "historyId": "18446744073709551615", "raw": "SGVsbG8sIFdvcmxk"})",
     MetadataResult::Ok, DecodeResult::Ok, "Hello, World"},
    {"RawFirst", R"({"raw":"SGVsbG8sIFdvcmxk","labelIds":["INBOX"],"historyId":"18446744073709551615"})",
     MetadataResult::Ok, DecodeResult::Ok, "Hello, World"},
    {"ShortLastGroup", R"({"raw": "SGkhPw", "labelIds": ["INBOX"], "historyId": "18446744073709551615"})",
     MetadataResult::Ok, DecodeResult::Ok, "Hi!?"},
    {"PaddedAndUrlSafe", R"({"raw": "-_8=", "labelIds": ["INBOX"], "historyId": "18446744073709551615"})",
     MetadataResult::Ok, DecodeResult::Ok, "\xfb\xff"},
    {"NotBase64", R"({"raw": "SGV*bG8", "labelIds": ["INBOX"], "historyId": "18446744073709551615"})",
     MetadataResult::Ok, DecodeResult::InvalidBase64, ""},
    {"OneCharacterLeft", R"({"raw": "SGVsb", "labelIds": ["INBOX"], "historyId": "18446744073709551615"})",
     MetadataResult::Ok, DecodeResult::InvalidBase64, ""},
    {"NoRaw", R"({"labelIds": ["INBOX"], "historyId": "18446744073709551615"})", MetadataResult::Ok,
     DecodeResult::NoRaw, ""},
    {"CutShort", R"({"labelIds": ["INBOX"], "raw": "SGVs)", MetadataResult::NotJson, DecodeResult::Ok, ""},
    {"NotAnObject", R"(["raw"])", MetadataResult::NotJson, DecodeResult::Ok, ""},
};

class ResourceFile : public ::testing::TestWithParam<ResourceCase> {};

// Reads the metadata first and decodes second, because decodeRawMessage is given the metadata that
// readMessageMetadata filled from the same file.
TEST_P(ResourceFile, MembersAnywhereAndTheMessageDecoded) {
    const ResourceCase &c = GetParam();
    qp::test::TempDir dir;
    qp::test::writeFile(dir.file("raw.dat"), c.resource);
    MessageMetadata metadata;
    // A hard stop: with an unexpected result the metadata could not be used for the checks and the
    // decoding below.
    ASSERT_EQ(readMessageMetadata(dir.file("raw.dat"), metadata), c.metadata);
    if (c.metadata != MetadataResult::Ok)
        return;
    EXPECT_EQ(metadata.labelIds, std::vector<std::string>{"INBOX"});
    // This is the largest unsigned 64-bit number, 2^64 - 1. A detour through a signed integer or a
    // double would not keep it.
    EXPECT_EQ(metadata.historyId, 18446744073709551615ULL);
    // In SGVsb one character is left after the group SGVs; its six bits cannot make a byte, so the
    // text is refused. Two characters left over, as the Pw in SGkhPw, give one byte and are
    // accepted without padding.
    ASSERT_EQ(decodeRawMessage(dir.file("raw.dat"), metadata, dir.file("temprfc.tmp")), c.decoded);
    // After a failed decoding the test makes no demand on the output file.
    if (c.decoded == DecodeResult::Ok) {
        EXPECT_EQ(qp::test::readFile(dir.file("temprfc.tmp")), c.message);
    }
}

INSTANTIATE_TEST_SUITE_P(Resources, ResourceFile, ::testing::ValuesIn(kResources),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace qp::google
