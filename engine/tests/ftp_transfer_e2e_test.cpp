// FTP and FTPS transfers against real FTP servers (pyftpdlib) on loopback:
// round trips with their progress texts, the results of the failures, and
// no password in the job log under /DEBUG and /CURLDEBUG.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/tests/engine_test_environment.h"
#include "qp/com_transfer.h"
#include "tests/servers/fake_https_server.h"
#include "tests/servers/ftp_peer.h"
#include "tests/servers/test_ca.h"

namespace qp::engine::test {
namespace {

using qp::test::FtpMode;
using qp::test::FtpPeer;

// This sits outside the fixture because the callback is a plain function with no argument that
// could carry the test object. It outlives each test, hence the clearing in SetUp.
std::vector<std::string> progressTexts;

// The text is copied into a string of its own, so the caller's buffer need not live on. Transfer
// progress is expected with no message record and with reason 0.
int recordProgress(MessageRecord *record, char *text, int reason, int *, int *, int *) {
    EXPECT_EQ(record, nullptr);
    EXPECT_EQ(reason, 0);
    progressTexts.emplace_back(text);
    return 0;
}

// The i / 251 term shifts the pattern so that it does not simply repeat every 256 bytes: byte 251
// is (1757 + 1) % 256 = 222. NUL, CR and LF all occur within the first 256 bytes, so a transfer
// that stops at a NUL or converts line ends would change the content.
std::string contentOfSize(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) % 256);
    return bytes;
}

class FtpTransferTest : public EngineTest {
protected:
    // The base setup comes first because the lines after it work on the job and its settings. HTML
    // is turned off so that the tests can search the log for plain text, and the texts of an
    // earlier test are dropped.
    void SetUp() override {
        EngineTest::SetUp();
        job().log.settings.html = false;
        job().folderFlow.statusCallback = recordProgress;
        progressTexts.clear();
        if (qp::test::testCa().ready())
            settings_.set("QP_CA_FILE", qp::test::testCa().caFile());
    }
};

struct RoundTripCase {
    const char *name;
    FtpMode mode;
    std::size_t size;
};

// GoogleTest finds this overload by argument lookup and prints the case name in its messages in
// place of the raw bytes of the struct.
void PrintTo(const RoundTripCase &c, std::ostream *os) { *os << c.name; }

class FtpRoundTripTest : public FtpTransferTest, public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(FtpRoundTripTest, UploadsAndDownloadsWholeWithProgressTexts) {
    const RoundTripCase &c = GetParam();
    FtpPeer server(c.mode);
    QP_REQUIRE_PEER(server);
    const int secure = c.mode == FtpMode::ImplicitTls ? 1 : 0;
    const std::string content = contentOfSize(c.size);
    qp::test::writeFile(dir_.file("up.bin"), content);

    ASSERT_EQ(com_UploadFTP(secure, 1, server.hostAndPort().c_str(), server.user().c_str(), server.password().c_str(),
                            dir_.file("up.bin").c_str(), "stored.bin"),
              0)
        << logText();
    // The comparison is inside EXPECT_TRUE so that a mismatch does not print two contents of up to
    // 50 MB.
    EXPECT_TRUE(qp::test::readFile(server.root() + "stored.bin") == content);
    // At least a start, one update and a finish are needed, even for an empty file. The assertion
    // also protects the size() - 2 index further down.
    ASSERT_GE(progressTexts.size(), 3u);
    EXPECT_EQ(progressTexts.front(), "ftp start");
    EXPECT_EQ(progressTexts.back(), "ftp finish");
    // The total is given in thousands of bytes, rounded down but at least 1: sizes 0 and 500 both
    // give "1", and 50000000 gives "50000".
    const std::string sizeText = std::to_string(std::max<std::size_t>(c.size / 1000, 1));
    // The loop skips the first and last texts. How many updates arrive depends on the transfer, so
    // only their common start is checked, not their number.
    for (std::size_t i = 1; i + 1 < progressTexts.size(); ++i)
        EXPECT_EQ(progressTexts[i].rfind("ftp update:" + sizeText + ":", 0), 0u) << progressTexts[i];
    // Unlike the total, the amount done is not raised to 1. The last update for 500 bytes is
    // therefore "ftp update:1:0", and for 50 MB it is "ftp update:50000:50000".
    EXPECT_EQ(progressTexts[progressTexts.size() - 2], "ftp update:" + sizeText + ":" + std::to_string(c.size / 1000));

    // The download reports start and finish while the last upload asked for
    // progress texts.
    progressTexts.clear();
    ASSERT_EQ(com_DownloadFTP(secure, server.hostAndPort().c_str(), server.user().c_str(), server.password().c_str(),
                              dir_.file("down.bin").c_str(), "stored.bin"),
              0)
        << logText();
    EXPECT_TRUE(qp::test::readFile(dir_.file("down.bin")) == content);
    EXPECT_EQ(progressTexts, (std::vector<std::string>{"ftp start", "ftp finish"}));
}

