// The transfer services without a peer: the answer buffer's ceiling, the
// trace's redaction and status, the JSON member lookup, the proxy setting
// and the machine's own proxy.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <string>
#include <vector>

#include "engine/job/switch_reader.h"
#include "engine/services/json_member.h"
#include "engine/services/proxy_setting.h"
#include "engine/services/response_buffer.h"
#include "engine/services/transfer_state.h"
#include "engine/services/transfer_trace.h"
#include "platform/registry_store.h"

namespace qp::engine {
namespace {

// Log double that keeps what the tested code writes, one entry per call and in call order, so a
// test can compare the whole vector and thereby catch missing, extra or reordered lines as well as
// wrong text.
class RecordingLog : public ServiceLog {
public:
    void line(std::string_view text) override { lines.emplace_back(text); }
    // Expands the format as a real log would before storing it. vsnprintf cuts at 4095 characters
    // and still terminates, which leaves room for the longest line expected here, a short prefix
    // plus 2048 characters.
    void formatV(const char *format, va_list args) override {
        char text[4096];
        std::vsnprintf(text, sizeof text, format, args);
        lines.emplace_back(text);
    }
    std::vector<std::string> lines;
};

// Six plus four bytes reach the ceiling of 10 exactly and are still accepted; the eleventh byte is
// refused, raises the overflow flag and leaves the ten stored bytes as they were.
TEST(ResponseBufferTest, RefusesWhatWouldPassTheCeilingAndKeepsWhatCame) {
    ResponseBuffer buffer(10);
    EXPECT_TRUE(buffer.append("abcdef", 6));
    EXPECT_TRUE(buffer.append("ghij", 4));
    EXPECT_FALSE(buffer.overflowed());
    EXPECT_FALSE(buffer.append("k", 1));
    EXPECT_TRUE(buffer.overflowed());
    EXPECT_EQ(buffer.text(), "abcdefghij");
    // Clearing drops the flag together with the text, so a buffer that overflowed once can be
    // filled again.
    buffer.clear();
    EXPECT_EQ(buffer.size(), 0u);
    EXPECT_FALSE(buffer.overflowed());
    // A buffer built without an argument has a ceiling of 64 MiB, 67108864 bytes.
    EXPECT_EQ(ResponseBuffer().ceiling(), 64u * 1024 * 1024);
}

// One text and what may be shown of it. The name becomes the test's suffix, so it must be unique
// in the table and made of letters and digits.
struct RedactionCase {
    const char *name;
    const char *text;
    const char *shown;
};

// GoogleTest finds this through the argument's namespace and prints the case name in failures;
// without it the struct would be dumped as raw bytes.
void PrintTo(const RedactionCase &c, std::ostream *os) { *os << c.name; }

class RedactionTest : public ::testing::TestWithParam<RedactionCase> {};

// The whole text is compared, so the cases check what must survive around a secret as strictly as
// what must vanish.
TEST_P(RedactionTest, ShowsNoSecret) { EXPECT_EQ(redactSecrets(GetParam().text), GetParam().shown); }

// A header's value is hidden to the end of its line, while a field's value ends at its delimiter,
// such as an ampersand, semicolon, space or quote. Names must match whole: code= is hidden but
// error_code= and codepage= stay, and refresh_token is kept where it is the value of grant_type.
// In JSON only strings are hidden, so "code": 401 stays, and the escaped quote in p\"w does not
// end the value. A PASS line is replaced entirely, with its indentation and line ending.
INSTANTIATE_TEST_SUITE_P(
    Texts, RedactionTest,
    ::testing::Values(
        RedactionCase{"Authorization", "Authorization: Bearer eyJhbGciOi.x.y", "Authorization: *****"},
        RedactionCase{"ProxyAuthorizationAnyCase", "proxy-authorization: Basic YWxpY2U6czNjcmV0",
                      "proxy-authorization: *****"},
        RedactionCase{"Cookie", "Cookie: sid=abc; theme=dark", "Cookie: *****"},
        RedactionCase{"SetCookie", "Set-Cookie: sid=abc; Path=/; Secure", "Set-Cookie: *****"},
        RedactionCase{"HeaderBlock", "POST /token HTTP/1.1\r\nHost: h\r\nAuthorization: Basic abc\r\nAccept: */*\r\n",
                      "POST /token HTTP/1.1\r\nHost: h\r\nAuthorization: *****\r\nAccept: */*\r\n"},
        RedactionCase{"FormFields",
                      "grant_type=refresh_token&client_id=app&refresh_token=r-123&client_secret=s-456&assertion=a.b",
                      "grant_type=refresh_token&client_id=app&refresh_token=*****&client_secret=*****&assertion=*****"},
        RedactionCase{"QueryCode", "GET /cb?code=4/0Ab-x&state=7 HTTP/1.1", "GET /cb?code=*****&state=7 HTTP/1.1"},
        RedactionCase{"UploadSessionToken", "https://x.example/_api/up?guid='7'&tempauth=eyJ0.a.b",
                      "https://x.example/_api/up?guid='7'&tempauth=*****"},
        RedactionCase{"ApiKeyInQuery", "GET /drive/v3/files?key=AIzaSy-1_2&q=x HTTP/1.1",
                      "GET /drive/v3/files?key=*****&q=x HTTP/1.1"},
        RedactionCase{"KeyNamesStay", R"(monkey=1&keys=2 {"key": "Inbox"})", R"(monkey=1&keys=2 {"key": "Inbox"})"},
        RedactionCase{"LongerNamesStay", "error_code=5&codepage=1252&passwords=2",
                      "error_code=5&codepage=1252&passwords=2"},
        RedactionCase{"JsonStrings", R"({"access_token": "ya29.a0", "expires_in": 3599, "Password":"p\"w"})",
                      R"({"access_token": "*****", "expires_in": 3599, "Password":"*****"})"},
        RedactionCase{"JsonNumbersStay", R"({"error": {"code": 401, "message": "bad"}})",
                      R"({"error": {"code": 401, "message": "bad"}})"},
        RedactionCase{"ProxySetting", "host=p;password=pw;user=ann", "host=p;password=*****;user=ann"},
        RedactionCase{"QuotedFormValue", "password=\"a b\"&x=1", "password=\"*****\"&x=1"},
        RedactionCase{"FormInsideJsonString", R"({"body":"password=abc","n":1})", R"({"body":"password=*****","n":1})"},
        RedactionCase{"FtpPass", "PASS hunter2", "<password redacted>"},
        RedactionCase{"FtpPassIndented", "x\n  PASS hunter2", "x\n<password redacted>"},
        RedactionCase{"FtpPassAnyCase", "pass hunter2\r\n", "<password redacted>"},
        RedactionCase{"PlainText", "Connected to 127.0.0.1 port 21", "Connected to 127.0.0.1 port 21"}),
    [](const auto &info) { return std::string(info.param.name); });

