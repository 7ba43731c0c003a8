// qpimp runs the reader conformance suite as row 18 against Dovecot: each
// sample folder a mailbox ("Conformance^Mail" is "Conformance/Mail"), each
// item a message appended by Python's imaplib. It reads mail only and stops
// a folder on 1235. As a writer it runs the writer suite into a second
// Dovecot user, mail only, its mailbox read back by Python's imaplib.
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/conformance/conformance.h"
#include "tests/conformance/sample_messages.h"
#include "tests/conformance/test_partners.h"
#include "tests/support/dovecot_server.h"
#include "tests/support/test_support.h"

namespace qp::conformance {
namespace {

// Connects the shared reader and writer conformance suites to a live Dovecot server. For the
// reader, a source turns sample folders into mailboxes and sample items into MIME files, has the
// seeding script append them, and returns the logon for the job. For the writer, a target clears a
// second user, returns that user's logon, and later reads the mailbox back through another script.
// Both go through one server object and redirect port 143 with QP_PORT_MAP in the process
// environment, so the logon texts can name the plain port.
constexpr int kImapRow = 18;

// The layout is multipart even without attachments: the body is the first part and each attachment
// adds one more. The CRLF written after the content of a part belongs to the boundary that
// follows, so it does not lengthen the content. Nothing is encoded here, so neither the body nor
// an attachment may hold a line that starts with the boundary text.
std::string message(const SampleItem &item) {
    std::string text =
        "From: Sample Sender <sender@example.org>\r\nTo: receiver@example.org\r\nSubject: " + item.subject +
        "\r\nDate: " + sampleMailDate(item.date) + "\r\nMIME-Version: 1.0\r\n" +
        "Content-Type: multipart/mixed; boundary=\"sample-boundary\"\r\n\r\n" +
        "--sample-boundary\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n" + item.body + "\r\n";
    for (const auto &[name, bytes] : item.attachments)
        text += "--sample-boundary\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; "
                "filename=\"" +
                name + "\"\r\n\r\n" + bytes + "\r\n";
    return text + "--sample-boundary--\r\n";
}

// One Dovecot for the test program (each test runs in a process of its
// own); every fill empties it first.
test::DovecotServer &server() {
    // Built on the first call and then shared. The "/" separator has to agree with the "^" to "/"
    // replacement in fill() and subjects(), and the extra user with the name and password that
    // DovecotTarget uses.
    static test::DovecotServer dovecot{[] {
        test::DovecotOptions options;
        options.separator = "/";
        options.users = {{"writer", "writer-password", ""}};
        return options;
    }()};
    return dovecot;
}

class DovecotSource : public SampleSource {
public:
    explicit DovecotSource(std::string scratch) : scratch_(std::move(scratch)) {}
    LogonText fill(const std::vector<SampleFolder> &folders) override {
        test::DovecotServer &dovecot = server();
        // Without a running server there is nothing to seed, so this returns before any script is
        // started, with "no dovecot" in the place of the user.
        if (!dovecot.running())
            return {"no dovecot", "", "", "", "IMAP", 0};
        // The job's plain port 143 is this server's, for the rest of the test.
        ::setenv("QP_PORT_MAP", ("143=" + std::to_string(dovecot.port())).c_str(), 1);
        bool first = true;
        // Counts across all folders, not per folder, so files in the scratch directory never
        // overwrite each other: two folders of two items each give item0.eml to item3.eml.
        int file = 0;
        for (const SampleFolder &folder : folders) {
            std::string mailbox = folder.path;
            for (char &c : mailbox)
                if (c == '^')
                    c = '/';
            std::vector<std::string> argv = {test::python3(),
                                             test::sourceDir() + "/tests/support/imap_seed.py",
                                             dovecot.host(),
                                             std::to_string(dovecot.port()),
                                             dovecot.user(),
                                             dovecot.password(),
                                             (first ? "!!" : "") + mailbox,
                                             scratch_};
            for (const SampleItem &item : folder.items) {
                const std::string path = scratch_ + "item" + std::to_string(file++) + ".eml";
                test::writeFile(path, message(item));
                argv.push_back(path + "||");
            }
            const test::CommandResult seeded = test::runCommand(argv);
            EXPECT_EQ(seeded.exitCode, 0) << seeded.errors;
            first = false;
        }
        return {dovecot.user(), dovecot.password(), "127.0.0.1;143", "", "IMAP", 0};
    }

private:
    // Joined directly to the file name, so it must already end in a path separator.
    std::string scratch_;
};

std::unique_ptr<SampleSource> makeDovecotSource(const std::string &scratch) {
    return std::make_unique<DovecotSource>(scratch);
}

// The writer's Dovecot user, emptied by prepare().
class DovecotTarget : public SampleTarget {
public:
    // Clearing happens before the logon is handed out, so contents() and subjects() later show
    // what was stored after this call. The output of the clear command is dropped, but mailbox()
    // still reports a failed script.
    LogonText prepare() override {
        test::DovecotServer &dovecot = server();
        if (!dovecot.running())
            return {"no dovecot", "", "", "", "IMAP", 0};
        ::setenv("QP_PORT_MAP", ("143=" + std::to_string(dovecot.port())).c_str(), 1);
        (void)mailbox({"clear"});
        return {"writer", "writer-password", "127.0.0.1;143", "", "IMAP", 0};
    }
    std::string contents() override { return mailbox({"list"}); }
    // The script prints one subject per line, and each line becomes one entry in the order
    // printed; no output gives an empty list.
    std::vector<std::string> subjects(const std::string &folder) override {
        std::string name = folder;
        for (char &c : name)
            if (c == '^')
                c = '/';
        std::vector<std::string> out;
        std::istringstream lines(mailbox({"subjects", name}));
        for (std::string line; std::getline(lines, line);)
            out.push_back(line);
        return out;
    }

private:
    static std::string mailbox(const std::vector<std::string> &arguments) {
        test::DovecotServer &dovecot = server();
        std::vector<std::string> argv = {test::python3(), test::sourceDir() + "/connectors/imap/tests/imap_mailbox.py",
                                         dovecot.host(),  std::to_string(dovecot.port()),
                                         "writer",        "writer-password"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const test::CommandResult result = test::runCommand(argv);
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value. After a failure the output is still returned.
        EXPECT_EQ(result.exitCode, 0) << result.errors;
        return result.output;
    }
};

std::unique_ptr<SampleTarget> makeDovecotTarget(const std::string &) { return std::make_unique<DovecotTarget>(); }

INSTANTIATE_TEST_SUITE_P(Imap, WriterConformance,
                         ::testing::Values(WriterProfile{"Imap", kImapRow, makeDovecotTarget, {ObjectMail}}),
                         ProfileName());

INSTANTIATE_TEST_SUITE_P(Imap, ReaderConformance,
                         ::testing::Values(ReaderProfile{
                             "Imap", kImapRow, makeDovecotSource, {ObjectMail}, true, AfterStopFolder::Stops}),
                         ProfileName());

} // namespace
} // namespace qp::conformance
