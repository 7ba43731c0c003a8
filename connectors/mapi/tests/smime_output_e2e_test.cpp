// The S/MIME output against OpenSSL's command line and Python's email
// package: a key and certificate made here (PEM, and PKCS#12 in the legacy
// RC2 form and in OpenSSL 3's default form) encipher items that `openssl
// cms -decrypt` gives back byte for byte; an item written through the
// MIME writer settings and the attachment list becomes one "smime.p7m"
// whose clear form the email package reads as the item; the failures of
// every step as a table, with no clear text left behind and the password
// in no log line; and the signed-message wrapper.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "connectors/mapi/attach_list.h"
#include "connectors/mapi/mime_form.h"
#include "connectors/mapi/smime_output.h"
#include "connectors/mapi/switches.h"
#include "connectors/mapi/tests/exh_session_run.h"
#include "connectors/mapi/tests/record_parts.h"
#include "connectors/mapi/tests/stored_attachments.h"
#include "toolkit/tests/email_oracle.h"

namespace qp::exh::test {
namespace {

// Enciphers and signs messages, then lets independent programs read the result, so an error shared
// by writer and reader cannot hide. The key, the certificate and their damaged variants are made
// once and shared by the tests. Most tests put a clear MIME file into the job's work folder, read
// the switches, have the connector encipher the file, and compare the deciphered text with the
// input. They also check what stays behind: neither the clear file nor the intermediate one may
// remain, after a failure either.
constexpr const char *kPassword = "Tr0ub4dor&3-p12";

// Runs the command-line tool with the password in an environment variable; callers refer to it as
// env:QP_TEST_P12, which keeps it out of the arguments.
qp::test::CommandResult openssl(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "openssl");
    return qp::test::runCommand(arguments, "", {{"QP_TEST_P12", kPassword}});
}

// A recipient key and certificate made once for the test program, in the
// forms /SMIME takes.
struct TestCertificates {
    // The order matters: the key and certificate come first, the combined PEM and the PKCS#12
    // files are built from them, and the damaged PKCS#12 is cut from a finished export. The path
    // members are initialized before this body runs, so they can be used from the first line.
    TestCertificates() {
        // -x509 makes the certificate self-signed, and -nodes leaves the key unencrypted, so the
        // PEM form needs no password.
        auto made = openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", certificate,
                             "-subj", "/CN=S-MIME Test Recipient", "-days", "36500"});
        EXPECT_EQ(made.exitCode, 0) << made.errors;
        qp::test::writeFile(pem, qp::test::readFile(certificate) + qp::test::readFile(key));
        // Holds the certificate alone. The upper-case extension is deliberate input: the test that
        // uses this file expects the same warning as for the damaged PEM.
        qp::test::writeFile(keyless, qp::test::readFile(certificate));
        for (const auto &[path, legacy] : {std::pair{legacyP12, true}, std::pair{defaultP12, false}}) {
            std::vector<std::string> arguments{"pkcs12",   "-export",         "-in",  certificate, "-inkey", key,
                                               "-passout", "env:QP_TEST_P12", "-out", path};
            if (legacy)
                arguments.push_back("-legacy");
            auto exported = openssl(arguments);
            EXPECT_EQ(exported.exitCode, 0) << exported.errors;
        }
        // Half of a valid file begins correctly and then breaks off, which fails at reading and
        // not at the password.
        std::string damaged = qp::test::readFile(defaultP12);
        damaged.resize(damaged.size() / 2);
        qp::test::writeFile(damagedP12, damaged);
        qp::test::writeFile(damagedPem, "-----BEGIN CERTIFICATE-----\nnot base64 at all\n-----END CERTIFICATE-----\n");
    }
    // Has to stay the first member: members are initialized in the order of declaration, and the
    // paths below are built from it.
    qp::test::TempDir dir;
    std::string key = dir.file("key.pem"), certificate = dir.file("cert.pem"), pem = dir.file("both.pem"),
                keyless = dir.file("keyless.PEM"), legacyP12 = dir.file("legacy.p12"),
                defaultP12 = dir.file("default.pfx"), damagedP12 = dir.file("damaged.p12"),
                damagedPem = dir.file("damaged.pem");
};

