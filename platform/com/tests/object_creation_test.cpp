// Object creation through the registry store and the plug-in loader, with
// the test doubles of both: the class is served by a "library" of the fake
// loader whose DllGetClassObject is a function of this test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/com/com_object.h"
#include "platform/com/object_creation.h"
#include "platform/plugin_loader.h"
#include "platform/registry_store.h"

namespace {

using namespace qp::com;
namespace platform = qp::platform;

// Runs CoCreateInstance and createInstance against a fake plug-in loader and an in-memory registry
// that the fixture installs for the whole process. A creation goes from the class's InprocServer32
// value to a library path, from there through the loader to sumGetClassObject, and from its class
// factory to a Sum. The tests watch this path from outside, through getClassObjectCalls, the
// loader's record of opened and closed libraries, the live object count and the reason text of a
// failed creation. Objects are released before the last uninitialize, and both doubles stay
// installed until the starts are balanced.
const CLSID kClass{0x0A0B0C0D, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};
const IID IID_ITestSum{0x0A0B0C0E, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};
const std::string kServerPath = "/opt/servers/libsum.so";

struct ITestSum : IDispatch {
    static constexpr const IID &iid = IID_ITestSum;
    using Parent = IDispatch;
    virtual int sum(int a, int b) = 0;

protected:
    // Protected and not virtual, so deleting through an ITestSum pointer does not compile; a
    // holder has to call Release.
    ~ITestSum() = default;
};

class Sum final : public ComObject<ITestSum> {
public:
    int sum(int a, int b) override { return a + b; }

private:
    // Private, so no Sum can live on the stack or be deleted from outside; it ends with its last
    // reference.
    ~Sum() override = default;
};

// A global because the entry point is a plain function address with no room for a context. SetUp
// puts it back to 0, so the tests do not see one another's calls.
int getClassObjectCalls = 0;

// Plays the library's exported entry point. The out pointer is nulled first, so the early return
// for another class leaves nothing stale behind.
HRESULT sumGetClassObject(REFCLSID clsid, REFIID riid, void **object) {
    ++getClassObjectCalls;
    *object = nullptr;
    if (!(clsid == kClass))
        return CLASS_E_CLASSNOTAVAILABLE;
    // The new factory carries one reference that belongs to this function. QueryInterface adds the
    // caller's on success, and Release then drops ours; if the interface was refused, that same
    // Release frees the factory, so neither path leaks.
    auto *factory = new ClassFactoryOf<Sum>();
    HRESULT result = factory->QueryInterface(riid, object);
    factory->Release();
    return result;
}

// The doubles are members, while the loader and registry settings are process-wide pointers to
// them. TearDown must therefore clear both pointers before the fixture object is destroyed, or
// they would dangle into the next test.
class ObjectCreationTest : public ::testing::Test {
protected:
    void SetUp() override {
        getClassObjectCalls = 0;
        loader_.add(kServerPath, {{"DllGetClassObject", reinterpret_cast<void *>(&sumGetClassObject)}});
        // A library that opens but exports another name, so looking up DllGetClassObject in it
        // fails. The NoDllGetClassObject row uses it.
        loader_.add("/opt/servers/libplain.so", {{"SomethingElse", reinterpret_cast<void *>(&sumGetClassObject)}});
        platform::setPluginLoader(&loader_);
        platform::setRegistry(&registry_);
        registerClass(kClass, kServerPath);
    }
    void TearDown() override {
        // Makes up for a test that an ASSERT ended early with starts still open. It has to come
        // before the loader is taken away, because the last CoUninitialize closes the libraries
        // through it.
        while (initialized_ > 0)
            uninitialize();
        platform::setPluginLoader(nullptr);
        platform::setRegistry(nullptr);
        EXPECT_TRUE(expectNoLiveObjects().ok()) << expectNoLiveObjects().message();
    }

    // An ASSERT returns from this helper alone, so the calling test goes on after a failure here,
    // though it is marked failed. The empty value name stands for the key's default value.
    void registerClass(REFCLSID clsid, const std::string &path) {
        ASSERT_TRUE(registry_.setValue(inprocServerKey(clsid), "", platform::RegistryValue::fromText(path)).ok());
    }
    HRESULT initialize() {
        // Counts the call whatever CoInitialize returns: the S_FALSE of a repeated start needs its
        // own CoUninitialize just as S_OK does.
        ++initialized_;
        return CoInitialize(nullptr);
    }
    void uninitialize() {
        --initialized_;
        CoUninitialize();
    }

