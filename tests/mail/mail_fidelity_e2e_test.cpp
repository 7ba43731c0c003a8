// Real-world message forms through whole jobs of qpcmd: message files go
// into a Transport File (source "EML", target "TF") and out again into new
// message files (source "TF", target "EML"). Python's email package (its
// current, RFC-conforming policy; message_summary.py) must find in every
// message written the subject, the attachments (names and SHA-1 of their
// data) and the forwarded messages with their own header fields that it
// finds in the message it came from: accented names in RFC 2047 and RFC
// 2231 forms, a subject split into encoded words and one in raw UTF-8, a
// forwarded message with an attachment of its own, a quoted-printable
// attachment and an attachment that is the whole message, byte for byte;
// forwarded messages with and without Importance, a multipart without a
// part (which comes back valid), an HTML body of one 20 KB line (which
// comes back whole), attachment media types, and a message forwarded as an
// attachment, which comes back a message/rfc822 part.
// A part that cannot be decoded and messages nested too deep keep their
// message.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "qp/com_checks.h"
#include "qp/com_encoding.h"
#include "tests/support/test_support.h"

namespace qp::test {
namespace {

namespace fs = std::filesystem;

// The text with every line end made CR LF.
std::string crlf(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

// Bytes of every value, in lines of base64.
std::string binaryData(std::size_t size, unsigned seed) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        out[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 3)) & 0xFF);
    return out;
}

std::string base64Lines(const std::string &data) {
    std::string encoded((data.size() + 2) / 3 * 4 + 1, '\0');
    com_Base64Encode(reinterpret_cast<const unsigned char *>(data.data()), static_cast<int>(data.size()),
                     encoded.data(), 0);
    encoded.resize(encoded.size() - 1);
    std::string out;
    for (std::size_t i = 0; i < encoded.size(); i += 76)
        out += encoded.substr(i, 76) + "\n";
    return out;
}

const std::string kArchive = binaryData(3000, 1);
const std::string kReport = binaryData(500, 2);
const std::string kPlan = binaryData(200, 3);

// Accented names as RFC 2047 words inside the quotes (folded between two
// words) and as RFC 2231 continuations; a subject split into two encoded
// words; a quoted-printable attachment.
const std::string kNotes = crlf(R"(From: =?UTF-8?Q?Ana_N=C3=BA=C3=B1ez?= <ana@example.org>
To: Bob <bob@example.org>
Subject: =?UTF-8?Q?F=C3=8DSICA_EXP?=
 =?UTF-8?Q?ERIMENTAL?= notas
Date: Tue, 05 Mar 2024 09:07:03 +0100
Message-ID: <notes.1@example.org>
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="b1"

--b1
Content-Type: text/plain; charset=utf-8

Hola.
--b1
Content-Type: application/zip;
 name="=?ISO-8859-1?Q?Qual=E9am?=
 =?ISO-8859-1?Q?=FAsica.zip?="
Content-Disposition: attachment;
 filename="=?ISO-8859-1?Q?Qual=E9am?=
 =?ISO-8859-1?Q?=FAsica.zip?="
Content-Transfer-Encoding: base64

)" + base64Lines(kArchive) + R"(--b1
Content-Type: application/pdf
Content-Disposition: attachment;
 filename*0*=UTF-8''%C3%89tat%20des%20lieux%20;
 filename*1*=r%C3%A9sidence.pdf
Content-Transfer-Encoding: base64

)" + base64Lines(kReport) + R"(--b1
Content-Type: text/csv; charset=utf-8; name="notas.csv"
Content-Disposition: attachment; filename="notas.csv"
Content-Transfer-Encoding: quoted-printable

a;b;caf=C3=A9=20
long line that is soft=
 broken
=0D=0Aend
--b1--
)");
// What the quoted-printable attachment holds.
const std::string kNotesCsv = "a;b;caf\xC3\xA9 \r\nlong line that is soft broken\r\n\r\nend";