// Two independent duties of the callback are checked: picking the status out of incoming headers,
// which needs no debug switch, and writing the trace, which does.
TEST(TransferDebugCallbackTest, TakesTheStatusAlwaysAndLogsOnlyUnderCurlDebug) {
    TransferState state;
    RecordingLog log;
    state.trace = TransferTrace{&log, false};
    // A writable array, because the callback takes a plain char pointer like libcurl's own debug
    // callback. The length passed leaves out the terminator, since libcurl hands over counted
    // data.
    char status[] = "HTTP/1.1 404 Not Found\r\n";
    TransferDebugCallback(nullptr, CURLINFO_HEADER_IN, status, sizeof status - 1, &state);
    EXPECT_EQ(state.lastHttpStatus, 404);
    EXPECT_TRUE(log.lines.empty());

    // From here the same state also logs; the 404 taken above stays in it and must outlive the
    // next two calls.
    state.trace.curlDebug = true;
    char body[] = "client_secret=abc&x=1";
    TransferDebugCallback(nullptr, CURLINFO_DATA_OUT, body, sizeof body - 1, &state);
    char other[] = "HTTP/2 200";
    // This text looks like a status line but travels outwards, so 200 must not replace 404.
    TransferDebugCallback(nullptr, CURLINFO_HEADER_OUT, other, sizeof other - 1, &state);
    EXPECT_EQ(state.lastHttpStatus, 404) << "only incoming status lines count";
    // The infotype is libcurl's number for the kind of data: 4 for outgoing data, 2 for outgoing
    // headers. Data gets a second line with its size, headers do not. The size of 21 counts the
    // text before redaction; the redacted text shown is 23 characters long.
    EXPECT_EQ(log.lines,
              (std::vector<std::string>{"curl debug: infotype=4: client_secret=*****&x=1",
                                        "curl debug: infotype=4: size=21", "curl debug: infotype=2: HTTP/2 200"}));
}