// The local static is built on the first call and shared by later ones, so the RSA key is
// generated once. The reference stays valid until the program ends, when the folder member is
// destroyed too.
const TestCertificates &certificates() {
    static TestCertificates made;
    return made;
}

// The clear form of DER enveloped data, as `openssl cms -decrypt` gives it.
std::string decipher(const std::string &derPath) {
    const TestCertificates &c = certificates();
    // The clear text stays beside the input under this name; the attachment test passes the same
    // file to the email reader afterwards.
    const std::string out = derPath + ".clear";
    auto run = openssl(
        {"cms", "-decrypt", "-inform", "DER", "-in", derPath, "-inkey", c.key, "-recip", c.certificate, "-out", out});
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    // The marker equals no expected text, so a failed decryption also fails the caller's
    // comparison.
    return run.exitCode == 0 ? qp::test::readFile(out) : std::string("(not deciphered)");
}

// The name is appended without a separator, so workDir has to end in a slash.
bool workFileExists(const std::string &workDir, const char *name) { return std::filesystem::exists(workDir + name); }

// The item number appears in the subject and in every body line, so an item enciphered from the
// wrong file is noticed. CR LF line ends and the two-byte UTF-8 letter would show a conversion of
// line ends or character set.
std::string clearMime(int n) {
    std::string text = "From: Ann <ann@example.com>\r\nTo: bob@example.com\r\nSubject: item " + std::to_string(n) +
                       "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=\"utf-8\"\r\n\r\n";
    for (int i = 0; i < 200; ++i)
        text += "line " + std::to_string(i) + " of item " + std::to_string(n) + " \xC3\xA4\r\n";
    return text;
}

// Compares whole lines, so a line that merely contains the text is not counted.
int countLines(const std::vector<std::string> &lines, const std::string &line) {
    int n = 0;
    for (const std::string &l : lines)
        n += l == line ? 1 : 0;
    return n;
}

// Builds the value of /SMIME: the path alone, or the path and the password joined by "|".
std::string smimeValue(const std::string &path, bool withPassword) {
    return withPassword ? path + "|" + kPassword : path;
}

TEST(QpexhSmimeOutput, EachCertificateFormEnciphersAndLoadsOnce) {
    const TestCertificates &c = certificates();
    // The legacy file really needs the legacy provider.
    EXPECT_NE(openssl({"pkcs12", "-in", c.legacyP12, "-noout", "-passin", "env:QP_TEST_P12"}).exitCode, 0);
    struct Case {
        const char *name;
        std::string value;
    };
    const Case cases[] = {
        {"Pem", smimeValue(c.pem, false)},
        {"LegacyPkcs12", smimeValue(c.legacyP12, true)},
        {"DefaultPkcs12", smimeValue(c.defaultP12, true)},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        qp::test::EngineJob job("/DEBUG^/SMIME^" + k.value);
        ExhState state(qp::test::binDir());
        // EncryptMimeFile takes the certificate from the state, so the switches have to be read
        // before the first item.
        ReadSwitches(state);
        ASSERT_EQ(state.switches.smime, k.value);
        const std::string workDir = job.workDir();
        // Both items use the same state, which is what lets the log check below show that the key
        // file was opened for the first item only.
        for (int item = 1; item <= 2; ++item) {
            // Written anew for each item, because enciphering removes the clear file.
            qp::test::writeFile(workDir + kMimeFileName, clearMime(item));
            const std::string output = workDir + "out" + std::to_string(item) + ".p7m";
            Status status = EncryptMimeFile(state, output, workDir);
            ASSERT_TRUE(status.ok()) << status.message();
            EXPECT_EQ(decipher(output), clearMime(item));
            EXPECT_FALSE(workFileExists(workDir, kMimeFileName));
            EXPECT_FALSE(workFileExists(workDir, kEncipheredFileName));
            // Deciphering proves the content; this listing proves the container type and the
            // triple DES cipher, which a successful decryption alone would not reveal.
            auto printed = openssl({"cms", "-cmsout", "-print", "-inform", "DER", "-in", output});
            EXPECT_NE(printed.output.find("contentType: pkcs7-envelopedData"), std::string::npos) << printed.output;
            EXPECT_NE(printed.output.find("algorithm: des-ede3-cbc"), std::string::npos) << printed.output;
        }
        const auto lines = job.logLines();
        EXPECT_EQ(countLines(lines, "Successfully opened SSL key file"), 1);
        // /DEBUG is on here, and the switch value with the password is part of the job's own
        // parameters.
        for (const std::string &line : lines)
            EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
    }
}

