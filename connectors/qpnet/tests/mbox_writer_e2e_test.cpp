// Whole jobs through qpcmd into an mbox folder tree: the MIME fixtures read
// as message files ("EML") and written by this connector ("NETSCAPE").
// Python's mailbox module finds every message, and each parses (Python's
// email) to its source's subject, sender, To and Cc addresses, date (a
// message without a date is given one by the builder) and decoded part
// bytes, save the builder's designed changes listed below and the one ">"
// the writer puts before a body line that begins "From ". The connector's
// own reader reads the tree back to the same items and attachment bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/connectors/common/recording.h"
#include "tests/support/test_support.h"

namespace qp::qpnet {
namespace {

namespace fs = std::filesystem;

// Prints one line per message, fields separated by TABs: the source file's
// name (empty for a written message), subject, sender address, date as Unix
// seconds (empty when none), To, Cc, the attachments ("name=sha1" of their
// decoded bytes), the bodies (kind and a digest of the decoded text, line
// ends unified, without the line the reader puts before an HTML body) and
// the number of messages attached as message/rfc822 parts with an attachment
// disposition (whose own parts are among the attachments and bodies), and
// the attachments outside those messages.
// First for the files of argv[1], with one ">" before each body line that
// begins "From " as the writer escapes it; then "--" and the messages of the
// mbox files under argv[2].
constexpr const char *kDescribe = R"(
import email, email.header, email.utils, hashlib, mailbox, os, re, sys
def digest(data):
    return hashlib.sha1(data).hexdigest()
def unified(data):
    return data.replace(b'\r\n', b'\n').replace(b'\r', b'\n').rstrip(b'\n')
def attached_message(p):
    return p.get_content_type() == 'message/rfc822' and 'attachment' in str(p.get('content-disposition', '')).lower()
def walk(p, inside=False):
    yield p, inside
    if p.is_multipart():
        for child in p.get_payload():
            yield from walk(child, inside or attached_message(p))
def parts(msg, escape):
    files, bodies, attached, outer = [], [], 0, []
    for p, inside in walk(msg):
        if attached_message(p):
            attached += 1
        if p.is_multipart() or p.get_content_type() == 'message/rfc822':
            continue
        data = p.get_payload(decode=True) or b''
        if not data.strip():
            continue
        name = p.get_filename()
        if name:
            files.append(name + '=' + digest(data))
            if not inside:
                outer.append(files[-1])
            continue
        if p.get_content_maintype() != 'text':
            bodies.append('data ' + digest(unified(data)))
            continue
        try:
            text = data.decode(p.get_content_charset() or 'latin-1', errors='replace')
        except LookupError:
            text = data.decode('latin-1')
        text = unified(text.encode('utf-8'))
        if p.get_content_subtype() == 'html':
            text = re.sub(rb'^(<html>)?<META http-equiv=[^\n]*\n', b'', text)
        if escape:
            text = re.sub(rb'(?im)^(from )', rb'>\1', text)
        bodies.append(p.get_content_subtype() + ' ' + digest(text))
    return ','.join(sorted(files)), ','.join(sorted(bodies)), str(attached), ','.join(sorted(outer))
def addresses(m, name):
    values = [str(v) for v in m.get_all(name, [])]
    try:  # newer Pythons read a header with a stray comma as no address at all
        pairs = email.utils.getaddresses(values, strict=False)
    except TypeError:
        pairs = email.utils.getaddresses(values)
    return ','.join(sorted(a for _, a in pairs))
def line(source, m, escape):
    sender = email.utils.parseaddr(str(m.get('from', '')))[1]
    t = email.utils.parsedate_tz(str(m['date'])) if m['date'] else None
    when = str(email.utils.mktime_tz(t)) if t else ''
    subject = str(email.header.make_header(email.header.decode_header(str(m.get('subject', '')))))
    return '\t'.join([source, ' '.join(subject.split()), sender, when, addresses(m, 'to'), addresses(m, 'cc'),
                      *parts(m, escape)])
for f in sorted(os.listdir(sys.argv[1])):
    print(line(f, email.message_from_binary_file(open(os.path.join(sys.argv[1], f), 'rb')), True))
print('--')
for top, dirs, files in os.walk(sys.argv[2]):
    for f in files:
        for m in mailbox.mbox(os.path.join(top, f)):
            print(line('', email.message_from_bytes(m.as_bytes()), False))
)";

// The fields of one described message.
struct Described {
    std::string source, subject, sender, date, to, cc, files, bodies, attachedMessages, outerFiles;
};

std::vector<Described> describedMessages(const std::string &text) {
    std::vector<Described> out;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line == "--")
            continue;
        std::vector<std::string> f;
        std::size_t at = 0;
        for (std::size_t tab; (tab = line.find('\t', at)) != std::string::npos; at = tab + 1)
            f.push_back(line.substr(at, tab - at));
        f.push_back(line.substr(at));
        f.resize(10);
        out.push_back({f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9]});
    }
    return out;
}

