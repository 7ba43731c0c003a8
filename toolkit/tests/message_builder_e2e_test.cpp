// Built messages on a real IMAP server: each is appended to a private
// Dovecot, and the BODYSTRUCTURE the server reports must be the structure
// that was built, as Python's email reads it from the file and, for the
// messages made here by hand, as the builder is meant to shape it.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "platform/clock.h"
#include "tests/support/dovecot_server.h"
#include "toolkit/tests/built_message.h"
#include "toolkit/tests/mime_fixture_messages.h"

namespace qp::toolkit::test {
namespace {

namespace fs = std::filesystem;

struct Structure {
    std::string server;
    std::string email;
};

// Appends the files and reads back both structures of each.
std::map<std::string, Structure> serverStructures(const qp::test::DovecotServer &server,
                                                  const std::vector<std::string> &files) {
    std::vector<std::string> argv = {qp::test::python3(), qp::test::sourceDir() + "/tests/support/imap_structure.py",
                                     server.host(),       std::to_string(server.port()),
                                     server.user(),       server.password()};
    argv.insert(argv.end(), files.begin(), files.end());
    qp::test::CommandResult run = qp::test::runCommand(argv);
    EXPECT_EQ(run.exitCode, 0) << run.errors << qp::test::readFile(server.logFile());
    std::map<std::string, Structure> out;
    std::istringstream lines(run.output);
    std::string current;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("file "))
            current = line.substr(5);
        else if (line.starts_with("server "))
            out[current].server = line.substr(7);
        else if (line.starts_with("email "))
            out[current].email = line.substr(6);
    }
    return out;
}

// An item with an embedded message or an inline image but no body gets an
// alternative part with no body part in it. Python reads that multipart as
// a leaf of its own, Dovecot as holding one empty text part.
std::string emailAsServer(std::string tree) {
    const std::string empty = "multipart/alternative:7bit";
    for (std::size_t p = tree.find(empty); p != std::string::npos; p = tree.find(empty, p))
        tree.replace(p, empty.size(), "multipart/alternative(text/plain:7bit)");
    return tree;
}

class BuilderOnServerTest : public BuilderTest {
protected:
    // A record with every kind of part the builder writes.
    void fillEveryKind() {
        startMessage("Every kind of part");
        addRecipient(RecipTo, "Bob", "bob@example.com");
        addPart(PartText, "Comments", "plain text\r\n");
        addPart(PartHtml, "HTML Part", "<p>html <img src=\"cid:logo\"></p>\r\n");
        addPart(PartAttachment, "logo.png", "not really a png", "logo");
        addPart(PartAttachment, "report.pdf", "%PDF-1.4", "pdf-id");
        addPart(PartAttachment, "data.bin", std::string("\x00\x01\x02\xff", 4));
        addPart(PartCloudLink, "big.zip", "", "0Bx1234");
        addPart(record(), PartEmbedded, "Message.eml", nullptr);
        int index = record().Fields.PartCount - 1;
        ASSERT_EQ(com_AllocSubMsg(&record(), index), 1);
        MessageRecord &inner = *record().Parts[index]->SubMessage;
        inner.Fields.CodePage = 65001;
        record::setText(inner.Fields.SenderAddress, "carol@example.com");
        std::string innerText = "inner", innerAttachment = "inner attachment";
        addPart(inner, PartText, "Comments", &innerText);
        addPart(inner, PartAttachment, "inner.txt", &innerAttachment);
    }
};

TEST_F(BuilderOnServerTest, ServerSeesTheStructureThatWasBuilt) {
    qp::test::DovecotServer server;
    QP_REQUIRE_DOVECOT(server);

    struct Made {
        std::string name;
        std::string expected;
    };
    std::vector<Made> made = {
        {"alternative", "multipart/alternative(text/plain:7bit,text/html:7bit)"},
        {"every-kind",
         "multipart/mixed(multipart/related(multipart/alternative(text/plain:7bit,text/html:7bit),image/png:base64),"
         "application/pdf:base64,application/octet-stream:base64,text/html:7bit,"
         "message/rfc822(multipart/mixed(text/plain:7bit,text/plain:base64)))"},
        {"html-base64", "multipart/alternative(text/html:base64)"},
    };
    std::vector<std::string> files;
    for (const Made &m : made) {
        resetToolkitState();
        settings().TextWithHtml = true;
        if (m.name == "alternative") {
            startMessage();
            addPart(PartText, "Comments", "plain");
            addPart(PartHtml, "HTML Part", "<p>html</p>");
        } else if (m.name == "every-kind") {
            fillEveryKind();
        } else {
            settings().HtmlAsBase64 = true;
            startMessage();
            addPart(PartHtml, "HTML Part", "<p>html</p>");
        }
        files.push_back(output_.file(m.name + ".eml"));
        build(files.back());
    }

    // Every single message of the shared fixtures, built again.
    if (!qp::test::fixturesDir().empty()) {
        qp::test::TempDir split;
        resetToolkitState();
        settings().RecipientLimit = 5000;
        for (const std::string &file : singleMessages(split.path())) {
            settings().TextWithHtml = true;
            if (parsePath(file).result != 0)
                continue;
            files.push_back(output_.file(fs::path(file).filename().string() + ".built.eml"));
            build(files.back());
        }
    }

    std::map<std::string, Structure> structures = serverStructures(server, files);
    ASSERT_EQ(structures.size(), files.size());
    for (const std::string &file : files) {
        const Structure &s = structures[file];
        EXPECT_FALSE(s.server.empty()) << file;
        EXPECT_EQ(s.server, emailAsServer(s.email)) << file;
    }
    for (std::size_t i = 0; i < made.size(); ++i)
        EXPECT_EQ(structures[files[i]].server, made[i].expected) << made[i].name;
}

} // namespace
} // namespace qp::toolkit::test
