// The stand-in's streams: files as streams, compressed RTF bodies written
// and read through WrapCompressedRTFStream as the writers do (RTFSync
// only on a store without STORE_RTF_OK), a damaged body, the installer
// component path, and the functions the connector binds by name.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>

#include "platform/codepage.h"
#include "platform/com/memory_stream.h"
#include "platform/mapi/tests/mapi_test_helpers.h"
#include "platform/registry_store.h"
#include "tests/support/test_support.h"

namespace qp::mapi::test {
namespace {

using qp::test::readFile;
using qp::test::ScopedEnv;
using qp::test::TempDir;
using qp::test::writeFile;

// Writes RTF bodies, files and memory blocks through IStream objects and checks the bytes, errors
// and properties that come out. The fixture's writer sends a file through the compressing wrapper
// into a message's RTF property and saves it; two readers then give the property back, one as
// stored and one decoded. Streams are drained by reading until a call returns zero bytes. The
// wrapper works on the property stream, so it has to be released first, then the property stream,
// and only then is the message saved. The last tests look up a component path in the registry
// store and the names exported by the library.
std::string readStream(IStream *stream) {
    std::string bytes;
    char block[4096];
    for (;;) {
        ULONG got = 0;
        EXPECT_EQ(stream->Read(block, sizeof block, &got), com::S_OK);
        if (got == 0)
            return bytes;
        bytes.append(block, got);
    }
}

// Gives each test its own directory and the helpers to make stores and bodies. The helpers return
// values and so use EXPECT: a failure inside one is recorded, and the helper runs on.
class RtfStreamTest : public ::testing::Test {
protected:
    // The options shape the support mask: 0 leaves STORE_RTF_OK set, kMapiSimNoRtfOk takes it
    // away.
    ComPtr<IMsgStore> makeStore(const std::string &name, ULONG options) {
        ComPtr<IMsgStore> store;
        EXPECT_EQ(MapiSimCreateStoreWith(dir_.file(name).c_str(), options, out(store)), com::S_OK);
        return store;
    }
    // Gives 0 when the mask cannot be read, which writeBody would take as a store without
    // STORE_RTF_OK.
    ULONG supportMask(IMsgStore *store) {
        SPropValue *mask = nullptr;
        EXPECT_EQ(HrGetOneProp(store, PR_STORE_SUPPORT_MASK, &mask), com::S_OK);
        Buffer<SPropValue> held(mask);
        return mask ? mask->Value.ul : 0;
    }
    // The RTF body writer's steps: the file through OpenStreamOnFile into
    // the wrapped PR_RTF_COMPRESSED stream, RTFSync when the store lacks
    // STORE_RTF_OK. Returns the message, saved.
    ComPtr<IMessage> writeBody(IMsgStore *store, const std::string &rtfPath) {
        auto inbox = inboxOf(store);
        ComPtr<IMessage> message;
        EXPECT_EQ(inbox->CreateMessage(nullptr, 0, out(message)), com::S_OK);
        ComPtr<IStream> file;
        EXPECT_EQ(OpenStreamOnFile(MAPIAllocateBuffer, MAPIFreeBuffer, STGM_SHARE_DENY_WRITE, rtfPath.c_str(), nullptr,
                                   out(file)),
                  com::S_OK);
        ComPtr<IUnknown> property;
        // With MAPI_DEFERRED_ERRORS a provider may report a failed open at a later call, so the
        // checks on the following calls matter as well.
        EXPECT_EQ(message->OpenProperty(PR_RTF_COMPRESSED, &com::IID_IStream, 0,
                                        MAPI_CREATE | MAPI_MODIFY | MAPI_DEFERRED_ERRORS, out(property)),
                  com::S_OK);
        const ULONG mask = supportMask(store);
        ComPtr<IStream> wrapped;
        // Only the STORE_UNCOMPRESSED_RTF bit of the mask is passed on, so the store's own mask
        // decides whether the wrapper may write the RTF uncompressed.
        EXPECT_EQ(WrapCompressedRTFStream(static_cast<IStream *>(property.get()),
                                          MAPI_MODIFY | (mask & STORE_UNCOMPRESSED_RTF), out(wrapped)),
                  com::S_OK);
        com::STATSTG facts{};
        // CopyTo needs a byte count, and the file's size supplies it.
        EXPECT_EQ(file->Stat(&facts, com::STATFLAG_NONAME), com::S_OK);
        EXPECT_EQ(file->CopyTo(wrapped.get(), facts.cbSize, nullptr, nullptr), com::S_OK);
        // The RTF must be in the property before RTFSync is told that it changed.
        EXPECT_EQ(wrapped->Commit(0), com::S_OK);
        if (!(mask & STORE_RTF_OK)) {
            BOOL updated = 0;
            EXPECT_EQ(RTFSync(message.get(), RTF_SYNC_RTF_CHANGED, &updated), com::S_OK);
            EXPECT_TRUE(updated);
        }
        // Released from the outside in: the wrapper still holds the property stream it writes to.
        // KEEP_OPEN_READWRITE then leaves the message usable for the caller.
        wrapped.reset();
        property.reset();
        EXPECT_EQ(message->SaveChanges(KEEP_OPEN_READWRITE), com::S_OK);
        return message;
    }
    // Returns the property as stored, with its 16-byte header, where rtfBody returns the decoded
    // RTF.
    std::string compressedBody(IMessage *message) {
        ComPtr<IUnknown> property;
        EXPECT_EQ(message->OpenProperty(PR_RTF_COMPRESSED, &com::IID_IStream, 0, 0, out(property)), com::S_OK);
        return property ? readStream(static_cast<IStream *>(property.get())) : "";
    }
    std::string rtfBody(IMessage *message) {
        ComPtr<IUnknown> property;
        EXPECT_EQ(message->OpenProperty(PR_RTF_COMPRESSED, &com::IID_IStream, 0, 0, out(property)), com::S_OK);
        ComPtr<IStream> wrapped;
        EXPECT_EQ(WrapCompressedRTFStream(static_cast<IStream *>(property.get()), 0, out(wrapped)), com::S_OK);
        return wrapped ? readStream(wrapped.get()) : "";
    }