// Both limits apply before the size is reported: 5000 characters give size=2048, and five bytes
// with a NUL in third place give size=2.
TEST(TransferDebugCallbackTest, CopiesAtMost2048CharactersAndStopsAtNul) {
    TransferState state;
    RecordingLog log;
    state.trace = TransferTrace{&log, true};
    std::string big(5000, 'x');
    TransferDebugCallback(nullptr, CURLINFO_TEXT, big.data(), big.size(), &state);
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[0], "curl debug: infotype=0: " + std::string(2048, 'x'));
    EXPECT_EQ(log.lines[1], "curl debug: infotype=0: size=2048");
    // Emptied so that the last comparison sees the second call's lines alone.
    log.lines.clear();
    // The escape ends after the zero because c is no octal digit, so the array holds a, b, NUL, c,
    // d. The length 5 is passed by hand to reach past the NUL.
    char withNul[] = "ab\0cd";
    TransferDebugCallback(nullptr, CURLINFO_DATA_IN, withNul, 5, &state);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"curl debug: infotype=3: ab", "curl debug: infotype=3: size=2"}));
}

// A maximum of 0 asks for the default limit, 256 characters. The expected value is a std::string
// because one case builds it at run time.
struct JsonMemberCase {
    const char *name;
    const char *member;
    std::size_t maximum;
    std::string expected;
};

void PrintTo(const JsonMemberCase &c, std::ostream *os) { *os << c.name; }

class JsonMemberTest : public ::testing::TestWithParam<JsonMemberCase> {};

TEST_P(JsonMemberTest, CopiesStringMembersOnly) {
    // The long member has 300 characters, more than the default limit, so both the given and the
    // default cut can be seen.
    std::string json = R"({"Access_Token":"abc","n":5,"nothing":null,"long":")" + std::string(300, 'y') + R"("})";
    cJSON *object = cJSON_Parse(json.c_str());
    ASSERT_NE(object, nullptr);
    // A non-fatal check, so that a mismatch still reaches the cJSON_Delete below; the parsed tree
    // belongs to the caller.
    EXPECT_EQ(CopyJsonMember(object, GetParam().member, GetParam().maximum), GetParam().expected);
    cJSON_Delete(object);
}

// The member name matches in any case: access_token finds Access_Token. A number, a null and a
// missing member all give the same empty string, so a caller can't tell them apart by the result.
INSTANTIATE_TEST_SUITE_P(Members, JsonMemberTest,
                         ::testing::Values(JsonMemberCase{"NameInAnyCase", "access_token", 0, "abc"},
                                           JsonMemberCase{"Number", "n", 0, ""},
                                           JsonMemberCase{"Null", "nothing", 0, ""},
                                           JsonMemberCase{"Missing", "refresh_token", 0, ""},
                                           JsonMemberCase{"CutAtMaximum", "long", 3, "yyy"},
                                           JsonMemberCase{"DefaultMaximum", "long", 0, std::string(256, 'y')}),
                         [](const auto &info) { return std::string(info.param.name); });

// A null object is accepted and reads like a missing member, so a failed parse can be passed
// straight on.
TEST(JsonMemberTest, NoObjectGivesEmpty) { EXPECT_EQ(CopyJsonMember(nullptr, "a", 0), ""); }

