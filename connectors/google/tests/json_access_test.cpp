// JSON access and the text services, with python3's json and base64 as
// the oracles: member paths, integers written as numbers or strings,
// escaped texts that python reads back equal, the shared Base64 encoder
// against python's for random inputs, standard with 72-character lines
// and URL-safe, and Google's error lines.
#include "connectors/google/json_access.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "connectors/google/rest_transport.h"
#include "connectors/google/text_helpers.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"
#include "toolkit/toolkit_state.h"

namespace qp::google {
namespace {

// Runs the JSON readers, the text escaping, the Base64 encoder and the debug and error output on
// small inputs, taking python3's answers as the standard for escaping and Base64. For those two,
// all inputs go to one python process, a line each, and its answer lines are matched by position,
// so both loops must keep the same order. The encoder works on the process-wide toolkit state,
// which its test resets around each input. The last tests fill a GoogleState's page buffer or a
// JSON tree and look at the job's log and files.
struct Json {
    explicit Json(const char *text) : root(cJSON_Parse(text)) {}
    // Each object frees its own tree, so tests hand on root and do not copy the object.
    // cJSON_Delete accepts null, which is what a failed parse leaves.
    ~Json() { cJSON_Delete(root); }
    cJSON *root;
};

TEST(GetJsonStringTest, FollowsThePathAndCopiesStringsOnly) {
    Json json(R"({"error": {"code": 403, "Message": "Rate Limit Exceeded", "errors": []},
                  "name": "Caf\u00e9 \u00e0 la carte", "count": 12})");
    // The old text makes it visible that a lookup that copies nothing still empties the output.
    std::string out = "stale";
    const cJSON *item = GetJsonString(out, "error.message", 250, json.root);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(out, "Rate Limit Exceeded") << "names match in any case";
    out = "stale";
    EXPECT_EQ(GetJsonString(out, "missing.message", 250, json.root), nullptr);
    EXPECT_EQ(out, "");
    EXPECT_EQ(GetJsonString(out, "error.missing", 250, json.root), nullptr);
    // The returned item tells whether the member exists; the text alone cannot, being empty for a
    // missing member and for a number alike.
    EXPECT_NE(GetJsonString(out, "error.code", 250, json.root), nullptr) << "a number is found";
    EXPECT_EQ(out, "") << "but copies nothing";
    EXPECT_NE(GetJsonString(out, "error.errors", 250, json.root), nullptr);
    EXPECT_EQ(out, "");
    // The accented letter takes bytes 4 and 5. A limit of 4 would split it, so the result stops
    // after 3 bytes; a limit of 5 holds the whole word.
    GetJsonString(out, "name", 4, json.root);
    EXPECT_EQ(out, "Caf") << "never cut inside a UTF-8 sequence";
    GetJsonString(out, "name", 5, json.root);
    EXPECT_EQ(out, "Caf\xC3\xA9");
    EXPECT_EQ(GetJsonString(out, "name", 250, nullptr), nullptr);
}

TEST(GetJsonIntTest, ReadsNumbersAndIntegerStrings) {
    Json json(R"({"n": 123, "s": "123", "big": "9007199254740993", "neg": "-42", "word": "12a",
                  "empty": "", "real": 2.9, "object": {}})");
    EXPECT_EQ(GetJsonInt("n", json.root), 123);
    EXPECT_EQ(GetJsonInt("s", json.root), 123);
    // This is 2^53 + 1, which a double cannot hold, so the digits must be read as an integer and
    // not by way of a floating-point value.
    EXPECT_EQ(GetJsonInt("big", json.root), 9007199254740993LL) << "64-bit values come as strings";
    EXPECT_EQ(GetJsonInt("neg", json.root), -42);
    // The whole string must be an integer: the leading 12 is not used.
    EXPECT_EQ(GetJsonInt("word", json.root), 0);
    EXPECT_EQ(GetJsonInt("empty", json.root), 0);
    EXPECT_EQ(GetJsonInt("real", json.root), 2);
    EXPECT_EQ(GetJsonInt("object", json.root), 0);
    // A missing member gives 0 just as a real zero does, so callers cannot tell the two apart by
    // the value.
    EXPECT_EQ(GetJsonInt("missing", json.root), 0);
}