    platform::FakePluginLoader loader_;
    platform::MemoryRegistryStore registry_;
    int initialized_ = 0;
};

TEST_F(ObjectCreationTest, MakesAnObjectThatAnswersThroughItsInterface) {
    ASSERT_EQ(initialize(), S_OK);
    ComPtr<ITestSum> object;
    // CLSCTX_LOCAL_SERVER is set as well, to show that a wider context mask does not keep the
    // in-process server from being used.
    ASSERT_EQ(
        CoCreateInstance(kClass, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_ITestSum, object.receive()),
        S_OK);
    ASSERT_TRUE(object);
    EXPECT_EQ(object->sum(2, 3), 5);
    // A raw pointer, so the reference that QueryInterface adds must be released by hand; otherwise
    // the object would outlive object.reset() and fail the live object check in TearDown.
    IDispatch *dispatch = nullptr;
    ASSERT_EQ(object->QueryInterface(IID_IDispatch, reinterpret_cast<void **>(&dispatch)), S_OK);
    dispatch->Release();
    // Released before the last uninitialize, since that closes the library, and with a real one
    // the object's code would go with it.
    object.reset();
    uninitialize();
}

TEST_F(ObjectCreationTest, LibraryStaysLoadedUntilTheLastUninitialize) {
    ASSERT_EQ(initialize(), S_OK);
    ASSERT_EQ(initialize(), S_FALSE); // already started
    ComPtr<IUnknown> first, second;
    ASSERT_EQ(CoCreateInstance(kClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, first.receive()), S_OK);
    ASSERT_EQ(CoCreateInstance(kClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, second.receive()), S_OK);
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(loader_.opened(), std::vector<std::string>{kServerPath}); // opened once
    // The entry point is asked once per creation, two in all, while the open library is shared
    // between them.
    EXPECT_EQ(getClassObjectCalls, 2);
    first.reset();
    second.reset();
    EXPECT_EQ(liveObjectCount(), 0);

    uninitialize();
    EXPECT_EQ(loader_.openCount(), 1); // one CoInitialize still counts
    EXPECT_TRUE(loader_.closed().empty());
    uninitialize();
    EXPECT_EQ(loader_.openCount(), 0);
    EXPECT_EQ(loader_.closed(), std::vector<std::string>{kServerPath});

    // Called directly and not through uninitialize(), which would take initialized_ to -1. The
    // next initialize() would then bring it to 0, and TearDown would miss a start left open.
    CoUninitialize(); // one too many: nothing happens
    EXPECT_EQ(loader_.closed().size(), 1u);
    // A new start opens the library again.
    ASSERT_EQ(initialize(), S_OK);
    ASSERT_EQ(CoCreateInstance(kClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, first.receive()), S_OK);
    first.reset();
    // opened() is a history and now holds the same path twice, while openCount() tells how many
    // are open at the moment.
    EXPECT_EQ(loader_.opened().size(), 2u);
    uninitialize();
    EXPECT_EQ(loader_.openCount(), 0);
}

TEST_F(ObjectCreationTest, NeedsCoInitialize) {
    // Starts as a non-null junk value, so the null check below proves that the failed call wrote
    // to the pointer.
    void *object = reinterpret_cast<void *>(0x1);
    Creation made = createInstance(kClass, nullptr, IID_IUnknown, &object);
    EXPECT_EQ(made.result, CO_E_NOTINITIALIZED);
    EXPECT_EQ(object, nullptr);
    EXPECT_TRUE(loader_.opened().empty());
    ASSERT_EQ(initialize(), S_OK);
    EXPECT_EQ(CoCreateInstance(kClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr), E_POINTER);
    uninitialize();
}

// One row of the table below. The name also becomes the test's suffix, so it must be unique and
// made of letters and digits.
struct BadRegistration {
    const char *name;
    // Kept as text and not as a CLSID, so that a malformed one can be passed to createInstance
    // too.
    std::string clsidText;
    // What the registry holds under the class's InprocServer32 key
    // (nothing when empty).
    std::vector<std::pair<std::string, platform::RegistryValue>> values;
    bool keyOnly; // the class key without InprocServer32
    std::string reason;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// BadRegistration. Without it a failure would show the row as raw bytes.
void PrintTo(const BadRegistration &row, std::ostream *out) { *out << row.name; }

class BadRegistrationTest : public ObjectCreationTest, public ::testing::WithParamInterface<BadRegistration> {};

// Differs from kClass in its second group, 9999 against 1111, so the good registration made by
// SetUp cannot satisfy these rows.
const std::string kOther = "{0A0B0C0D-9999-2222-3333-444455556666}";
// Built from kOther, and used by the table further down. Constants of one source file are
// initialized from top to bottom, so this order must stay.
const std::string kOtherKey = "HKEY_CLASSES_ROOT\\CLSID\\" + kOther;

TEST_P(BadRegistrationTest, IsClassNotRegisteredNamingWhatIsWrong) {
    const BadRegistration &row = GetParam();
    if (row.keyOnly) {
        ASSERT_TRUE(registry_.createKey(kOtherKey).ok());
    }
    // Writes the values without creating the key first, so setValue has to make the missing keys
    // on the way. A row with no values leaves InprocServer32 absent.
    for (const auto &[name, value] : row.values) {
        ASSERT_TRUE(registry_.setValue(kOtherKey + "\\InprocServer32", name, value).ok());
    }
    ASSERT_EQ(initialize(), S_OK);
    void *object = reinterpret_cast<void *>(0x1);
    Creation made = createInstance(row.clsidText, nullptr, IID_IUnknown, &object);
    EXPECT_EQ(made.result, REGDB_E_CLASSNOTREG);
    EXPECT_EQ(object, nullptr);
    // The rows share one result code, so the reason is what tells a missing key from, say, a
    // relative path.
    EXPECT_EQ(made.reason, "class not registered: " + row.reason);
    uninitialize();
    // Matters most for NoDllGetClassObject, whose library does get opened before the entry point
    // is found missing.
    EXPECT_EQ(loader_.openCount(), 0); // nothing left open
}

// The rows run from a missing class key through a missing, mistyped, empty or relative path to a
// library that cannot be used. The malformed CLSID has 11 digits in its last group where 12 are
// due.
INSTANTIATE_TEST_SUITE_P(
    Registrations, BadRegistrationTest,
    ::testing::Values(BadRegistration{"Unregistered", kOther, {}, false, "no key " + kOtherKey},
                      BadRegistration{"NoServerKey", kOther, {}, true, "no key " + kOtherKey + "\\InprocServer32"},
                      BadRegistration{"NoDefaultValue",
                                      kOther,
                                      {{"ThreadingModel", platform::RegistryValue::fromText("Apartment")}},
                                      false,
                                      kOtherKey + "\\InprocServer32 has no default value"},
                      BadRegistration{"NumberValue",
                                      kOther,
                                      {{"", platform::RegistryValue::fromNumber(1)}},
                                      false,
                                      "the default value of " + kOtherKey + "\\InprocServer32 is not a text"},
                      BadRegistration{"EmptyPath",
                                      kOther,
                                      {{"", platform::RegistryValue::fromText("")}},
                                      false,
                                      "the default value of " + kOtherKey + "\\InprocServer32 is empty"},
                      BadRegistration{"RelativePath",
                                      kOther,
                                      {{"", platform::RegistryValue::fromText("servers/libsum.so")}},
                                      false,
                                      kOtherKey + "\\InprocServer32 names \"servers/libsum.so\", not a full path"},
                      BadRegistration{"NoSuchFile",
                                      kOther,
                                      {{"", platform::RegistryValue::fromText("/opt/servers/missing.so")}},
                                      false,
                                      "cannot load /opt/servers/missing.so: No such file or directory"},
                      BadRegistration{"NoDllGetClassObject",
                                      kOther,
                                      {{"", platform::RegistryValue::fromText("/opt/servers/libplain.so")}},
                                      false,
                                      "/opt/servers/libplain.so has no DllGetClassObject"},
                      BadRegistration{
                          "MalformedClsid",
                          "{0A0B0C0D-1111-2222-3333-44445555666}",
                          {},
                          false,
                          "\"{0A0B0C0D-1111-2222-3333-44445555666}\" is not a CLSID of the form {8-4-4-4-12}"}),
    [](const ::testing::TestParamInfo<BadRegistration> &info) { return std::string(info.param.name); });

TEST_F(ObjectCreationTest, ServerAnswersPassThroughWithTheirReason) {
    ASSERT_EQ(initialize(), S_OK);
    // The library serves another class than the one registered to it.
    const CLSID stranger{0x0A0B0C0D, 0x7777, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};
    registerClass(stranger, kServerPath);
    void *object = nullptr;
    Creation made = createInstance(stranger, nullptr, IID_IUnknown, &object);
    // The server's own code comes back here, not REGDB_E_CLASSNOTREG: the registration was good
    // and the library answered. 0x80040111 in the reason is CLASS_E_CLASSNOTAVAILABLE.
    EXPECT_EQ(made.result, CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(made.reason, "DllGetClassObject of " + kServerPath + " answered 0x80040111 for " + guidText(stranger));

    // An interface the object has not.
    made = createInstance(kClass, nullptr, IID_IClassFactory, &object);
    // The class factory was obtained this time, and the refusal concerns the new object: Sum does
    // not implement IClassFactory. 0x80004002 is E_NOINTERFACE.
    EXPECT_EQ(made.result, E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    EXPECT_NE(made.reason.find("answered 0x80004002 for interface " + guidText(IID_IClassFactory)), std::string::npos)
        << made.reason;

    // No aggregation.
    ComPtr<IUnknown> outer = ComPtr<IUnknown>::adopt(new Sum());
    // Any non-null outer object asks for aggregation, so a second Sum serves as one.
    EXPECT_EQ(CoCreateInstance(kClass, outer.get(), CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(object, nullptr);
    outer.reset();
    uninitialize();
}

} // namespace