// Holds the setting before and after the call, the proxy read back from it and the exact log. For
// an empty stored setting the kind, address and user are not checked.
struct ProxyCase {
    const char *name;
    const char *setting;
    bool scrambled;
    const char *storedSetting;
    ProxyKind kind;
    const char *address;
    const char *user;
    std::vector<std::string> logLines;
};

void PrintTo(const ProxyCase &c, std::ostream *os) { *os << c.name; }

class ProxySettingTest : public ::testing::TestWithParam<ProxyCase> {};

TEST_P(ProxySettingTest, AppliesWhatTheTextSays) {
    const ProxyCase &c = GetParam();
    // A copy, because ApplyProxySetting takes the text by reference and may rewrite it:
    // proxy.example.org becomes host=proxy.example.org.
    std::string setting = c.setting;
    RecordingLog log;
    // The handle only receives options; no transfer is started, so the named proxies need not
    // exist.
    CURL *handle = curl_easy_init();
    ASSERT_NE(handle, nullptr);
    ApplyProxySetting(handle, setting, c.scrambled, log);
    curl_easy_cleanup(handle);
    EXPECT_EQ(setting, c.storedSetting);
    EXPECT_EQ(log.lines, c.logLines);
    if (setting.empty())
        return;
    // Parses the setting as the call left it, so a bare host is read here in its rewritten host=
    // form.
    ProxyChoice choice = readProxyChoice(setting);
    EXPECT_EQ(choice.kind, c.kind);
    EXPECT_EQ(choice.address, c.address);
    EXPECT_EQ(choice.user, c.user);
}

// Without a port the address gets 8080. Keys and protocol names match in any case, but only socks4
// and socks5 count, so socks4a falls back to HTTP. Log lines come in the order protocol, server,
// credentials. An empty user logs no credentials even when a password is given, a named user is
// logged with the password masked, and a scrambled setting leaves that line out although the user
// can still be read from it.
INSTANTIATE_TEST_SUITE_P(Settings, ProxySettingTest,
                         ::testing::Values(ProxyCase{"Empty", "", false, "", ProxyKind::Http, "", "", {}},
                                           ProxyCase{"BareHost",
                                                     "proxy.example.org",
                                                     false,
                                                     "host=proxy.example.org",
                                                     ProxyKind::Http,
                                                     "proxy.example.org:8080",
                                                     "",
                                                     {"Setting proxy server: proxy.example.org:8080"}},
                                           ProxyCase{"Socks5LowerCase",
                                                     "host=p;port=1080;protocol=socks5",
                                                     false,
                                                     "host=p;port=1080;protocol=socks5",
                                                     ProxyKind::Socks5,
                                                     "p:1080",
                                                     "",
                                                     {"Setting SOCKS5 protocol", "Setting proxy server: p:1080"}},
                                           ProxyCase{"Socks4KeysInAnyCase",
                                                     "HOST=p;Protocol=SOCKS4;PORT=1081",
                                                     false,
                                                     "HOST=p;Protocol=SOCKS4;PORT=1081",
                                                     ProxyKind::Socks4,
                                                     "p:1081",
                                                     "",
                                                     {"Setting SOCKS4 protocol", "Setting proxy server: p:1081"}},
                                           ProxyCase{"Socks4aIsHttp",
                                                     "host=p;protocol=socks4a",
                                                     false,
                                                     "host=p;protocol=socks4a",
                                                     ProxyKind::Http,
                                                     "p:8080",
                                                     "",
                                                     {"Setting proxy server: p:8080"}},
                                           ProxyCase{"EmptyUserSetsNoCredentials",
                                                     "host=p;port=3128;user=;password=pw",
                                                     false,
                                                     "host=p;port=3128;user=;password=pw",
                                                     ProxyKind::Http,
                                                     "p:3128",
                                                     "",
                                                     {"Setting proxy server: p:3128"}},
                                           ProxyCase{"UserShownWithoutPassword",
                                                     "host=p;port=3128;user=ann;password=pw-Secret",
                                                     false,
                                                     "host=p;port=3128;user=ann;password=pw-Secret",
                                                     ProxyKind::Http,
                                                     "p:3128",
                                                     "ann",
                                                     {"Setting proxy server: p:3128",
                                                      "Setting proxy user:password: ann:*****"}},
                                           ProxyCase{"ScrambledSettingShowsNoUser",
                                                     "host=p;user=ann;password=pw",
                                                     true,
                                                     "host=p;user=ann;password=pw",
                                                     ProxyKind::Http,
                                                     "p:8080",
                                                     "ann",
                                                     {"Setting proxy server: p:8080"}}),
                         [](const auto &info) { return std::string(info.param.name); });

