// Splitting mail files into messages: the split of the fixture mailboxes
// and of a generated one (tabs, a 300,000-character line, an unwrapped
// Base64 attachment, 8-bit text, ">From " body lines) against Python's
// mailbox module, line ends aside; the same split of their CR LF and
// CR-only copies; and the splitter's own rules on small files.
#include "connectors/qpnet/message_splitter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/file_handle.h"
#include "tests/support/test_support.h"

namespace qp::qpnet {
namespace {

// Every message the splitter writes for the file at `path`, as written.
std::vector<std::string> splitFile(NetState &state, const std::string &path) {
    std::vector<std::string> messages;
    FileHandle mail = openFile(path, "rb");
    EXPECT_TRUE(mail) << path;
    if (!mail)
        return messages;
    test::TempDir dir;
    MessageSplitter splitter(state, mail.get());
    while (splitter.hasMessage()) {
        FileHandle out = openFile(dir.file("message"), "w+b");
        const std::int64_t length = splitter.writeNextMessage(out.get());
        out.reset();
        messages.push_back(test::readFile(dir.file("message")));
        EXPECT_EQ(length, static_cast<std::int64_t>(messages.back().size()));
    }
    EXPECT_FALSE(splitter.readFailed());
    return messages;
}

std::vector<std::string> splitText(const std::string &text, const std::string &customDelimiter = "") {
    test::TempDir dir;
    test::writeFile(dir.file("mail"), text);
    toolkit::ToolkitState toolkit;
    NetState state(toolkit);
    if (!customDelimiter.empty()) {
        state.MessageDelimiter() = customDelimiter;
        state.CustomDelimiter = true;
    }
    return splitFile(state, dir.file("mail"));
}

std::string withLineEnds(const std::string &text, const std::string &lineEnd) {
    std::string out;
    for (char c : text)
        out += c == '\n' ? lineEnd : std::string(1, c);
    return out;
}

// A message as Python's mailbox gives it: without its "From " line, with
// LF line ends and without the empty lines at its end.
std::string asPythonGivesIt(const std::string &message) {
    std::string text = message.substr(message.find("\r\n") + 2);
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            out += text[i];
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

std::string fromHex(const std::string &hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// Python's messages of the mbox at `path`, trailing line ends dropped.
std::vector<std::string> pythonMessages(const std::string &path) {
    const test::CommandResult run = test::runCommand({test::python3(), "-c",
                                                      "import mailbox, sys\n"
                                                      "box = mailbox.mbox(sys.argv[1], create=False)\n"
                                                      "for key in box.keys():\n"
                                                      "    print(box.get_bytes(key).rstrip(b'\\n').hex())\n",
                                                      path});
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    std::vector<std::string> messages;
    std::size_t start = 0, end = 0;
    while ((end = run.output.find('\n', start)) != std::string::npos) {
        messages.push_back(fromHex(run.output.substr(start, end - start)));
        start = end + 1;
    }
    return messages;
}

// The split of the file at `path` against Python's, and the split of its
// CR LF and CR-only copies against its own.
void expectSplitLikePython(const std::string &path) {
    const std::vector<std::string> python = pythonMessages(path);
    toolkit::ToolkitState toolkit;
    NetState state(toolkit);
    const std::vector<std::string> ours = splitFile(state, path);
    ASSERT_EQ(ours.size(), python.size());
    for (std::size_t i = 0; i < ours.size(); ++i)
        EXPECT_TRUE(asPythonGivesIt(ours[i]) == python[i]) << "message " << i << " differs";
    const std::string text = test::readFile(path);
    for (const char *lineEnd : {"\r\n", "\r"})
        EXPECT_EQ(splitText(withLineEnds(text, lineEnd)), ours) << "line ends " << (lineEnd[1] ? "CR LF" : "CR");
}

TEST(SplitLikePython, FixtureMailboxes) {
    QP_REQUIRE_FIXTURES();
    for (const char *file :
         {"mbox/ExampleMbox.mbox", "mime/comm-central/mbox_mboxrd", "mime/comm-central/mbox_modern"}) {
        SCOPED_TRACE(file);
        expectSplitLikePython(test::fixturesDir() + "/" + file);
    }
    // The tabs of the example's bodies arrive as they are.
    const std::vector<std::string> example = splitText(test::readFile(test::fixturesDir() + "/mbox/ExampleMbox.mbox"));
    ASSERT_EQ(example.size(), 1u);
    EXPECT_EQ(std::count(example[0].begin(), example[0].end(), '\t'), 84);
}

TEST(SplitLikePython, UnquotedFromLinesSplitNowhere) {
    QP_REQUIRE_FIXTURES();
    // Its "From " lines carry no sender and no time: none passes the
    // two-colon rule, so the file is one message, where Python, which
    // splits at every "From " line, finds three.
    const std::string path = test::fixturesDir() + "/mime/comm-central/mbox_unquoted";
    EXPECT_EQ(pythonMessages(path).size(), 3u);
    const std::vector<std::string> ours = splitText(test::readFile(path));
    ASSERT_EQ(ours.size(), 1u);
    EXPECT_EQ(ours[0], withLineEnds(test::readFile(path), "\r\n"));
}

TEST(SplitLikePython, GeneratedMailbox) {
    const std::string html = "<html><body>" + std::string(300000 - 27, 'h') + "</body></html>";
    std::string base64;
    for (int i = 0; i < 40000; ++i)
        base64 += "QUJD";
    const std::string text =
        "From ann@example.org Mon Jan  1 10:20:30 2024\n"
        "From: Ann <ann@example.org>\nSubject: tabs\tand 8-bit \xE4\xF6\xFC\n\n"
        "col1\tcol2\t\tcol3\n\ttabbed line\n>From the body, quoted\n>>From twice\n\n"
        "From bob@example.org Tue Jan  2 11:21:31 2024\n"
        "From: Bob <bob@example.org>\nSubject: html\nContent-Type: text/html; charset=utf-8\n\n" +
        html +
        "\n\n"
        "From cid@example.org Wed Jan  3 12:22:32 2024\n"
        "From: Cid <cid@example.org>\nSubject: attachment\nMIME-Version: 1.0\n"
        "Content-Type: multipart/mixed; boundary=\"b\"\n\n--b\nContent-Type: text/plain; charset=utf-8\n\n"
        "Gr\xC3\xBC\xC3\x9F"
        "e\n--b\nContent-Type: application/octet-stream; name=\"a.bin\"\n"
        "Content-Transfer-Encoding: base64\n\n" +
        base64 + "\n--b--\n";
    test::TempDir dir;
    test::writeFile(dir.file("generated.mbox"), text);
    expectSplitLikePython(dir.file("generated.mbox"));
    const std::vector<std::string> ours = splitText(text);
    ASSERT_EQ(ours.size(), 3u);
    EXPECT_NE(ours[1].find(html + "\r\n"), std::string::npos);
    EXPECT_NE(ours[2].find(base64 + "\r\n"), std::string::npos);
}

struct SplitCase {
    const char *name;
    std::string text;
    std::string customDelimiter;
    std::vector<std::string> messages;
};

std::ostream &operator<<(std::ostream &out, const SplitCase &c) { return out << c.name; }

class SplitRules : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitRules, GiveTheseMessages) {
    EXPECT_EQ(splitText(GetParam().text, GetParam().customDelimiter), GetParam().messages);
}

const std::string kLongSender(100000, 's');

const SplitCase kSplitCases[] = {
    {"FileWithoutSeparatorFirst",
     "Subject: a\n\nbody\nFrom b Mon Jan  1 10:20:30 2024\nSubject: b\n",
     "",
     {"Subject: a\r\n\r\nbody\r\n", "From b Mon Jan  1 10:20:30 2024\r\nSubject: b\r\n"}},
    {"AdjacentSeparators",
     "From a 10:20:30\nFrom b 10:20:30\nx\n",
     "",
     {"From a 10:20:30\r\n", "From b 10:20:30\r\nx\r\n"}},
    {"LineEndsBecomeCrLf", "From a 10:20:30\r\nx\ry\r\r\nz\n\nw", "", {"From a 10:20:30\r\nx\r\ny\r\nz\r\n\r\nw\r\n"}},
    {"DashFileSplitsAtEveryDashLine",
     "From - one\nx\nFrom - two: 1:2:3\ny\n",
     "",
     {"From - one\r\nx\r\n", "From - two: 1:2:3\r\ny\r\n"}},
    {"DotDelimiter", "a\n.\nb\n.x\n", ".", {"a\r\n", ".\r\nb\r\n.x\r\n"}},
    {"MixDelimiter",
     ":msg:1\nSubject: a\n\n:msg:2\nSubject: b\n",
     ":msg:",
     {":msg:1\r\nSubject: a\r\n\r\n", ":msg:2\r\nSubject: b\r\n"}},
    {"SeparatorCutTo250",
     "x\nFrom " + std::string(300, 'a') + " 10:20:30\ny\n",
     "",
     {"x\r\n", "From " + std::string(245, 'a') + "\r\ny\r\n"}},
    {"LongLineThatDoesNotSeparate",
     "From a 10:20:30\nFrom " + kLongSender + "\nFrom b 10:20:30\n",
     "",
     {"From a 10:20:30\r\nFrom " + kLongSender + "\r\n", "From b 10:20:30\r\n"}},
    {"LongLineThatSeparates",
     "From a 10:20:30\nx\nFrom " + kLongSender + " 10:20:30\ny\n",
     "",
     {"From a 10:20:30\r\nx\r\n", "From " + kLongSender.substr(0, 245) + "\r\ny\r\n"}},
    {"EmptyFile", "", "", {}},
};

INSTANTIATE_TEST_SUITE_P(Qpnet, SplitRules, ::testing::ValuesIn(kSplitCases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace qp::qpnet