// Each escaped text, put between quotes, is read back by python's json as
// the text itself.
TEST(JsonEscapeTextTest, PythonReadsTheTextBack) {
    // Starts at 1, leaving out the zero byte; the other control characters below the space are all
    // covered.
    std::string controls;
    for (int c = 1; c < 32; ++c)
        controls += static_cast<char>(c);
    // The accented word, the euro sign and the emoji give UTF-8 sequences of 2, 3 and 4 bytes. The
    // quotes after 20,000 plain characters check that escaping still works far into a long text.
    const std::vector<std::string> texts = {
        "",
        "plain",
        "say \"hi\"",
        "C:\\Users\\ann\\mail",
        "tab\there",
        "line one\r\nline two\n",
        controls + "\x7F",
        "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xA7",
        std::string(20000, 'x') + "\"end\"",
    };
    // A line feed can end each string because those inside the texts are escaped. An unescaped one
    // would shift every later answer.
    std::string input;
    for (const std::string &text : texts)
        input += "\"" + JsonEscapeText(text) + "\"\n";
    // The answers come back as hex, so that decoded line breaks and control bytes cannot break up
    // the output lines.
    const auto result = qp::test::runCommand(
        {qp::test::python3(), "-c",
         "import sys, json\n"
         "for line in sys.stdin.buffer.read().split(b'\\n')[:-1]:\n"
         "    sys.stdout.buffer.write(json.loads(line).encode('utf-8').hex().encode() + b'\\n')\n"},
        input);
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    std::istringstream lines(result.output);
    for (const std::string &text : texts) {
        std::string hex;
        ASSERT_TRUE(std::getline(lines, hex));
        EXPECT_EQ(hex, HexEncodeText(text)) << text.substr(0, 40);
    }
    EXPECT_EQ(JsonEscapeText("a\"b\\c\td\r\ne\x01"), "a\\\"b\\\\c\\td\\r\\ne\\u0001");
}

TEST(TextHelpersTest, TrimAndHex) {
    std::string line = "id;thread\r\n\r\n";
    TrimLineEnd(line);
    EXPECT_EQ(line, "id;thread");
    line = "\r\n\n";
    TrimLineEnd(line);
    EXPECT_EQ(line, "");
    EXPECT_EQ(HexEncodeText(""), "");
    // The byte FF must be taken as unsigned; sign extension would give more than two digits.
    EXPECT_EQ(HexEncodeText("A\xFF\n"), "41ff0a");
}

// The Base64 of random inputs of 0 to 1,000 bytes equals python's:
// standard in lines of 72 characters with CR LF, and URL-safe unbroken.
TEST(Base64Test, EqualsPythonsForRandomInputs) {
    // The fixed seed gives the same inputs on every run, so a failure can be repeated.
    std::mt19937 random(20240105);
    // Lengths 0 to 3 go through each padding case. 54 bytes make exactly 72 characters, one full
    // line. Three FB bytes encode as +/v7, or -_v7 in the URL-safe alphabet, so the last input
    // shows a mix-up of the two.
    std::vector<std::string> inputs = {"", "a", "ab", "abc", std::string(54, 'z'), std::string(1000, '\xFB')};
    while (inputs.size() < 60) {
        std::string bytes(random() % 1001, '\0');
        for (char &byte : bytes)
            byte = static_cast<char>(random() & 0xFF);
        inputs.push_back(bytes);
    }
    toolkit::ToolkitState &toolkit = toolkit::toolkitState();
    auto encode = [&](const std::string &bytes, bool wrap, bool urlSafe) {
        // Each input starts from a cleared encoder, so nothing pending from the one before can
        // enter its output.
        toolkit.base64 = {};
        toolkit.settings.Base64LineBreaks = wrap;
        std::string out;
        std::FILE *file = std::tmpfile();
        for (const char byte : bytes) {
            if (urlSafe)
                Base64AddByteToFile(file, static_cast<std::uint8_t>(byte), true);
            else
                Base64AddByteToBuffer(out, static_cast<std::uint8_t>(byte));
        }
        // Flushing follows the last byte in both forms, because a final group of one or two bytes
        // is complete only then: "a" becomes YQ==.
        if (urlSafe) {
            Base64FlushToFile(file, true);
            // After the flush the file position is the output's length. The text is then read back
            // from the start and cut to the bytes really read.
            out.resize(static_cast<std::size_t>(std::ftell(file)));
            std::rewind(file);
            out.resize(std::fread(out.data(), 1, out.size(), file));
        } else {
            Base64FlushToBuffer(out);
        }
        std::fclose(file);
        return out;
    };
    // Hex keeps line breaks inside the random bytes from splitting a line. The empty input becomes
    // an empty line, which python still answers.
    std::string input;
    for (const std::string &bytes : inputs)
        input += HexEncodeText(bytes) + "\n";
    const auto result =
        qp::test::runCommand({qp::test::python3(), "-c",
                              "import sys, base64\n"
                              "for line in sys.stdin.read().split('\\n')[:-1]:\n"
                              "    data = bytes.fromhex(line)\n"
                              "    text = base64.b64encode(data).decode()\n"
                              "    lines = ''.join(text[i:i + 72] + ('\\r\\n' if len(text[i:i + 72]) == 72 else '')\n"
                              "                    for i in range(0, len(text), 72))\n"
                              "    print(lines.encode().hex() + '|' + base64.urlsafe_b64encode(data).decode())\n"},
                             input);
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    std::istringstream lines(result.output);
    for (const std::string &bytes : inputs) {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line));
        // The bar appears neither in hex nor in the URL-safe alphabet, so the first one is the
        // divider. The wrapped form travels as hex because it holds CR LF itself.
        const std::string wrappedHex = line.substr(0, line.find('|'));
        const std::string urlSafe = line.substr(line.find('|') + 1);
        EXPECT_EQ(HexEncodeText(encode(bytes, true, false)), wrappedHex) << bytes.size() << " bytes";
        EXPECT_EQ(encode(bytes, false, true), urlSafe) << bytes.size() << " bytes";
    }
    // The toolkit state outlives this test, so line breaks are switched back on and the encoder is
    // cleared for whatever runs next.
    toolkit.settings.Base64LineBreaks = true;
    toolkit.base64 = {};
}