// A forwarded message with its own header fields and an attachment whose
// name is an RFC 2231 value; the outer subject in raw UTF-8 (RFC 6532).
const std::string kForward = crlf(R"(From: Ann Lee <ann@example.org>
To: Bob <bob@example.org>
Subject: Fwd: Plan für März
Date: Wed, 06 Mar 2024 10:00:00 +0000
Message-ID: <forward.1@example.org>
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="b2"

--b2
Content-Type: text/plain; charset=utf-8

See below.
--b2
Content-Type: message/rfc822

From: Cy Doe <cy@example.org>
To: Ann Lee <ann@example.org>, Dan <dan@example.org>
Cc: =?UTF-8?Q?D=C3=A9e?= Poe <dee@example.org>
Subject: =?UTF-8?B?UGxhbiBmw7xyIE3DpHJ6?=
Date: Mon, 04 Mar 2024 08:00:00 -0500
Message-ID: <inner.1@example.org>
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="inner"

--inner
Content-Type: text/plain; charset=utf-8

The plan.
--inner
Content-Type: application/octet-stream; name*=UTF-8''pl%C3%A4n.bin
Content-Disposition: attachment; filename*=UTF-8''pl%C3%A4n.bin
Content-Transfer-Encoding: base64

)" + base64Lines(kPlan) + R"(--inner--
--b2--
)");

// A forwarded message without an Importance header, beside one marked
// high.
const std::string kForwards = crlf(R"(From: Ann Lee <ann@example.org>
Subject: two forwards
Date: Wed, 06 Mar 2024 11:00:00 +0000
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="b3"

--b3
Content-Type: message/rfc822

From: Cy Doe <cy@example.org>
Subject: no importance
Date: Mon, 04 Mar 2024 08:00:00 +0000
Message-ID: <plain.1@example.org>

plain
--b3
Content-Type: message/rfc822

From: Cy Doe <cy@example.org>
Subject: high importance
Date: Mon, 04 Mar 2024 09:00:00 +0000
Importance: High
Message-ID: <high.1@example.org>

urgent
--b3--
)");

// A multipart without a part.
const std::string kEmpty = crlf(R"(From: Ann Lee <ann@example.org>
Subject: empty multipart
Date: Wed, 06 Mar 2024 12:00:00 +0000
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="b4"

--b4--
)");

// An HTML body that is one line of 20 KB, with UTF-8 text.
std::string longHtml() {
    std::string line = "<html><body>";
    while (line.size() < 20000)
        line += "<p>ti\xE1\xBA\xBFng Vi\xE1\xBB\x87t <o:p></o:p></p>";
    return line + "</body></html>";
}
const std::string kLongHtml = crlf("From: Ann Lee <ann@example.org>\nSubject: long line\n"
                                   "Date: Wed, 06 Mar 2024 13:00:00 +0000\nMIME-Version: 1.0\n"
                                   "Content-Type: text/html; charset=utf-8\n\n") +
                              longHtml() + "\r\n";

// A message forwarded as an attachment, the only content beside a line of
// text.
const std::string kAttached = crlf(R"(From: Ann Lee <ann@example.org>
To: Bob <bob@example.org>
Subject: forwarded as attachment
Date: Wed, 06 Mar 2024 14:00:00 +0000
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="b5"

--b5
Content-Type: text/plain; charset=utf-8

Attached.
--b5
Content-Type: message/rfc822; name="minutes.eml"
Content-Disposition: attachment; filename="minutes.eml"

From: Dan <dan@example.org>
To: Ann Lee <ann@example.org>
Cc: Eve <eve@example.org>
Subject: Minutes
Date: Tue, 05 Mar 2024 16:30:00 +0100
Message-ID: <minutes.1@example.org>
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="m"

--m
Content-Type: text/plain

The minutes.
--m
Content-Type: application/pdf; name="minutes.pdf"
Content-Disposition: attachment; filename="minutes.pdf"
Content-Transfer-Encoding: base64

)" + base64Lines(kReport) + R"(--m--
--b5--
)");

// A message that is one attachment, in a file with LF line ends.
const std::string kReportMessage = "From: eve@example.org\nSubject: Informe t\xC3\xA9"
                                   "cnico\n"
                                   "Date: Thu, 07 Mar 2024 12:00:00 +0000\nMIME-Version: 1.0\n"
                                   "Content-Type: text/plain; charset=utf-8; name=\"informe.txt\"\n"
                                   "Content-Disposition: attachment; filename=\"informe.txt\"\n\n"
                                   "l\xC3\xADnea uno\nl\xC3\xADnea dos\n";