// The last argument turns the case names into test names, so each must be unique and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Sizes, FtpRoundTripTest,
                         ::testing::Values(RoundTripCase{"PlainEmpty", FtpMode::Plain, 0},
                                           RoundTripCase{"Plain500Bytes", FtpMode::Plain, 500},
                                           RoundTripCase{"Plain50MB", FtpMode::Plain, 50000000},
                                           RoundTripCase{"TlsEmpty", FtpMode::ImplicitTls, 0},
                                           RoundTripCase{"Tls500Bytes", FtpMode::ImplicitTls, 500},
                                           RoundTripCase{"Tls50MB", FtpMode::ImplicitTls, 50000000}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(FtpTransferTest, UploadOf500BytesReportsOneThousandAndNone) {
    FtpPeer server(FtpMode::Plain);
    QP_REQUIRE_PEER(server);
    qp::test::writeFile(dir_.file("small"), std::string(500, 'a'));
    ASSERT_EQ(com_UploadFTP(0, 1, server.hostAndPort().c_str(), server.user().c_str(), server.password().c_str(),
                            dir_.file("small").c_str(), "small"),
              0);
    ASSERT_GE(progressTexts.size(), 2u);
    EXPECT_EQ(progressTexts[1], "ftp update:1:0");

    // Progress mode 0: no texts, and none for the download after it.
    progressTexts.clear();
    // The mode is the second argument and stays in force after the call: the download has no such
    // parameter and follows the last upload.
    ASSERT_EQ(com_UploadFTP(0, 0, server.hostAndPort().c_str(), server.user().c_str(), server.password().c_str(),
                            dir_.file("small").c_str(), "small2"),
              0);
    ASSERT_EQ(com_DownloadFTP(0, server.hostAndPort().c_str(), server.user().c_str(), server.password().c_str(),
                              dir_.file("back").c_str(), "small2"),
              0);
    EXPECT_TRUE(progressTexts.empty());
}

// What a failed download leaves at the local path. The output file is created even when login,
// host lookup or certificate check fails, so an empty file is the usual outcome; Absent is for a
// path that could not be created.
enum class LocalFile { Absent, Empty };

// One failing download. The two empty-string defaults let a case name only the part that differs
// from a working transfer, so the result can be traced to that part.
struct DownloadFailureCase {
    const char *name;
    FtpMode mode;
    bool otherHostCertificate;
    // False clears the QP_CA_FILE setting made in SetUp, so the server's certificate cannot be
    // checked against the test CA.
    bool caFile;
    const char *host;     // "" for the server's
    const char *password; // "" for the right one
    const char *remote;
    const char *local;
    // The expected codes: 2 for the local file, 3 for a refused login, 4 for an unknown host, 5
    // for a missing remote file and 6 for the certificate failures.
    int result;
    LocalFile localFile;
    const char *logPiece; // "" for none
};

void PrintTo(const DownloadFailureCase &c, std::ostream *os) { *os << c.name; }

class FtpDownloadFailureTest : public FtpTransferTest, public ::testing::WithParamInterface<DownloadFailureCase> {};

TEST_P(FtpDownloadFailureTest, ResultSaysWhatFailed) {
    const DownloadFailureCase &c = GetParam();
    if (!c.caFile) {
        settings_.set("QP_CA_FILE", "");
    }
    FtpPeer server(c.mode, c.otherHostCertificate);
    QP_REQUIRE_PEER(server);
    // The remote file exists in every case, so only the case that asks for absent.bin can fail for
    // want of it.
    qp::test::writeFile(server.root() + "present.bin", "data");
    const std::string host = *c.host ? c.host : server.hostAndPort();
    const std::string password = *c.password ? c.password : server.password();
    const std::string local = dir_.file(c.local);
    EXPECT_EQ(com_DownloadFTP(c.mode == FtpMode::ImplicitTls ? 1 : 0, host.c_str(), server.user().c_str(),
                              password.c_str(), local.c_str(), c.remote),
              c.result)
        << logText();
    if (c.localFile == LocalFile::Absent) {
        EXPECT_FALSE(std::filesystem::exists(local));
    } else {
        // An assertion is used here because file_size throws when the file does not exist.
        ASSERT_TRUE(std::filesystem::exists(local));
        EXPECT_EQ(std::filesystem::file_size(local), 0u);
    }
    if (*c.logPiece) {
        EXPECT_NE(logText().find(c.logPiece), std::string::npos) << logText();
    }
}

// The .invalid domain is reserved and never resolves, so that case needs no outside network. Code
// 60 in the log is libcurl's failed certificate verification, reached once without a CA file and
// once with a certificate for another host. A server that insists on TLS refuses the plain login,
// which gives the same result 3 as a wrong password.
INSTANTIATE_TEST_SUITE_P(
    Results, FtpDownloadFailureTest,
    ::testing::Values(
        DownloadFailureCase{"LoginDenied", FtpMode::Plain, false, true, "", "wrong", "present.bin", "out.bin", 3,
                            LocalFile::Empty, ""},
        DownloadFailureCase{"UnknownHost", FtpMode::Plain, false, true, "no-such-host.invalid", "", "present.bin",
                            "out.bin", 4, LocalFile::Empty, ""},
        DownloadFailureCase{"MissingRemoteFile", FtpMode::Plain, false, true, "", "", "absent.bin", "out.bin", 5,
                            LocalFile::Empty, ""},
        DownloadFailureCase{"LocalFileNotCreatable", FtpMode::Plain, false, true, "", "", "present.bin",
                            "missing/out.bin", 2, LocalFile::Absent, "QP Warning: cannot open output file "},
        DownloadFailureCase{"PlainLoginToServerThatWantsTls", FtpMode::ExplicitTls, false, true, "", "", "present.bin",
                            "out.bin", 3, LocalFile::Empty, ""},
        DownloadFailureCase{"FtpsWithoutCaFile", FtpMode::ImplicitTls, false, false, "", "", "present.bin", "out.bin",
                            6, LocalFile::Empty, "QP Warning: ftp download error return: 60"},
        DownloadFailureCase{"FtpsOtherHostCertificate", FtpMode::ImplicitTls, true, true, "", "", "present.bin",
                            "out.bin", 6, LocalFile::Empty, "QP Warning: ftp download error return: 60"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(FtpTransferTest, UploadFailures) {
    FtpPeer server(FtpMode::Plain);
    QP_REQUIRE_PEER(server);
    // The local file was never written, so the upload ends with 1. A download whose local file
    // cannot be opened gives 2 instead.
    EXPECT_EQ(com_UploadFTP(0, 0, server.hostAndPort().c_str(), server.user().c_str(), server.password().c_str(),
                            dir_.file("none").c_str(), "x"),
              1);
    qp::test::writeFile(dir_.file("some"), "abc");
    // The file now exists and only the password is wrong. Result 3 matches the download's code for
    // a refused login, and the 67 in the warning is libcurl's own code for it.
    EXPECT_EQ(com_UploadFTP(0, 0, server.hostAndPort().c_str(), server.user().c_str(), "wrong",
                            dir_.file("some").c_str(), "x"),
              3);
    std::string text = logText();
    EXPECT_NE(text.find("QP Warning: Unable to open local file " + dir_.file("none")), std::string::npos);
    EXPECT_NE(text.find("QP Warning: ftp upload error return: 67. Possibly the ftp server is down. Please try again "
                        "using switch /CURLDEBUG."),
              std::string::npos)
        << text;
    // Both uploads were aimed at the name x, so this one check covers them both.
    EXPECT_FALSE(std::filesystem::exists(server.root() + "x"));
}

TEST_F(FtpTransferTest, TracedTransfersLogNoPassword) {
    FtpPeer server(FtpMode::ImplicitTls);
    QP_REQUIRE_PEER(server);
    // Both switches must be set before the transfers, since the two kinds of trace are where a
    // password could reach the log: the engine's own debug lines and libcurl's protocol trace.
    job().switches.debug = true;
    job().switches.curlDebug = true;
    qp::test::writeFile(dir_.file("up"), "abc");
    ASSERT_EQ(com_UploadFTP(1, 0, server.hostAndPort().c_str(), server.user().c_str(), server.password().c_str(),
                            dir_.file("up").c_str(), "up"),
              0);
    ASSERT_EQ(com_DownloadFTP(1, server.hostAndPort().c_str(), server.user().c_str(), server.password().c_str(),
                              dir_.file("down").c_str(), "up"),
              0);
    std::string text = logText();
    EXPECT_NE(
        text.find("debug: FTP Upload: URL=" + server.hostAndPort() + ", user=tester, password=*****, local_file="),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("debug: FTP Download: URL=" + server.hostAndPort() + ", user=tester, password=*****"),
              std::string::npos);
    EXPECT_NE(text.find("debug: full url=ftps://" + server.hostAndPort() + "/up"), std::string::npos);
    // Infotype 2 is libcurl's outgoing header data, which for FTP holds the commands sent, the
    // PASS command among them. The line stays in the trace with its content replaced.
    EXPECT_NE(text.find("curl debug: infotype=2: <password redacted>"), std::string::npos);
    // This searches the complete log of both transfers, so it also catches a password in a line
    // that the checks above do not name.
    EXPECT_EQ(text.find(server.password()), std::string::npos) << text;
}

} // namespace
} // namespace qp::engine::test