// The key is passed with its equals sign and matches in any case. An absent field leaves the
// caller's value as it was, so a default can be set beforehand.
TEST(ProxySettingTest, FieldLookupRunsToTheNextSemicolonAndLeavesAbsentFieldsAlone) {
    std::string value = "kept";
    GetProxySettingField("host=a;port=99", "user=", value);
    EXPECT_EQ(value, "kept");
    GetProxySettingField("host=a;port=99", "PORT=", value);
    EXPECT_EQ(value, "99");
    // The field is found behind another one, and its 300 characters are cut to 255.
    GetProxySettingField("x;host=" + std::string(300, 'h'), "host=", value);
    EXPECT_EQ(value.size(), 255u);
}

struct SystemProxyCase {
    const char *name;
    int enable; // -1: no value
    const char *server;
    const char *expected;
};

void PrintTo(const SystemProxyCase &c, std::ostream *os) { *os << c.name; }

class SystemProxyTest : public ::testing::TestWithParam<SystemProxyCase> {};

// Checks the registry reading twice, first by a direct call and then through the job's switch
// handling; both must give the same setting.
TEST_P(SystemProxyTest, FillsTheSettingOnlyWhenEnabled) {
    const SystemProxyCase &c = GetParam();
    platform::MemoryRegistryStore store;
    // A negative number skips the write, so the value is truly absent rather than zero.
    if (c.enable >= 0) {
        ASSERT_TRUE(
            store.setValue(kInternetSettingsKey, "ProxyEnable", platform::RegistryValue::fromNumber(c.enable)).ok());
    }
    // Written in every case, also when the proxy is disabled, so that an empty result there can
    // only come from ProxyEnable.
    ASSERT_TRUE(store.setValue(kInternetSettingsKey, "ProxyServer", platform::RegistryValue::fromText(c.server)).ok());
    std::string setting;
    ReadSystemProxy(store, setting);
    EXPECT_EQ(setting, c.expected);

    // Job start reads it when /PROXY is given without a value.
    platform::setRegistry(&store);
    EngineSwitches switches;
    LogSettings logSettings;
    EngineGlobals globals;
    JobParameterList list;
    ProblemList problems;
    // The parameter list has to be built first, since readListSwitches takes the switches from it.
    buildJobParameterList(list, "/PROXY", kMaxTokenLength, problems, [](std::string_view) {});
    SwitchTargets targets{switches, logSettings, globals, list, problems};
    readListSwitches(targets);
    // The store is local to this test, so it is detached before it goes out of scope. The fatal
    // checks all stand before it is attached and so can't return with it still in place.
    platform::setRegistry(nullptr);
    EXPECT_EQ(globals.proxy, c.expected);
}

// The server text is split at the colon, proxy.corp:3128 giving host and port; without a port 8080
// is filled in. Disabled, no enable value and an enabled but empty server all leave the setting
// empty.
INSTANTIATE_TEST_SUITE_P(
    Registry, SystemProxyTest,
    ::testing::Values(SystemProxyCase{"EnabledWithPort", 1, "proxy.corp:3128", "host=proxy.corp;port=3128"},
                      SystemProxyCase{"EnabledWithoutPort", 1, "proxy.corp", "host=proxy.corp;port=8080"},
                      SystemProxyCase{"Disabled", 0, "proxy.corp:3128", ""},
                      SystemProxyCase{"NoEnableValue", -1, "proxy.corp:3128", ""},
                      SystemProxyCase{"EnabledButEmpty", 1, "", ""}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace qp::engine