// Python's summary of each file: its lines after "file PATH", by path.
std::map<std::string, std::vector<std::string>> summaries(const std::vector<std::string> &files) {
    std::vector<std::string> argv = {python3(), sourceDir() + "/tests/mail/message_summary.py"};
    argv.insert(argv.end(), files.begin(), files.end());
    CommandResult run = runCommand(argv);
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    std::map<std::string, std::vector<std::string>> out;
    std::vector<std::string> *current = nullptr;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("file ", 0) == 0)
            current = &out[line.substr(5)];
        else if (current)
            current->push_back(line);
    }
    return out;
}

std::string sha1Of(const std::string &data, const std::string &scratch) {
    writeFile(scratch, data);
    char text[Sha1TextSize] = {};
    EXPECT_EQ(com_GetSHA1(scratch.c_str(), text), 0);
    std::string out = text;
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

class MailFidelity : public ::testing::Test {
protected:
    // Runs job `number` from `fromTag` at `from` to `toTag` at `to`.
    CommandResult runJob(int number, const std::string &switches, const std::string &fromTag, const std::string &from,
                         const std::string &toTag, const std::string &to) const {
        auto side = [&](const char *section, const std::string &tag, const std::string &database) {
            return std::string("[") + section + "]\n" + tag + "\n" + database + "\nuser\n" +
                   (tag == "TF" ? kPassword : "") + "\n\n0\n";
        };
        const std::string job = dir.file("job" + std::to_string(number) + ".qpd");
        writeFile(job, "[SwitchData]\n" + switches + "\n[Migrating]\n1 0 0 0\n" + side("EmailFrom", fromTag, from) +
                           side("EmailTo", toTag, to) +
                           "[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n");
        return runCommand({binDir() + "/qpcmd", "/F", job, "/JOBNO", std::to_string(number), "/D", dir.file("work/")},
                          "", {{"QP_DATA_DIR", dir.file("data")}, {"HOME", dir.file("home")}});
    }

    // The source, output and work folders.
    void makeFolders() const {
        fs::create_directories(dir.file("source/Inbox"));
        fs::create_directories(dir.file("output"));
        fs::create_directories(dir.file("work"));
    }
    // The message files the second job wrote.
    std::vector<std::string> writtenMessages() const {
        std::vector<std::string> written;
        if (fs::exists(dir.file("output/Inbox")))
            for (const auto &entry : fs::directory_iterator(dir.file("output/Inbox")))
                written.push_back(entry.path().string());
        return written;
    }

    static inline const std::string kPassword = "fidelity";
    TempDir dir;
};

TEST_F(MailFidelity, MessagesComeBackThroughATransportFileAsMailReadersSawThem) {
    makeFolders();
    const std::vector<std::string> sources = {
        dir.file("source/Inbox/notes.eml"),   dir.file("source/Inbox/forward.eml"),
        dir.file("source/Inbox/report.eml"),  dir.file("source/Inbox/forwards.eml"),
        dir.file("source/Inbox/empty.eml"),   dir.file("source/Inbox/longhtml.eml"),
        dir.file("source/Inbox/attached.eml")};
    writeFile(sources[0], kNotes);
    writeFile(sources[1], kForward);
    writeFile(sources[2], kReportMessage);
    writeFile(sources[3], kForwards);
    writeFile(sources[4], kEmpty);
    writeFile(sources[5], kLongHtml);
    writeFile(sources[6], kAttached);

    const std::string archive = dir.file("archive.trf");
    CommandResult first = runJob(1, "/LTEXT", "EML", dir.file("source/"), "TF", archive);
    CommandResult second = runJob(2, "/LTEXT /D169", "TF", archive, "EML", dir.file("output/"));
    const std::vector<std::string> written = writtenMessages();
    ASSERT_EQ(written.size(), sources.size()) << first.output << first.errors << second.output << second.errors;

    std::vector<std::string> all = sources;
    all.insert(all.end(), written.begin(), written.end());
    std::map<std::string, std::vector<std::string>> read = summaries(all);

    // The sources read as intended: the split subject joined, the names
    // decoded from both forms, the quoted-printable data as sent, the
    // forwarded messages' own fields, the empty multipart defective.
    const std::string scratch = dir.file("scratch.bin");
    EXPECT_EQ(
        read[sources[0]],
        (std::vector<std::string>{
            "subject\tF\xC3\x8DSICA EXPERIMENTAL notas", "body\t0\ttext/plain\t" + sha1Of("Hola.", scratch),
            "attachment\t0\tapplication/zip\tQual\xC3\xA9"
            "am\xC3\xBAsica.zip\t" +
                sha1Of(kArchive, scratch),
            "attachment\t0\tapplication/pdf\t\xC3\x89tat des lieux r\xC3\xA9sidence.pdf\t" + sha1Of(kReport, scratch),
            "attachment\t0\ttext/csv\tnotas.csv\t" + sha1Of(kNotesCsv, scratch)}));
    EXPECT_EQ(read[sources[1]],
              (std::vector<std::string>{
                  "subject\tFwd: Plan f\xC3\xBCr M\xC3\xA4rz", "body\t0\ttext/plain\t" + sha1Of("See below.", scratch),
                  "message\t1\tcy@example.org\tann@example.org,dan@example.org\tdee@example.org\tPlan f\xC3\xBCr "
                  "M\xC3\xA4rz\t1709557200\t<inner.1@example.org>\t-",
                  "body\t1\ttext/plain\t" + sha1Of("The plan.", scratch),
                  "attachment\t1\tapplication/octet-stream\tpl\xC3\xA4n.bin\t" + sha1Of(kPlan, scratch)}));
    EXPECT_EQ(read[sources[2]],
              (std::vector<std::string>{"subject\tInforme t\xC3\xA9"
                                        "cnico",
                                        "attachment\t0\ttext/plain\tinforme.txt\t" +
                                            sha1Of("l\xC3\xADnea uno\nl\xC3\xADnea dos\n", scratch)}));
    EXPECT_EQ(read[sources[3]],
              (std::vector<std::string>{
                  "subject\ttwo forwards",
                  "message\t1\tcy@example.org\t\t\tno importance\t1709539200\t<plain.1@example.org>\t-",
                  "body\t1\ttext/plain\t" + sha1Of("plain", scratch),
                  "message\t1\tcy@example.org\t\t\thigh importance\t1709542800\t<high.1@example.org>\tHigh",
                  "body\t1\ttext/plain\t" + sha1Of("urgent", scratch)}));
    EXPECT_EQ(read[sources[4]],
              (std::vector<std::string>{"subject\tempty multipart", "defect\tStartBoundaryNotFoundDefect",
                                        "defect\tMultipartInvariantViolationDefect"}));
    EXPECT_EQ(read[sources[5]],
              (std::vector<std::string>{"subject\tlong line", "body\t0\ttext/html\t" + sha1Of(longHtml(), scratch)}));
    const std::string minutes = "message\t1\tdan@example.org\tann@example.org\teve@example.org\tMinutes\t"
                                "1709652600\t<minutes.1@example.org>\t-";
    EXPECT_EQ(read[sources[6]],
              (std::vector<std::string>{"subject\tforwarded as attachment",
                                        "body\t0\ttext/plain\t" + sha1Of("Attached.", scratch), minutes,
                                        "body\t1\ttext/plain\t" + sha1Of("The minutes.", scratch),
                                        "attachment\t1\tapplication/pdf\tminutes.pdf\t" + sha1Of(kReport, scratch)}));

    // Each message written reads the same (in any order of its parts),
    // with no defect: a multipart without a part comes back as one with
    // an empty text part.
    for (const std::string &source : sources) {
        std::vector<std::string> expected = read[source];
        std::erase_if(expected, [](const std::string &line) { return line.rfind("defect\t", 0) == 0; });
        const std::string *match = nullptr;
        for (const std::string &out : written)
            if (!read[out].empty() && read[out].front() == expected.front())
                match = &out;
        ASSERT_NE(match, nullptr) << expected.front();
        std::vector<std::string> actual = read[*match];
        std::sort(expected.begin(), expected.end());
        std::sort(actual.begin(), actual.end());
        EXPECT_EQ(actual, expected) << source << " as " << *match;
    }
}

// A part that cannot be decoded, or a message nested past the parser's
// limit, no longer drops the message: the attachment of padding alone
// arrives empty beside its sibling, and of 60 levels of forwarded messages
// the first 30 arrive as messages read into records and the rest whole, as
// one forwarded message (message/rfc822) that holds them.
TEST_F(MailFidelity, UndecodablePartsAndDeepNestingKeepTheMessage) {
    makeFolders();
    writeFile(dir.file("source/Inbox/padding.eml"),
              crlf("From: ann@example.org\nSubject: padding\nDate: Tue, 05 Mar 2024 09:00:00 +0000\n"
                   "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"p\"\n\n--p\n"
                   "Content-Type: text/plain\n\nbody\n--p\nContent-Type: application/octet-stream; name=\"pad.bin\"\n"
                   "Content-Transfer-Encoding: base64\n\n====\n--p\n"
                   "Content-Type: application/octet-stream; name=\"kept.bin\"\nContent-Transfer-Encoding: base64\n\n" +
                   base64Lines(kPlan) + "--p--\n"));
    std::string deep = "Subject: level 60\nDate: Tue, 05 Mar 2024 09:00:00 +0000\n\nbottom text\n";
    for (int level = 59; level >= 0; --level) {
        const std::string boundary = "L" + std::to_string(level) + "Z";
        deep = (level == 0 ? "From: ann@example.org\n" : "") + std::string("Subject: level ") + std::to_string(level) +
               "\nDate: Tue, 05 Mar 2024 09:00:00 +0000\nMIME-Version: 1.0\nContent-Type: multipart/mixed; "
               "boundary=\"" +
               boundary + "\"\n\n--" + boundary + "\nContent-Type: message/rfc822\n\n" + deep + "\n--" + boundary +
               "--\n";
    }
    writeFile(dir.file("source/Inbox/deep.eml"), crlf(deep));

    const std::string archive = dir.file("archive.trf");
    CommandResult first = runJob(1, "/LTEXT", "EML", dir.file("source/"), "TF", archive);
    CommandResult second = runJob(2, "/LTEXT", "TF", archive, "EML", dir.file("output/"));
    const std::string log = readFile(dir.file("job1/qplog-1.txt"));
    EXPECT_NE(log.find("QP Warning: too many nested messages in RFC-822 data; a message below depth 30 is kept as "
                       "the attachment Message.eml"),
              std::string::npos)
        << log;
    const std::vector<std::string> written = writtenMessages();
    ASSERT_EQ(written.size(), 2u) << first.output << first.errors << second.output << second.errors << log;

    std::map<std::string, std::vector<std::string>> read = summaries(written);
    std::vector<std::string> padding, deepest;
    for (const auto &[path, lines] : read) {
        if (lines.front() == "subject\tpadding")
            padding = lines;
        if (lines.front() == "subject\tlevel 0")
            deepest = lines;
    }
    EXPECT_EQ(padding,
              (std::vector<std::string>{
                  "subject\tpadding", "body\t0\ttext/plain\t" + sha1Of("body", dir.file("scratch")),
                  "attachment\t0\tapplication/octet-stream\tkept.bin\t" + sha1Of(kPlan, dir.file("scratch"))}));
    ASSERT_EQ(deepest.size(), 62u); // the subject, 60 messages, the innermost body
    for (int level = 1; level <= 60; ++level) {
        std::vector<std::string> fields;
        std::istringstream line(deepest[level]);
        for (std::string field; std::getline(line, field, '\t');)
            fields.push_back(field);
        ASSERT_GE(fields.size(), 6u) << deepest[level];
        EXPECT_EQ(fields[0] + " " + fields[1] + " " + fields[5],
                  "message " + std::to_string(level) + " level " + std::to_string(level));
    }
    EXPECT_EQ(deepest[61], "body\t60\ttext/plain\t" + sha1Of("bottom text", dir.file("scratch")));
}

} // namespace
} // namespace qp::test
