// mapisim's profile and rtf commands and `create --no-rtf-ok`, run as the
// tool: profiles it makes are what `qpreg export` shows, a failed add
// leaves no profile, compressed RTF files round trip (the published
// examples byte for byte), and every RTF body of the .msg fixtures,
// written again through WrapCompressedRTFStream, reads back to itself.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "platform/mapi/tests/mapi_test_helpers.h"
#include "tests/support/test_support.h"

namespace qp::mapi::test {
namespace {

using qp::test::readFile;
using qp::test::runCommand;
using qp::test::ScopedEnv;
using qp::test::TempDir;
using qp::test::writeFile;

// Runs the mapisim program against a temporary data directory, then checks what it left there by
// other means: the qpreg program, sample files and MAPI calls made in this process. The fixture's
// run() is the way each mapisim command is started, so the commands of a test see the same
// profiles and registry. The last test uses the tool only to import messages; it then copies their
// RTF bodies through the stream functions, with readStream and u32 taking the stored bytes apart.
std::string tool() { return qp::test::binDir() + "/mapisim"; }

class MapisimProfiles : public ::testing::Test {
protected:
    // Puts the program in front of the arguments and points QP_DATA_DIR at data_, which is why the
    // export below finds registry.dat there.
    qp::test::CommandResult run(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), tool());
        return runCommand(arguments, "", {{"QP_DATA_DIR", data_.path()}, {"QP_MAPISIM_CONTROL", ""}});
    }
    TempDir data_;
};

TEST_F(MapisimProfiles, ProfileListAndQpregExportAgree) {
    runCommand({"mkdir", "-p", data_.path() + "mapi-servers/EX1"});
    // The directory and file name match the server EX1 and mailbox ann that the second profile
    // names.
    ASSERT_EQ(run({"create", data_.path() + "mapi-servers/EX1/ann.mst"}).exitCode, 0);
    auto added = run({"profile", "add", "Local", "--store", data_.file("local.pst"), "--password", "pst-pw"});
    ASSERT_EQ(added.exitCode, 0) << added.errors;
    added = run({"profile", "add", "Server", "--server", "EX1", "--mailbox", "ann"});
    ASSERT_EQ(added.exitCode, 0) << added.errors;
    // Nothing in the test made this file, so it was adding the profile that created it.
    EXPECT_TRUE(std::filesystem::exists(data_.file("local.pst")));
    // A real PST is refused and leaves no profile behind.
    writeFile(data_.file("real.pst"), std::string("!BDN") + std::string(100, '\0'));
    // The file starts with !BDN, the signature of a PST file.
    auto refused = run({"profile", "add", "Real", "--store", data_.file("real.pst")});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.errors.find("PST file: bring it in with mapisim import-pst"), std::string::npos)
        << refused.errors;
    // A server without a mailbox is a usage mistake, hence 2 and not 1.
    EXPECT_EQ(run({"profile", "add", "Half", "--server", "EX1"}).exitCode, 2);

    auto listed = run({"profile", "list"});
    ASSERT_EQ(listed.exitCode, 0) << listed.errors;
    // Reads the registry file with another program, so the list is not checked against mapisim
    // itself.
    auto exported = runCommand({qp::test::binDir() + "/qpreg", "export", "--store", data_.file("registry.dat"),
                                "HKEY_CURRENT_USER\\Software\\Microsoft\\Office\\16.0\\Outlook\\Profiles"});
    ASSERT_EQ(exported.exitCode, 0) << exported.errors;
    EXPECT_EQ(exported.output.find("pst-pw"), std::string::npos); // no password in clear

    // Profiles and service keys of the list, as the export names them.
    std::set<std::string> fromList, fromExport;
    std::string profile;
    std::istringstream lines(listed.output);
    // A line without indent names a profile, and the lines indented by two blanks below it are its
    // services; profile carries the name over to them.
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("  ", 0) != 0) {
            // Without the mark, find gives npos and substr keeps the whole line: "Local (default)"
            // becomes "Local", and "Server" stays as it is.
            profile = line.substr(0, line.find(" (default)"));
            fromList.insert(profile);
        } else {
            // Skips the two blanks and takes the 32 characters of the service key, joined to the
            // profile as the export writes a subkey.
            fromList.insert(profile + "\\" + line.substr(2, 32));
        }
    }
    // The backslash at the end keeps the Profiles key itself out of the set.
    const std::string keyPrefix = "[HKEY_CURRENT_USER\\Software\\Microsoft\\Office\\16.0\\Outlook\\Profiles\\";
    std::istringstream text(exported.output);
    // The prefix test comes first, so back() is not called on an empty line. What remains between
    // prefix and bracket is the profile, or the profile and its subkey.
    for (std::string line; std::getline(text, line);)
        if (line.rfind(keyPrefix, 0) == 0 && line.back() == ']')
            fromExport.insert(line.substr(keyPrefix.size(), line.size() - keyPrefix.size() - 1));
    // Equal sets rule out a key that only one side knows, in either direction.
    EXPECT_EQ(fromList, fromExport) << listed.output << exported.output;
    // The profile added first is the default.
    EXPECT_NE(listed.output.find("Local (default)"), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("\tMSUPST MS\tPersonal Folders"), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("\tMSEMS\tMicrosoft Exchange Server"), std::string::npos) << listed.output;
    EXPECT_NE(exported.output.find("\"DefaultProfile\"=\"Local\""), std::string::npos) << exported.output;

    ASSERT_EQ(run({"profile", "delete", "Local"}).exitCode, 0);
    // The first delete removed it, so the second has nothing to find and fails.
    EXPECT_EQ(run({"profile", "delete", "Local"}).exitCode, 1);
    listed = run({"profile", "list"});
    EXPECT_EQ(listed.output.find("Local"), std::string::npos);
    // Deleting the default profile passes the mark to the one that is left.
    EXPECT_NE(listed.output.find("Server (default)"), std::string::npos) << listed.output;
}

