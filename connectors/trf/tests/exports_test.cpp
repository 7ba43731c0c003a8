// The plug-in's own entry points as the outside viewer binds them: file
// creation, the key of the open file, the block cipher and sealed blocks.
#include <gtest/gtest.h>

#include <zlib.h>

#include <filesystem>
#include <random>
#include <vector>

#include "connectors/trf/tests/trf_test_support.h"
#include "connectors/trf/trf_format.h"
#include "platform/plugin_loader.h"
#include "qp/codes.h"
#include "qp/qptrf.h"
#include "tests/support/engine_job.h"

namespace qp::trf {
namespace {

// Calls the plug-in through symbols looked up at run time, as a viewer would, instead of linking
// to it. The types come from the declarations in the header, so a changed signature there changes
// the pointers here too.
class ExportsTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = platform::DynamicPluginLoader().open(qp::test::binDir() + "/qptrf.so");
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with
        // unbound pointers after a failed load.
        ASSERT_TRUE(opened.ok()) << opened.message();
        plugin_ = *opened;
        createTrf = entry<decltype(&CreateTRF)>("CreateTRF");
        initTwofish = entry<decltype(&InitTwofish)>("InitTwofish");
        encryptBlock = entry<decltype(&EncryptBlock)>("EncryptBlock");
        decryptBlock = entry<decltype(&DecryptBlock)>("DecryptBlock");
        compCrypt = entry<decltype(&CompCrypt)>("CompCrypt");
        unCompCrypt = entry<decltype(&UnCompCrypt)>("UnCompCrypt");
    }
    void TearDown() override { platform::DynamicPluginLoader().close(plugin_); }

    // The cast cannot check the signature, so the type given must belong to the same function as
    // the name.
    template <typename Entry>
    Entry entry(const char *name) {
        auto address = reinterpret_cast<Entry>(platform::DynamicPluginLoader().symbol(plugin_, name));
        EXPECT_NE(address, nullptr) << name;
        return address;
    }
    // Creates a file, which gives the library a salt to make keys with.
    void openFile(const char *password) {
        // The wrong extension is deliberate: "viewer.dat" must lead to a file named "viewer.trf".
        std::string path = job.systemDir() + "viewer.dat";
        // A writable copy of at most 127 characters and a terminator, which matches the 127 bytes
        // of a password that take part in the key.
        char pw[128];
        std::snprintf(pw, sizeof pw, "%s", password);
        ASSERT_EQ(createTrf(path.data(), pw), 0);
        EXPECT_TRUE(std::filesystem::exists(job.systemDir() + "viewer.trf")) << "the extension becomes .trf";
    }

    qp::test::EngineJob job;
    platform::PluginHandle plugin_ = nullptr;
    decltype(&CreateTRF) createTrf = nullptr;
    decltype(&InitTwofish) initTwofish = nullptr;
    decltype(&EncryptBlock) encryptBlock = nullptr;
    decltype(&DecryptBlock) decryptBlock = nullptr;
    decltype(&CompCrypt) compCrypt = nullptr;
    decltype(&UnCompCrypt) unCompCrypt = nullptr;
};

TEST_F(ExportsTest, KeysComeFromTheOpenFile) {
    char password[] = "viewer";
    // Must come before openFile, as the case needs a library with no file open.
    EXPECT_EQ(initTwofish(password), -1) << "no file is open, so there is no salt";
    EXPECT_FALSE(job.logLineStarting("QP Error: no Transport File is open").empty());
    openFile("viewer");
    EXPECT_EQ(initTwofish(password), 0);

    // The missing folder makes the creation fail; its code, -2, differs from the -1 for a missing
    // salt.
    std::string folder = job.systemDir() + "no such folder/x.trf";
    EXPECT_EQ(createTrf(folder.data(), password), -2);
    EXPECT_TRUE(job.logHas("QP Error: cannot create Transport File " + folder +
                           ": No such file or directory; check the path and its permissions"));
}

TEST_F(ExportsTest, BlockCipherWorksOnWholeBlocksInPlace) {
    openFile("viewer");
    // Sixteen whole blocks of 16 bytes and a tail of 4 that does not fill a block.
    std::vector<unsigned char> data(256 + 4);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i);
    const auto original = data;
    // A length of zero or less succeeds and changes nothing.
    EXPECT_EQ(encryptBlock(data.data(), 0), 0);
    EXPECT_EQ(encryptBlock(data.data(), -16), 0);
    EXPECT_EQ(data, original);
    // Of the 260 bytes, the first 256 are encrypted and the last 4 stay as they were.
    EXPECT_EQ(encryptBlock(data.data(), static_cast<int>(data.size())), 0);
    EXPECT_NE(data, original);
    EXPECT_TRUE(std::equal(data.end() - 4, data.end(), original.end() - 4)) << "a short tail is left alone";
    EXPECT_EQ(decryptBlock(data.data(), static_cast<int>(data.size())), 0);
    EXPECT_EQ(data, original);
}