    TempDir dir_;
    ScopedEnv noControl_{"QP_MAPISIM_CONTROL", ""};
};

TEST_F(RtfStreamTest, FilesAsStreams) {
    writeFile(dir_.file("body.rtf"), "{\\rtf1 hello}");
    ComPtr<IStream> stream;
    ASSERT_EQ(
        OpenStreamOnFile(MAPIAllocateBuffer, MAPIFreeBuffer, 0, dir_.file("body.rtf").c_str(), nullptr, out(stream)),
        com::S_OK);
    EXPECT_EQ(readStream(stream.get()), "{\\rtf1 hello}");
    // Flags of 0 open the file for reading only.
    EXPECT_EQ(stream->Write("x", 1, nullptr), MAPI_E_NO_ACCESS);
    ComPtr<IStream> missing;
    EXPECT_EQ(
        OpenStreamOnFile(MAPIAllocateBuffer, MAPIFreeBuffer, 0, dir_.file("none.rtf").c_str(), nullptr, out(missing)),
        MAPI_E_NOT_FOUND);
    // A file of its own, gone with the stream.
    ComPtr<IStream> scratch;
    // With SOF_UNIQUEFILENAME the path names a directory and the last argument is the prefix of
    // the file name made there.
    ASSERT_EQ(OpenStreamOnFile(MAPIAllocateBuffer, MAPIFreeBuffer,
                               SOF_UNIQUEFILENAME | STGM_DELETEONRELEASE | com::STGM_READWRITE, dir_.path().c_str(),
                               "rtf", out(scratch)),
              com::S_OK);
    ASSERT_EQ(scratch->Write("abc", 3, nullptr), com::S_OK);
    // The write left the position at 3, so without this step the read would start at the end and
    // find nothing.
    ASSERT_EQ(scratch->Seek(0, com::STREAM_SEEK_SET, nullptr), com::S_OK);
    EXPECT_EQ(readStream(scratch.get()), "abc");
    scratch.reset();
    int left = 0;
    // Counts names that begin with "rtf". The body.rtf written above only ends that way and is not
    // counted.
    for (const auto &entry : std::filesystem::directory_iterator(dir_.path()))
        left += entry.path().filename().string().rfind("rtf", 0) == 0;
    EXPECT_EQ(left, 0);
}

TEST_F(RtfStreamTest, RtfBodiesWriteAndReadBackWithRtfSyncOnlyWhereTheStoreAsks) {
    const std::string rtf = "{\\rtf1\\ansi\\ansicpg1252\\pard hello world, hello world, hello world}\r\n";
    writeFile(dir_.file("body.rtf"), rtf);
    struct Case {
        const char *store;
        ULONG options;
        unsigned long syncs;
    };
    for (const Case &c : {Case{"rtf-ok.mst", 0, 0}, Case{"no-rtf-ok.mst", kMapiSimNoRtfOk, 1}}) {
        SCOPED_TRACE(c.store);
        auto store = makeStore(c.store, c.options);
        EXPECT_EQ((supportMask(store.get()) & STORE_RTF_OK) != 0, c.options == 0);
        // The call count runs on across stores and tests, so only the difference is compared.
        unsigned long before = MapiSimCallCount("RTFSync");
        auto message = writeBody(store.get(), dir_.file("body.rtf"));
        EXPECT_EQ(MapiSimCallCount("RTFSync") - before, c.syncs);
        const std::string stream = compressedBody(message.get());
        // Makes sure there is data after the 16-byte header. Bytes 8 to 11 of the header hold the
        // format mark, "LZFu" for compressed data.
        ASSERT_GT(stream.size(), 16u);
        EXPECT_EQ(stream.substr(8, 4), "LZFu");
        // The input is 69 bytes, so the stream must stay below 85, header included. The repeated
        // words are what lets it shrink.
        EXPECT_LT(stream.size(), rtf.size() + 16); // it compressed
        EXPECT_EQ(rtfBody(message.get()), rtf);
    }
}

TEST_F(RtfStreamTest, MessagesTellTheirStoresSupportMask) {
    for (ULONG options : {ULONG(0), kMapiSimNoRtfOk}) {
        SCOPED_TRACE(options);
        auto store = makeStore(options ? "mask-no-rtf-ok.mst" : "mask.mst", options);
        auto inbox = inboxOf(store.get());
        ComPtr<IMessage> message;
        ASSERT_EQ(inbox->CreateMessage(nullptr, 0, out(message)), com::S_OK);
        // The first pass looks at a message that was never saved, the second at the same message
        // after the save that ends the first pass.
        for (int saved = 0; saved < 2; ++saved) {
            SPropValue *mask = nullptr;
            ASSERT_EQ(HrGetOneProp(message.get(), PR_STORE_SUPPORT_MASK, &mask), com::S_OK);
            Buffer<SPropValue> held(mask);
            EXPECT_EQ(mask->Value.ul, supportMask(store.get()));
            // Made by the store: neither listed nor settable.
            SPropTagArray *tags = nullptr;
            ASSERT_EQ(message->GetPropList(0, &tags), com::S_OK);
            Buffer<SPropTagArray> heldTags(tags);
            EXPECT_EQ(std::count(tags->aulPropTag, tags->aulPropTag + tags->cValues, PR_STORE_SUPPORT_MASK), 0);
            ASSERT_EQ(message->SaveChanges(KEEP_OPEN_READWRITE), com::S_OK);
        }
    }
}

TEST_F(RtfStreamTest, UncompressedRtfIsKeptAsMela) {
    auto store = makeStore("mela.mst", 0);
    auto inbox = inboxOf(store.get());
    ComPtr<IMessage> message;
    ASSERT_EQ(inbox->CreateMessage(nullptr, 0, out(message)), com::S_OK);
    ComPtr<IUnknown> property;
    ASSERT_EQ(message->OpenProperty(PR_RTF_COMPRESSED, &com::IID_IStream, 0, MAPI_CREATE | MAPI_MODIFY, out(property)),
              com::S_OK);
    {
        ComPtr<IStream> wrapped;
        // The flag is passed directly here, whatever the store's mask says, to force the
        // uncompressed form.
        ASSERT_EQ(WrapCompressedRTFStream(static_cast<IStream *>(property.get()), MAPI_MODIFY | STORE_UNCOMPRESSED_RTF,
                                          out(wrapped)),
                  com::S_OK);
        ASSERT_EQ(wrapped->Write("{\\rtf1 x}", 9, nullptr), com::S_OK);
        // Released without a Commit: the RTF still goes in.
    }
    // The wrapper is already gone with its block, so its bytes have reached the property stream
    // before this releases it.
    property.reset();
    ASSERT_EQ(message->SaveChanges(KEEP_OPEN_READWRITE), com::S_OK);
    const std::string stream = compressedBody(message.get());
    EXPECT_EQ(stream.substr(8, 4), "MELA");
    // In the "MELA" form the RTF follows the 16-byte header unchanged.
    EXPECT_EQ(stream.substr(16), "{\\rtf1 x}");
    EXPECT_EQ(rtfBody(message.get()), "{\\rtf1 x}");
}

TEST_F(RtfStreamTest, ADamagedBodyGivesTheDecodersErrorAndNoBytes) {
    auto store = makeStore("damaged.mst", 0);
    writeFile(dir_.file("body.rtf"), "{\\rtf1 hello hello hello}");
    auto message = writeBody(store.get(), dir_.file("body.rtf"));
    std::string stream = compressedBody(message.get());
    // XOR with a nonzero value always changes the byte, so the stored CRC cannot match the data
    // any more.
    stream[12] ^= 0x5A; // the CRC
    ComPtr<IStream> damaged(com::ComPtr<IStream>::adopt(
        com::newMemoryStream({reinterpret_cast<const std::uint8_t *>(stream.data()), stream.size()})));
    ComPtr<IStream> wrapped;
    // The error comes from the wrap call itself, before any Read, and no stream is handed out.
    EXPECT_EQ(WrapCompressedRTFStream(damaged.get(), 0, out(wrapped)), MAPI_E_CORRUPT_DATA);
    EXPECT_FALSE(wrapped);
    EXPECT_NE(std::string(MapiSimLastError()).find("CRC mismatch"), std::string::npos) << MapiSimLastError();
    // An empty stream (a body just made) reads as no RTF.
    ComPtr<IStream> empty(com::ComPtr<IStream>::adopt(com::newMemoryStream()));
    ASSERT_EQ(WrapCompressedRTFStream(empty.get(), 0, out(wrapped)), com::S_OK);
    EXPECT_EQ(readStream(wrapped.get()), "");
}

// A message whose only body is RTF reads with the RTF's text as PR_BODY,
// as a mail store gives it: asked for by GetProps or OpenProperty, in
// either string type, never listed or stored; a body of its own wins, and
// a damaged RTF gives none.
TEST_F(RtfStreamTest, AnRtfOnlyMessageReadsWithTheRtfsTextAsItsBody) {
    auto store = makeStore("body.mst", 0);
    writeFile(dir_.file("body.rtf"),
              "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0 Arial;}}\\f0\\fs20 caf\\'e9 \\u8364?\\par second line}");
    auto message = writeBody(store.get(), dir_.file("body.rtf"));
    auto bodyOf = [](IMessage *m, ULONG tag) -> std::string {
        SPropValue *value = nullptr;
        if (HrGetOneProp(m, tag, &value) != com::S_OK)
            return "<none>";
        Buffer<SPropValue> held(value);
        return PROP_TYPE(tag) == PT_UNICODE ? platform::utf16ToUtf8(value->Value.lpszW)
                                            : std::string(value->Value.lpszA);
    };
    EXPECT_EQ(bodyOf(message.get(), PR_BODY_W), "caf\u00E9 \u20AC\r\nsecond line");
    // In code page 1252 the accented letter is byte E9 and the euro sign is byte 80.
    EXPECT_EQ(bodyOf(message.get(), PR_BODY_A), "caf\xE9 \x80\r\nsecond line");
    ComPtr<IUnknown> stream;
    ASSERT_EQ(message->OpenProperty(PR_BODY_W, &com::IID_IStream, 0, 0, out(stream)), com::S_OK);
    // The stream holds UTF-16 without a terminator: 19 characters make 38 bytes. The plain ASCII
    // string has the same number of characters, so its size() can be used for the count.
    EXPECT_EQ(readStream(static_cast<IStream *>(stream.get())).size(), 2 * std::string("cafe E\r\nsecond line").size());
    SPropTagArray *tags = nullptr;
    ASSERT_EQ(message->GetPropList(0, &tags), com::S_OK);
    Buffer<SPropTagArray> heldTags(tags);
    // Compares property ids without their types, so a body listed as either string type would be
    // found.
    EXPECT_EQ(std::count_if(tags->aulPropTag, tags->aulPropTag + tags->cValues,
                            [](ULONG tag) { return PROP_ID(tag) == PROP_ID(PR_BODY_W); }),
              0);

    // Set as 8-bit text and read below as Unicode, so the message's own body is also converted
    // between the two types.
    SPropValue own{};
    own.ulPropTag = PR_BODY_A;
    own.Value.lpszA = const_cast<char *>("typed text");
    ASSERT_EQ(message->SetProps(1, &own, nullptr), com::S_OK);
    ASSERT_EQ(message->SaveChanges(KEEP_OPEN_READWRITE), com::S_OK);
    EXPECT_EQ(bodyOf(message.get(), PR_BODY_W), "typed text");

    auto inbox = inboxOf(store.get());
    ComPtr<IMessage> damaged;
    ASSERT_EQ(inbox->CreateMessage(nullptr, 0, out(damaged)), com::S_OK);
    // The RTF is still in the message after it got a body of its own, and serves here as the
    // source for a damaged copy.
    std::string broken = compressedBody(message.get());
    broken[12] ^= 0x5A; // the CRC
    SPropValue rtf{};
    rtf.ulPropTag = PR_RTF_COMPRESSED;
    rtf.Value.bin.cb = ULONG(broken.size());
    rtf.Value.bin.lpb = reinterpret_cast<BYTE *>(broken.data());
    // The damaged bytes are set as a plain property value, not through the wrapper, and setting
    // them succeeds; the damage shows only when a body is asked for.
    ASSERT_EQ(damaged->SetProps(1, &rtf, nullptr), com::S_OK);
    EXPECT_EQ(bodyOf(damaged.get(), PR_BODY_W), "<none>");
}

TEST_F(RtfStreamTest, ComponentPathComesFromTheRegistryStore) {
    // Points the lookup at this test's directory, where registry.dat is written; it must be set
    // before FGetComponentPath is called.
    ScopedEnv data("QP_DATA_DIR", dir_.path());
    platform::FileRegistryStore registry(dir_.file("registry.dat"));
    ASSERT_TRUE(registry.setValue("HKEY_LOCAL_MACHINE\\Software\\Quorvane\\MAPI Components",
                                  "{FF1D0740-D227-11D1-A4B0-006008AF820E}",
                                  platform::RegistryValue::fromText("/opt/mail/libmapi.so")));
    char path[260];
    EXPECT_TRUE(FGetComponentPath("{FF1D0740-D227-11D1-A4B0-006008AF820E}", "1033", path, sizeof path, 1));
    EXPECT_STREQ(path, "/opt/mail/libmapi.so");
    EXPECT_FALSE(FGetComponentPath("{00000000-0000-0000-0000-000000000000}", "1033", path, sizeof path, 1));
    // The path is 20 characters and needs 21 bytes with its terminator. A buffer of 8 makes the
    // call return false.
    char small[8];
    EXPECT_FALSE(FGetComponentPath("{FF1D0740-D227-11D1-A4B0-006008AF820E}", "1033", small, sizeof small, 1));
}

TEST(MapiExports, TheLibraryExportsTheFunctionsTheConnectorBinds) {
    // RTLD_NOW resolves the library's undefined functions at once, so one that cannot be found
    // fails here and not at a later call. RTLD_LOCAL keeps its names out of the lookup of other
    // libraries.
    void *library = dlopen((qp::test::binDir() + "/libmapisim.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    // EXPECT lets the loop go on, so one run names every export that is absent.
    for (const char *name : {"MAPILogonEx", "MAPIInitialize", "MAPIUninitialize", "MAPIAllocateBuffer",
                             "MAPIAllocateMore", "MAPIFreeBuffer", "MAPIAdminProfiles", "HrQueryAllRows", "UlRelease",
                             "FreeProws", "HrGetOneProp", "OpenStreamOnFile", "RTFSync", "WrapCompressedRTFStream",
                             "OpenIMsgSession", "CloseIMsgSession", "OpenIMsgOnIStg", "MAPIGetDefaultMalloc"})
        EXPECT_NE(dlsym(library, name), nullptr) << name;
    EXPECT_NE(dlsym(library, "FGetComponentPath"), nullptr);
    dlclose(library);
}

} // namespace
} // namespace qp::mapi::test