TEST_F(MapisimProfiles, CreateWithoutRtfOk) {
    ASSERT_EQ(run({"create", data_.file("plain.mst")}).exitCode, 0);
    ASSERT_EQ(run({"create", data_.file("no-rtf.mst"), "--no-rtf-ok"}).exitCode, 0);
    EXPECT_EQ(run({"create", data_.file("x.mst"), "--rtf"}).exitCode, 2);
    // The first pair names its type so that the list's type can be deduced; the second takes it
    // over.
    for (const auto &[name, rtfOk] : {std::pair{"plain.mst", true}, {"no-rtf.mst", false}}) {
        ComPtr<IMsgStore> store;
        // Opened in this process and not through the tool, so the setting must have been kept in
        // the store file.
        ASSERT_EQ(MapiSimOpenStore(data_.file(name).c_str(), out(store)), com::S_OK);
        SPropValue *mask = nullptr;
        ASSERT_EQ(HrGetOneProp(store.get(), PR_STORE_SUPPORT_MASK, &mask), com::S_OK);
        // Looks at the one bit only; the rest of the mask is left open.
        EXPECT_EQ((mask->Value.ul & STORE_RTF_OK) != 0, rtfOk) << name;
        MAPIFreeBuffer(mask);
    }
}

TEST_F(MapisimProfiles, RtfFilesRoundTrip) {
    QP_REQUIRE_FIXTURES();
    const std::string samples = qp::test::fixturesDir() + "/rtf/compressed-rtf/";
    for (const char *name : {"ms-oxrtfcp-example1", "ms-oxrtfcp-example2"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(run({"rtf", "compress", samples + name + ".rtf", data_.file("out.lzfu")}).exitCode, 0);
        // Each direction is compared with a sample file, not with the other's output, so errors in
        // both that cancel out would still show.
        EXPECT_EQ(readFile(data_.file("out.lzfu")), readFile(samples + name + ".lzfu"));
        ASSERT_EQ(run({"rtf", "decompress", samples + name + ".lzfu", data_.file("out.rtf")}).exitCode, 0);
        EXPECT_EQ(readFile(data_.file("out.rtf")), readFile(samples + name + ".rtf"));
    }
    ASSERT_EQ(
        run({"rtf", "compress", samples + "mela-uncompressed.rtf", data_.file("mela"), "--uncompressed"}).exitCode, 0);
    EXPECT_EQ(readFile(data_.file("mela")), readFile(samples + "mela-uncompressed.lzfu"));
    // A damaged stream names the decoder's reason and writes nothing.
    std::string damaged = readFile(samples + "ms-oxrtfcp-example1.lzfu");
    // Byte 12 is the first of the four that hold the CRC. Flipping its lowest bit leaves the
    // compressed data alone, so only the checksum can disagree.
    damaged[12] ^= 1;
    writeFile(data_.file("damaged.lzfu"), damaged);
    auto failed = run({"rtf", "decompress", data_.file("damaged.lzfu"), data_.file("damaged.rtf")});
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_NE(failed.errors.find("CRC mismatch"), std::string::npos) << failed.errors;
    EXPECT_FALSE(std::filesystem::exists(data_.file("damaged.rtf")));
}

// Collects a stream from its current position. A Read that fails ends the loop just as the end of
// data does, so callers find out by comparing the result.
std::string readStream(IStream *stream) {
    std::string bytes;
    char block[65536];
    for (;;) {
        // Set back on each round, so a count from the round before cannot be taken for new data.
        ULONG got = 0;
        if (stream->Read(block, sizeof block, &got) != com::S_OK || got == 0)
            return bytes;
        // Read may give less than a full block, so only the count it reports is added.
        bytes.append(block, got);
    }
}

// Reads four bytes, lowest first: 10 02 00 00 is 0x210, or 528. Each goes through uint8_t because
// a signed char of 0x80 or more would spread its sign into the higher bytes. The caller makes sure
// that at + 3 is inside the string.
std::uint32_t u32(const std::string &bytes, std::size_t at) {
    return std::uint32_t(std::uint8_t(bytes[at])) | std::uint32_t(std::uint8_t(bytes[at + 1])) << 8 |
           std::uint32_t(std::uint8_t(bytes[at + 2])) << 16 | std::uint32_t(std::uint8_t(bytes[at + 3])) << 24;
}

TEST_F(MapisimProfiles, EveryRtfBodyOfTheMsgFixturesWrittenAgainReadsBack) {
    QP_REQUIRE_FIXTURES();
    std::vector<std::string> files;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(qp::test::fixturesDir() + "/msg"))
        if (entry.path().extension() == ".msg")
            files.push_back(entry.path().string());
    // Directory iteration has no fixed order; sorting makes each run import alike.
    std::sort(files.begin(), files.end());
    const std::string source = data_.file("source.mst"), target = data_.file("target.mst");
    ASSERT_EQ(run({"create", source}).exitCode, 0);
    std::vector<std::string> import = {"import-msg", source, "Inbox"};
    import.insert(import.end(), files.begin(), files.end());
    run(import); // a file that cannot be read is named and passed over
    ComPtr<IMsgStore> from, to;
    ASSERT_EQ(MapiSimOpenStore(source.c_str(), out(from)), com::S_OK);
    ASSERT_EQ(MapiSimCreateStore(target.c_str(), out(to)), com::S_OK);
    auto inbox = inboxOf(from.get());
    auto targetInbox = inboxOf(to.get());
    ComPtr<IMAPITable> contents;
    ASSERT_EQ(inbox->GetContentsTable(0, out(contents)), com::S_OK);
    SRowSet *raw = nullptr;
    // With one column asked for, lpProps[0] of each row is the entry ID.
    Tags columns{PR_ENTRYID};
    ASSERT_EQ(HrQueryAllRows(contents.get(), columns.get(), nullptr, nullptr, 0, &raw), com::S_OK);
    // Takes ownership at once, so that a failing ASSERT still frees the rows; raw stays in use as
    // a plain view of them.
    Rows rows(raw);
    int bodies = 0;
    for (ULONG i = 0; i < raw->cRows; ++i) {
        const SBinary &id = raw->aRow[i].lpProps[0].Value.bin;
        auto message = openEntry<IMessage>(from.get(), std::string(reinterpret_cast<const char *>(id.lpb), id.cb));
        ComPtr<IUnknown> property;
        // A message without an RTF body is passed over, not counted as a failure.
        if (message->OpenProperty(PR_RTF_COMPRESSED, &com::IID_IStream, 0, 0, out(property)) != com::S_OK)
            continue;
        ComPtr<IStream> reading;
        // Flags of 0 open the wrapper for reading, so reading it gives the plain RTF.
        ASSERT_EQ(WrapCompressedRTFStream(static_cast<IStream *>(property.get()), 0, out(reading)), com::S_OK);
        const std::string rtf = readStream(reading.get());

        ComPtr<IMessage> copy;
        ASSERT_EQ(targetInbox->CreateMessage(nullptr, 0, out(copy)), com::S_OK);
        ComPtr<IUnknown> written;
        // MAPI_CREATE is needed because the new message does not have this property yet.
        ASSERT_EQ(copy->OpenProperty(PR_RTF_COMPRESSED, &com::IID_IStream, 0, MAPI_CREATE | MAPI_MODIFY, out(written)),
                  com::S_OK);
        ComPtr<IStream> writing;
        // With MAPI_MODIFY the wrapper works the other way: it takes plain RTF and puts the
        // compressed form into the stream below.
        ASSERT_EQ(WrapCompressedRTFStream(static_cast<IStream *>(written.get()), MAPI_MODIFY, out(writing)), com::S_OK);
        ASSERT_EQ(writing->Write(rtf.data(), ULONG(rtf.size()), nullptr), com::S_OK);
        // Has to follow the last Write, as the header gives sizes and a checksum for the whole
        // text.
        ASSERT_EQ(writing->Commit(0), com::S_OK);
        // The wrapper goes before the stream it writes to, and both before the message is saved.
        writing.reset();
        written.reset();
        // Keeps the message open, since the property is read from it again below.
        ASSERT_EQ(copy->SaveChanges(KEEP_OPEN_READWRITE), com::S_OK);

        ComPtr<IUnknown> stored;
        ASSERT_EQ(copy->OpenProperty(PR_RTF_COMPRESSED, &com::IID_IStream, 0, 0, out(stored)), com::S_OK);
        // Read without the wrapper, so these are the compressed bytes as stored.
        const std::string stream = readStream(static_cast<IStream *>(stored.get()));
        // The header takes 16 bytes; this guards the fixed offsets and the substr(16) below.
        ASSERT_GE(stream.size(), 16u);
        // The first field does not count its own four bytes: a stream of 528 bytes has 524 here.
        EXPECT_EQ(u32(stream, 0), stream.size() - 4);
        EXPECT_EQ(u32(stream, 4), rtf.size());
        EXPECT_EQ(stream.substr(8, 4), "LZFu");
        const std::string data = stream.substr(16);
        // The format's CRC starts at 0 and is not inverted at the end, while zlib inverts on the
        // way in and out. Starting from 0xFFFFFFFF makes the inner start 0, and the ~ undoes the
        // last inversion; for no data this gives 0.
        EXPECT_EQ(u32(stream, 12),
                  ~std::uint32_t(crc32(0xFFFFFFFFul, reinterpret_cast<const Bytef *>(data.data()), uInt(data.size()))));
        ASSERT_EQ(stored->QueryInterface(com::IID_IStream, reinterpret_cast<void **>(out(reading))), com::S_OK);
        // readStream left the position at the end, so without this the wrapper would find nothing
        // to read.
        ASSERT_EQ(reading->Seek(0, com::STREAM_SEEK_SET, nullptr), com::S_OK);
        ComPtr<IStream> again;
        ASSERT_EQ(WrapCompressedRTFStream(reading.get(), 0, out(again)), com::S_OK);
        EXPECT_EQ(readStream(again.get()), rtf);
        ++bodies;
    }
    // The import's exit code is not checked, so this count shows that the loop had bodies to work
    // on.
    EXPECT_GT(bodies, 5) << "the .msg fixtures hold RTF bodies";
    std::printf("%d RTF bodies of the .msg fixtures written again\n", bodies);
}

} // namespace
} // namespace qp::mapi::test