TEST(QpexhSmimeOutput, FailuresAsATable) {
    const TestCertificates &c = certificates();
    qp::test::TempDir elsewhere;
    struct Case {
        const char *name;
        std::string value;
        // The damaged PEM gives one warning and the other rows give two, the second being the
        // general one about initialization. A missing password is reported just like a wrong one.
        std::vector<std::string> warnings; // of each item, in order
    };
    const std::string initialize = "QP Warning: unable to initialize encryption";
    const Case cases[] = {
        {"MissingPem",
         smimeValue(elsewhere.file("none.pem"), false),
         {"QP Warning: unable to open certificate file", initialize}},
        {"MissingPkcs12",
         smimeValue(elsewhere.file("none.p12"), true),
         {"QP Warning: unable to open certificate", initialize}},
        {"DamagedPkcs12", smimeValue(c.damagedP12, true), {"QP Warning: unable to read certificate", initialize}},
        {"WrongPasswordDefault", c.defaultP12 + "|wrong", {"QP Warning: unable to parse certificate", initialize}},
        {"WrongPasswordLegacy", c.legacyP12 + "|wrong", {"QP Warning: unable to parse certificate", initialize}},
        {"NoPassword", c.defaultP12, {"QP Warning: unable to parse certificate", initialize}},
        {"DamagedPem", smimeValue(c.damagedPem, false), {"QP Warning: unable to get rkey or rcert"}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        qp::test::EngineJob job("/DEBUG^/SMIME^" + k.value);
        ExhState state(qp::test::binDir());
        ReadSwitches(state);
        const std::string workDir = job.workDir();
        // A failed load is not remembered as final: the second item tries again and repeats the
        // same warnings.
        for (int item = 1; item <= 2; ++item) {
            qp::test::writeFile(workDir + kMimeFileName, clearMime(item));
            const std::string output = workDir + "out" + std::to_string(item) + ".p7m";
            EXPECT_FALSE(EncryptMimeFile(state, output, workDir).ok());
            EXPECT_FALSE(std::filesystem::exists(output));
            // The clear text must go even though nothing was enciphered.
            EXPECT_FALSE(workFileExists(workDir, kMimeFileName));
            EXPECT_FALSE(workFileExists(workDir, kEncipheredFileName));
        }
        std::vector<std::string> warnings;
        for (const std::string &line : job.logLines()) {
            if (line.rfind("QP Warning:", 0) == 0)
                warnings.push_back(line);
            EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
            EXPECT_EQ(line.find("|wrong"), std::string::npos) << line;
        }
        std::vector<std::string> expected = k.warnings;
        // The list is appended a second time for the second item, so one warning per item becomes
        // two lines and two become four.
        expected.insert(expected.end(), k.warnings.begin(), k.warnings.end());
        EXPECT_EQ(warnings, expected);
        EXPECT_FALSE(job.logHas("Successfully opened SSL key file"));
    }
}

// Enciphering needs only the certificate's public key. The missing private key therefore costs the
// first item, while the second one, made with the same state, succeeds and can be deciphered with
// the test's own key file.
TEST(QpexhSmimeOutput, PemWithoutKeyFailsTheFirstItemOnly) {
    const TestCertificates &c = certificates();
    qp::test::EngineJob job("/SMIME^" + c.keyless);
    ExhState state(qp::test::binDir());
    ReadSwitches(state);
    const std::string workDir = job.workDir();
    qp::test::writeFile(workDir + kMimeFileName, clearMime(1));
    EXPECT_FALSE(EncryptMimeFile(state, workDir + "first.p7m", workDir).ok());
    EXPECT_TRUE(job.logHas("QP Warning: unable to get rkey or rcert"));
    EXPECT_FALSE(workFileExists(workDir, kMimeFileName));
    qp::test::writeFile(workDir + kMimeFileName, clearMime(2));
    ASSERT_TRUE(EncryptMimeFile(state, workDir + "second.p7m", workDir).ok());
    EXPECT_EQ(decipher(workDir + "second.p7m"), clearMime(2));
}

// The certificate is valid and no clear file is written, so the failure can come only from the
// missing input.
TEST(QpexhSmimeOutput, NoMimeFileFailsTheItem) {
    const TestCertificates &c = certificates();
    qp::test::EngineJob job("/SMIME^" + c.pem);
    ExhState state(qp::test::binDir());
    ReadSwitches(state);
    EXPECT_FALSE(EncryptMimeFile(state, job.workDir() + "out.p7m", job.workDir()).ok());
    EXPECT_TRUE(job.logHas("QP Warning: unable to open unencrypted mime file"));
    EXPECT_FALSE(std::filesystem::exists(job.workDir() + "out.p7m"));
}

// The base64 lines of every base64 part of a MIME text: their lengths.
std::vector<std::vector<std::size_t>> base64Blocks(const std::string &mime) {
    std::vector<std::vector<std::size_t>> blocks;
    // Two flags follow the text: the base64 header sets inHeaders, the next empty line turns that
    // into inBody, and an empty line or a line starting with "--" ends the body. The hyphen is not
    // in the base64 alphabet, so a boundary cannot be mistaken for data.
    bool inHeaders = false, inBody = false;
    std::size_t at = 0;
    while (at < mime.size()) {
        std::size_t end = mime.find("\r\n", at);
        if (end == std::string::npos)
            end = mime.size();
        const std::string line = mime.substr(at, end - at);
        // For a last line without CR LF this lands beyond the end of the text and stops the loop.
        at = end + 2;
        if (inBody) {
            if (line.empty() || line.rfind("--", 0) == 0)
                inBody = false;
            else
                blocks.back().push_back(line.size());
        } else if (equalsNoCase(line, "Content-Transfer-Encoding: base64")) {
            inHeaders = true;
        } else if (inHeaders && line.empty()) {
            inHeaders = false;
            inBody = true;
            // Added before any data line is seen, so a part without data leaves an empty block,
            // which the caller rejects.
            blocks.emplace_back();
        }
    }
    return blocks;
}

TEST(QpexhSmimeOutput, AnItemBecomesOneEncipheredAttachment) {
    const TestCertificates &c = certificates();
    // The loop fills up to 100 bytes with values such as 7, 60 and 113, including ones that are
    // not text. In base64 that makes 136 characters, one full line of 72 and one of 64, so the
    // check of line lengths has a full line to look at.
    std::string pdf = "%PDF-1.4\n";
    for (int i = 0; pdf.size() < 100; ++i)
        pdf += static_cast<char>((i * 53 + 7) & 0xFF);
    const std::string notes = "first note\r\nsecond note\r\n";
    const std::string textBody = "the text body that stays out\r\n";
    const std::string htmlBody = "<html><body><p>the HTML body</p></body></html>\r\n";
    for (const std::string &value :
         {smimeValue(c.pem, false), smimeValue(c.legacyP12, true), smimeValue(c.defaultP12, true)}) {
        SCOPED_TRACE(value);
        MapiWorld world;
        const std::string storePath =
            world.store("w.mst", R"({"folders": [{"path": "Inbox", "messages": [{"props": {"0x0037001F": "t"}}]}]})");
        ConnectorRun run("/SMIME^" + value);
        ReadSwitches(run.state);
        StoreMessages store(run.state, storePath);
        auto message = store.message(0);
        const std::string workDir = run.job.workDir();
        ItemRecord item(workDir, 65001);
        MessageRecord &r = *item.record;
        (void)record::setText(r.Fields.SenderName, "Ann Sender");
        (void)record::setText(r.Fields.SenderAddress, "ann@example.com");
        (void)record::setText(r.Fields.Subject, "Quarterly report \xE2\x82\xAC");
        for (const auto &[type, address] : {std::pair{RecipTo, "bob@example.com"}, std::pair{RecipTo, "cy@example.org"},
                                            std::pair{RecipCc, "di@example.net"}}) {
            // The new slot sits at the index that equals the current count. The count goes up only
            // after the slot is filled; raising it earlier would make the next line index past the
            // new slot.
            ASSERT_EQ(com_AllocRecip(&r), 1);
            RecipientRecord &recipient = *r.Recipients[r.Fields.RecipientCount];
            recipient.Type = type;
            (void)record::setText(recipient.Address, address);
            r.Fields.RecipientCount = r.Fields.RecipientCount + 1;
        }
        // Five parts go in, but just the HTML body and the two named attachments may come out: the
        // plain text gives way to the HTML, and the raw copy is left out.
        addPart(item, "Message Text", PartText, textBody);
        addPart(item, "HTML Part", PartHtml, htmlBody);
        addPart(item, "report.pdf", PartAttachment, pdf);
        addPart(item, "notes.txt", PartAttachment, notes);
        addPart(item, "RAWRFC.dat", PartAttachment, "Subject: the raw copy\r\n\r\nraw body\r\n");
        ASSERT_TRUE(writeMimeForm(run.state, r, workDir, "").ok());
        // Read now, because Parse_AttachList enciphers this file and removes it.
        const std::string mime = qp::test::readFile(workDir + kMimeFileName);

        const std::string body = "The body of this message is encrypted";
        Result<AttachList> list = Parse_AttachList(run.state, r, message.get(), workDir, body, "", 65001);
        ASSERT_TRUE(list.ok()) << list.message() << run.logText();
        EXPECT_EQ(list->hidden, 0);
        EXPECT_EQ(list->rtfPath, "");
        EXPECT_FALSE(workFileExists(workDir, kMimeFileName));
        EXPECT_FALSE(workFileExists(workDir, kEncipheredFileName));

        const auto stored = storedAttachments(run.state, message.get());
        // The separate parts must not be attached beside the enciphered one, or their clear
        // content would be stored with it.
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(stored[0].name, "smime.p7m");
        EXPECT_EQ(stored[0].longName, "smime.p7m");
        EXPECT_EQ(stored[0].mimeTag, "application/x-pkcs7-mime");
        EXPECT_EQ(stored[0].mimeSequence, 0);
        EXPECT_EQ(stored[0].method, 1);
        // The position is the length of the replacement body, 37 characters, so the attachment
        // stands right after its last one.
        EXPECT_EQ(stored[0].position, static_cast<long>(body.size()));
        const std::string der = workDir + "stored.p7m";
        qp::test::writeFile(der, stored[0].bytes);
        const std::string clear = decipher(der);
        EXPECT_EQ(clear, mime);

        // The clear form as a mail program reads it.
        auto read = toolkit::test::runOracle("message", {der + ".clear"});
        ASSERT_EQ(read.size(), 1u);
        const toolkit::test::OracleMessage &m = read.begin()->second;
        EXPECT_EQ(m.subject, "Quarterly report \xE2\x82\xAC");
        EXPECT_EQ(m.fromAddress, "ann@example.com");
        EXPECT_EQ(m.to, (std::vector<std::string>{"bob@example.com", "cy@example.org"}));
        EXPECT_EQ(m.cc, (std::vector<std::string>{"di@example.net"}));
        std::vector<std::string> leaves;
        for (const toolkit::test::OracleLeaf &leaf : m.leaves) {
            // Unnamed parts are listed as "-", so the comparison below covers number, order, names
            // and types together.
            leaves.push_back(leaf.name.value_or("-") + " " + leaf.type);
            if (leaf.name == "report.pdf") {
                EXPECT_EQ(leaf.bytes, pdf);
            } else if (leaf.name == "notes.txt") {
                EXPECT_EQ(leaf.bytes, notes);
            } else if (leaf.type == "text/html") {
                EXPECT_NE(leaf.text.value_or("").find("the HTML body"), std::string::npos);
            }
        }
        // Only the HTML alternative; the raw copy is no part and was not copied.
        EXPECT_EQ(leaves,
                  (std::vector<std::string>{"- text/html", "report.pdf application/pdf", "notes.txt text/plain"}));
        EXPECT_EQ(mime.find("the text body that stays out"), std::string::npos);
        EXPECT_EQ(mime.find("the raw copy"), std::string::npos);
        // Base64 in lines of 72 characters, each ending in CR LF.
        const auto blocks = base64Blocks(mime);
        ASSERT_FALSE(blocks.empty());
        for (const auto &block : blocks) {
            ASSERT_FALSE(block.empty());
            // Writing i + 1 < size() leaves out the last line, which may be shorter, without
            // subtracting from an unsigned size.
            for (std::size_t i = 0; i + 1 < block.size(); ++i)
                EXPECT_EQ(block[i], 72u);
            EXPECT_LE(block.back(), 72u);
        }
        for (std::size_t i = 0; i < mime.size(); ++i) {
            if (mime[i] == '\n') {
                // The test for i > 0 comes first, so a line feed at the very start fails without
                // reading before the text.
                ASSERT_TRUE(i > 0 && mime[i - 1] == '\r') << "a bare LF at " << i;
            }
        }
    }
}

TEST(QpexhSmimeOutput, ASignatureIsWrappedAsASignedMessage) {
    const TestCertificates &c = certificates();
    qp::test::TempDir dir;
    qp::test::writeFile(dir.file("data.txt"), "what was signed\r\n");
    // -binary keeps the input from being converted to canonical text before signing. No -nodetach
    // is given, so the file holds the signature without the signed text.
    auto signedRun = openssl({"cms", "-sign", "-binary", "-in", dir.file("data.txt"), "-signer", c.certificate,
                              "-inkey", c.key, "-outform", "DER", "-out", dir.file("sig.p7s")});
    ASSERT_EQ(signedRun.exitCode, 0) << signedRun.errors;
    const std::string signature = qp::test::readFile(dir.file("sig.p7s"));
    // More than 500 bytes give at least 668 base64 characters, which is eight full lines of 76 and
    // a rest, so the check of line lengths below has enough to work on.
    ASSERT_GT(signature.size(), 500u);

    qp::test::EngineJob job;
    const std::string path = dir.file("PRT00103.TMP");
    qp::test::writeFile(path, signature);
    // The wrapper replaces the signature file under the same path; the original bytes were kept in
    // a string for the comparison further down.
    ASSERT_TRUE(WrapSignedMessage(path, job.workDir(), "Signed body text").ok());
    EXPECT_FALSE(workFileExists(job.workDir(), kSignedWrapperFileName));
    const std::string wrapped = qp::test::readFile(path);
    // The wrapped message uses bare LF, in contrast to the enciphered form, where a bare LF is an
    // error.
    EXPECT_EQ(wrapped.find('\r'), std::string::npos);
    EXPECT_EQ(wrapped.rfind("MIME-Version: 1.0\nX-MimeOLE: Produced By Microsoft MimeOLE V6.00.2800.1165\n", 0), 0u);

    auto read = toolkit::test::runOracle("message", {path});
    ASSERT_EQ(read.size(), 1u);
    const toolkit::test::OracleMessage &m = read.begin()->second;
    EXPECT_TRUE(m.defects.empty());
    EXPECT_NE(m.field("Content-Type").value_or("").find("multipart/signed"), std::string::npos);
    ASSERT_EQ(m.leaves.size(), 2u);
    EXPECT_EQ(m.leaves[0].type, "text/plain");
    EXPECT_EQ(m.leaves[0].text, "Signed body text");
    EXPECT_EQ(m.leaves[1].type, "application/x-pkcs7-signature");
    EXPECT_EQ(m.leaves[1].name, "smime.p7s");
    EXPECT_EQ(m.leaves[1].bytes, signature);

    // The signature's lines: 76 characters, the last one shorter.
    const std::size_t start = wrapped.find("S/MIME Cryptographic Signature\n\n") + 32;
    // The 32 added to the start is the length of the searched text, 30 characters and two line
    // feeds, so it points at the first base64 character. The end is the line feed before the
    // closing boundary, which keeps the boundary out of the last line's length.
    const std::size_t end = wrapped.find("\n--" + std::string(kSignedBoundary) + "--\n");
    ASSERT_LT(start, end);
    std::vector<std::size_t> lengths;
    // Each round measures up to the next line feed and steps over it. The last line ends exactly
    // at the end mark, after which the position lies beyond it and the loop stops.
    for (std::size_t at = start; at < end;) {
        std::size_t next = wrapped.find('\n', at);
        if (next == std::string::npos || next > end)
            next = end;
        lengths.push_back(next - at);
        at = next + 1;
    }
    ASSERT_GT(lengths.size(), 2u);
    for (std::size_t i = 0; i + 1 < lengths.size(); ++i)
        EXPECT_EQ(lengths[i], 76u);
    EXPECT_LE(lengths.back(), 76u);
}

} // namespace
} // namespace qp::exh::test