TEST_F(ExportsTest, SealedBlocksThroughTheExports) {
    openFile("viewer");
    // The sealed area has room for the longest stream with its padding: (65536 / 16 + 1) * 16 =
    // 65552.
    std::vector<unsigned char> plain(4000, 'q'), sealed(65552), opened(65536);
    int compressed = 0, stored = 0, plainLength = 0;
    ASSERT_EQ(compCrypt(plain.data(), sealed.data(), static_cast<int>(plain.size()), &compressed, &stored), Z_OK);
    // Padding is always added: 40 compressed bytes are stored as 48, and 32 also as 48, with a
    // whole block of padding.
    EXPECT_EQ(stored, (compressed / 16 + 1) * 16);
    // Each attempt to open works on a fresh copy, so that nothing done to the buffer can affect
    // the next attempt.
    auto copy = sealed;
    EXPECT_EQ(unCompCrypt(copy.data(), opened.data(), compressed, &plainLength, stored), Z_OK);
    ASSERT_EQ(plainLength, 4000);
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), opened.begin()));

    copy = sealed;
    // A compressed length greater than the stored one is impossible and must be refused.
    EXPECT_EQ(unCompCrypt(copy.data(), opened.data(), stored + 1, &plainLength, stored), Z_DATA_ERROR);
    char other[] = "other";
    // Replaces the library's current key with one made from another password and the same file's
    // salt.
    ASSERT_EQ(initTwofish(other), 0);
    copy = sealed;
    EXPECT_NE(unCompCrypt(copy.data(), opened.data(), compressed, &plainLength, stored), Z_OK) << "a wrong key";

    // Random bytes do not compress, so the stream comes out longer than its 65,536 bytes of input.
    // The fixed seed gives the same noise on every run.
    std::mt19937 generator(5);
    std::vector<unsigned char> noise(65536);
    for (auto &b : noise)
        b = static_cast<unsigned char>(generator());
    EXPECT_EQ(compCrypt(noise.data(), sealed.data(), 65536, &compressed, &stored), Z_BUF_ERROR)
        << "the stream would not fit the 65,536-byte area";
    // The failure resets the length, so the value from the earlier successful call does not
    // linger.
    EXPECT_EQ(compressed, 0);
    EXPECT_EQ(compCrypt(nullptr, sealed.data(), 10, &compressed, &stored), Z_STREAM_ERROR);
    EXPECT_EQ(compCrypt(plain.data(), sealed.data(), -1, &compressed, &stored), Z_STREAM_ERROR);
}

TEST_F(ExportsTest, StoredItemsAreReadBackByOffset) {
    openFile("viewer");
    auto initWrite = entry<decltype(&InitWrite)>("InitWrite");
    auto writeMsg = entry<decltype(&WriteMsg)>("WriteMsg");
    auto closeWrite = entry<decltype(&CloseWrite)>("CloseWrite");
    auto getTFMessage = entry<decltype(&GetTFMessage)>("GetTFMessage");
    std::string work = job.workDir();
    {
        test::TestRecord record(work);
        qp::record::setText(record.fields().Subject, "stored");
        record.addPart("note.txt", PartAttachment, "note");
        char inbox[] = "Inbox";
        // Storing needs the file opened above, and keeps to the order InitWrite, WriteMsg,
        // CloseWrite.
        ASSERT_EQ(initWrite(record.get(), inbox, 0, FolderMail), 0);
        ASSERT_EQ(writeMsg(record.get(), nullptr, work.data(), 0), WriteMsgWritten);
        closeWrite(0);
    }
    // A fresh record, so the subject checked below can only come from the file.
    test::TestRecord read(work);
    // The file begins with its header, then the record of the Inbox folder; the first item starts
    // right after the two.
    EXPECT_EQ(getTFMessage(read.get(), HeaderSize + FolderRecordSize, work.data()), 1) << "the first item of the file";
    EXPECT_EQ(qp::record::text(read.fields().Subject), "stored");
    ASSERT_EQ(qp::record::get(read.fields().PartCount), 1);
    EXPECT_EQ(qp::test::readFile(qp::record::partFileName(work, 0, 0)), "note");

    // Offset 0 is the file's header and not an item, so the signature check turns it down with a
    // warning and a result of 0.
    EXPECT_EQ(getTFMessage(read.get(), 0, work.data()), 0);
    EXPECT_TRUE(job.logHas("QP Warning: Invalid message signature (4)"));
}

} // namespace
} // namespace qp::trf
