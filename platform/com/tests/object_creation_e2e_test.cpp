// Object creation from a real server library: libcomtestserver.so,
// registered in a registry store file by `qpreg import`, loaded with the
// dynamic linker, and unloaded by the last CoUninitialize.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "echo_test_server.h"
#include "platform/com/com_object.h"
#include "platform/com/object_creation.h"
#include "platform/com/text_conversion.h"
#include "platform/registry_store.h"
#include "tests/support/test_support.h"

namespace {

using namespace qp::com;
using namespace qp::com::test;

const std::string kServerDir = QP_COM_TEST_SERVER_DIR;
const std::string kServer = kServerDir + "libcomtestserver.so";
const std::string kNoEntry = kServerDir + "libcomtestnoentry.so";
const std::string kClassKey = std::string("HKEY_CLASSES_ROOT\\CLSID\\") + kEchoTestClsidText;

// Registers classes with `qpreg import` into a store file of a fresh data
// folder, and makes that store the one this process reads.
class ServerRegistration : public ::testing::Test {
protected:
    void SetUp() override {
        store_ = std::make_unique<qp::platform::FileRegistryStore>(data_.file("registry.dat"));
        qp::platform::setRegistry(store_.get());
    }
    void TearDown() override {
        qp::platform::setRegistry(nullptr);
        EXPECT_TRUE(expectNoLiveObjects().ok()) << expectNoLiveObjects().message();
    }

    // Imports "QPREG 1" followed by `lines` through qpreg.
    void import(const std::string &lines) {
        qp::test::CommandResult run = qp::test::runCommand({qp::test::binDir() + "/qpreg", "import", "-"},
                                                           "QPREG 1\n\n" + lines, {{"QP_DATA_DIR", data_.path()}});
        ASSERT_EQ(run.exitCode, 0) << run.errors;
    }
    void registerServer(const std::string &clsidText, const std::string &path) {
        import("[HKEY_CLASSES_ROOT\\CLSID\\" + clsidText + "\\InprocServer32]\n@=\"" + path +
               "\"\n\"ThreadingModel\"=\"Apartment\"\n");
    }

    static bool loaded(const std::string &path) {
        void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (handle)
            dlclose(handle);
        return handle != nullptr;
    }

    qp::test::TempDir data_;
    std::unique_ptr<qp::platform::FileRegistryStore> store_;
};

TEST_F(ServerRegistration, MakesTheServersObjectWhichAnswers) {
    registerServer(kEchoTestClsidText, kServer);
    ASSERT_FALSE(loaded(kServer));
    ASSERT_EQ(CoInitialize(nullptr), S_OK);

    ComPtr<IEchoTest> echo;
    HRESULT made = CoCreateInstance(CLSID_EchoTest, nullptr, CLSCTX_INPROC_SERVER, IID_IEchoTest, echo.receive());
    ASSERT_EQ(made, S_OK) << createInstance(CLSID_EchoTest, nullptr, IID_IEchoTest, echo.receive()).reason;
    EXPECT_TRUE(loaded(kServer));
    // A BSTR made here goes in; one made in the server comes back and is
    // freed here.
    UniqueBstr question = makeBstr(Utf8ToWide("Grüße 😀"));
    BSTR answer = nullptr;
    ASSERT_EQ(echo->Echo(question.get(), &answer), S_OK);
    EXPECT_EQ(WideToUtf8(answer), "echo: Grüße 😀");
    SysFreeString(answer);

    void *server = dlopen(kServer.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(server, nullptr);
    auto serverLiveObjects = reinterpret_cast<LiveObjectsFunction>(dlsym(server, "ComTestServerLiveObjects"));
    dlclose(server); // the server stays loaded for the layer
    ASSERT_NE(serverLiveObjects, nullptr);
    EXPECT_EQ(serverLiveObjects(), 1); // the server counts its own objects
    EXPECT_EQ(liveObjectCount(), 0);   // and this library none of them
    echo.reset();
    EXPECT_EQ(serverLiveObjects(), 0);

    CoUninitialize();
    EXPECT_FALSE(loaded(kServer)); // the last CoUninitialize unloaded it
}

TEST_F(ServerRegistration, BadRegistrationsAreClassNotRegisteredWithTheirReason) {
    struct Case {
        const char *name;
        std::string clsidText;
        std::string path; // registered for clsidText; none when empty
        std::string reason;
    };
    const std::string missing = kServerDir + "no-such-server.so";
    const Case cases[] = {
        {"unregistered", "{5E1F7C0A-3B2D-4E6F-9A8B-0C1D2E3F4A5C}", "",
         "no key HKEY_CLASSES_ROOT\\CLSID\\{5E1F7C0A-3B2D-4E6F-9A8B-0C1D2E3F4A5C}"},
        {"no such file", "{5E1F7C0A-3B2D-4E6F-9A8B-0C1D2E3F4A5D}", missing,
         "cannot load " + missing + ": No such file or directory"},
        {"relative path", "{5E1F7C0A-3B2D-4E6F-9A8B-0C1D2E3F4A5E}", "libcomtestserver.so",
         "HKEY_CLASSES_ROOT\\CLSID\\{5E1F7C0A-3B2D-4E6F-9A8B-0C1D2E3F4A5E}\\InprocServer32 names "
         "\"libcomtestserver.so\", not a full path"},
        {"no DllGetClassObject", "{5E1F7C0A-3B2D-4E6F-9A8B-0C1D2E3F4A5F}", kNoEntry,
         kNoEntry + " has no DllGetClassObject"},
        {"malformed CLSID", "{5E1F7C0A-3B2D-4E6F-9A8B-0C1D2E3F4A5}", "",
         "\"{5E1F7C0A-3B2D-4E6F-9A8B-0C1D2E3F4A5}\" is not a CLSID of the form {8-4-4-4-12}"},
    };
    for (const Case &c : cases)
        if (!c.path.empty())
            registerServer(c.clsidText, c.path);
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        IUnknown *object = nullptr;
        Creation made = createInstance(c.clsidText, nullptr, IID_IUnknown, reinterpret_cast<void **>(&object));
        EXPECT_EQ(made.result, REGDB_E_CLASSNOTREG);
        EXPECT_EQ(made.reason, "class not registered: " + c.reason);
        EXPECT_EQ(object, nullptr);
    }
    EXPECT_FALSE(loaded(kNoEntry)); // closed again at once
    CoUninitialize();
}

} // namespace