// Fixtures whose bodies the builder writes differently by design, and how.
const std::map<std::string, std::string> kBodiesChangedByDesign = {
    {"partial_rfc2046.eml", "an audio body that is no Base64 is kept as written, as the attachment \"Message Text\""},
    {"partial_rfc2046.0.eml", "a message/partial body is written as plain text"},
    {"partial_rfc2046.1.eml", "a message/partial body is written as plain text"},
    {"bad-charset.eml", "beside an HTML body the plain-text body is written only under /D169"},
};

test::CommandResult runJob(const test::TempDir &dir, const std::string &number, const std::string &from,
                           const std::string &source, const std::string &to, const std::string &target) {
    const std::string job = dir.file("job" + number + ".qpd");
    test::writeFile(job, "[SwitchData]\n\n[Migrating]\n1 0 0 0\n[EmailFrom]\n" + from + "\n" + source +
                             "\nann\npw\n\n0\n[EmailTo]\n" + to + "\n" + target +
                             "\nbob\npw\n\n0\n[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n");
    return test::runCommand({test::binDir() + "/qpcmd", "/F", job, "/JOBNO", number, "/D", dir.file("work/")}, "",
                            {{"QP_DATA_DIR", dir.file("data")}, {"HOME", dir.file("home")}});
}

TEST(QpcmdNetscapeTarget, MimeFixturesAsPythonReadsThem) {
    QP_REQUIRE_FIXTURES();
    test::TempDir dir;
    const std::string source = dir.file("src/"), target = dir.file("target/");
    fs::create_directories(source);
    fs::create_directories(target);
    fs::create_directories(dir.file("work"));
    int copied = 0;
    for (const auto &entry : fs::recursive_directory_iterator(test::fixturesDir() + "/mime"))
        if (entry.is_regular_file() && entry.path().extension() == ".eml") {
            fs::copy_file(entry.path(), source + entry.path().filename().string());
            ++copied;
        }
    ASSERT_GT(copied, 10);
    const test::CommandResult run = runJob(dir, "5", "EML", source, "NETSCAPE", target);
    ASSERT_EQ(run.exitCode, 2) << run.output << run.errors;

    const test::CommandResult python = test::runCommand({test::python3(), "-c", kDescribe, source, target});
    ASSERT_EQ(python.exitCode, 0) << python.errors;
    std::multimap<std::string, Described> written;
    int sources = 0;
    std::vector<Described> described = describedMessages(python.output);
    for (const Described &m : described)
        if (m.source.empty())
            written.emplace(m.subject + "|" + m.sender, m);
    EXPECT_EQ(written.size(), static_cast<std::size_t>(copied));
    for (const Described &in : described) {
        if (in.source.empty())
            continue;
        ++sources;
        auto found = written.find(in.subject + "|" + in.sender);
        if (found == written.end()) {
            ADD_FAILURE() << in.source << " (" << in.subject << ") was not written";
            continue;
        }
        const Described &out = found->second;
        SCOPED_TRACE(in.source);
        EXPECT_EQ(out.to, in.to);
        EXPECT_EQ(out.cc, in.cc);
        if (!in.date.empty())
            EXPECT_EQ(out.date, in.date);
        else
            EXPECT_FALSE(out.date.empty()) << "the builder gives an undated message a date";
        // Every attachment arrives with its decoded bytes.
        std::istringstream files(in.files);
        for (std::string file; std::getline(files, file, ',');)
            EXPECT_NE(out.files.find(file), std::string::npos) << file << " missing from " << out.files;
        if (!kBodiesChangedByDesign.count(in.source)) {
            EXPECT_EQ(out.bodies, in.bodies);
            EXPECT_EQ(out.files, in.files);
        }
    }
    EXPECT_EQ(sources, copied);

    // This connector's reader reads the tree back to the same items, with
    // the attachment bytes Python decodes from the written messages; an
    // attached message (message/rfc822 with an attachment disposition) is
    // read as the parser keeps it, one attachment named "Message.eml".
    fs::create_directories(dir.file("back"));
    const test::CommandResult back = runJob(dir, "6", "MBOX", target, "TESTREC", dir.file("back/"));
    ASSERT_EQ(back.exitCode, 2) << back.output << back.errors;
    std::multiset<std::string> readBack, expected;
    for (const auto &item : testconnector::readRecording(dir.file("back/recording.txt")).items) {
        std::string subject, files;
        std::istringstream words(item.field("Subject"));
        for (std::string word; words >> word;)
            subject += (subject.empty() ? "" : " ") + word;
        std::set<std::string> attachments;
        int attachedMessages = 0;
        for (const auto &part : item.parts)
            if (testconnector::attribute(part, "kind").value_or("") == "Attachment") {
                const std::string name = testconnector::attribute(part, "name").value_or("");
                if (name == "Message.eml")
                    ++attachedMessages;
                else
                    attachments.insert(name + "=" + testconnector::attribute(part, "sha1").value_or(""));
            }
        for (const std::string &attachment : attachments)
            files += (files.empty() ? "" : ",") + attachment;
        readBack.insert(subject + "|" + item.field("SenderAddress") + "|" + files + "|" +
                        std::to_string(attachedMessages));
    }
    for (const auto &[key, m] : written)
        expected.insert(key + "|" + m.outerFiles + "|" + m.attachedMessages);
    EXPECT_EQ(readBack, expected);
}

} // namespace
} // namespace qp::qpnet