TEST(GoogleErrorsTest, LogsEachReasonOfThePage) {
    test::EngineJob job;
    GoogleState state;
    // The copies below write into this buffer without growing it, so it must be at least as long
    // as each page.
    state.transport.gPage.assign(1000, '\0');
    const std::string page = R"({"error": {"code": 403, "message": "x", "errors": [
        {"domain": "usageLimits", "reason": "rateLimitExceeded", "message": "Rate Limit Exceeded"},
        {"reason": "", "message": "no reason"},
        {"reason": "quotaExceeded"}]}})";
    std::copy(page.begin(), page.end(), state.transport.gPage.begin());
    state.transport.gPageLen = page.size();
    LogGoogleErrors(state);
    EXPECT_TRUE(job.logHas("QP Info: error code rateLimitExceeded, 'Rate Limit Exceeded'"));
    EXPECT_TRUE(job.logHas("QP Info: error code quotaExceeded, ''"));
    // Reads the log afresh on each call, so the same count can be taken after the second page.
    auto errorLines = [&] {
        const auto lines = job.logLines();
        return std::count_if(lines.begin(), lines.end(),
                             [](const std::string &line) { return line.rfind("QP Info: error code ", 0) == 0; });
    };
    EXPECT_EQ(errorLines(), 2) << "the entry without a reason is not logged";
    const std::string html = "<html>not json</html>";
    std::copy(html.begin(), html.end(), state.transport.gPage.begin());
    // This page is shorter than the one before; the zero ends it ahead of the old JSON still in
    // the buffer.
    state.transport.gPage[html.size()] = '\0';
    state.transport.gPageLen = html.size();
    LogGoogleErrors(state);
    // A page that is not JSON adds no line, so the count stays at 2.
    EXPECT_EQ(errorLines(), 2);
}

TEST(DebugCopiesTest, SavePageAndPrintJson) {
    test::EngineJob job;
    GoogleState state;
    // The buffer has 16 zero bytes but no page was stored, and none of those bytes may reach the
    // saved file.
    state.transport.gPage.assign(16, '\0');
    SavePageToFile(state, job.workDir() + "empty.html");
    EXPECT_TRUE(job.logHas("debug: HTML file created: " + job.workDir() + "empty.html"));
    EXPECT_EQ(qp::test::readFile(job.workDir() + "empty.html"), "");
    Json json(R"({"labels": [{"id": "INBOX"}]})");
    PrintJsonToFile(json.root, job.workDir() + "labels.js");
    EXPECT_TRUE(job.logHas("QP Info: printed " + job.workDir() + "labels.js"));
    const std::string printed = qp::test::readFile(job.workDir() + "labels.js");
    EXPECT_EQ(printed.back(), '\n');
    Json back(printed.c_str());
    // The trees are compared, not the text, so the printed layout is free to differ; true makes
    // member names case-sensitive.
    EXPECT_TRUE(cJSON_Compare(back.root, json.root, true));
    // The folder does not exist, so the file cannot be opened, and the log line is what reports
    // it.
    PrintJsonToFile(json.root, job.workDir() + "missing/labels.js");
    EXPECT_TRUE(job.logHas("QP Info: cannot open debug file " + job.workDir() + "missing/labels.js"));
}

} // namespace
} // namespace qp::google
