// The binding to the MAPI library with a FakePluginLoader and a registry
// double: where the library comes from (a provider already loaded, the
// default mail client's MSI component, "DllPathEx" before "DllPath", the
// program folder), paths refused, every wrapper failing without a library,
// the look-ups made again after the binding changed, and eight threads
// racing to bind.
#include "connectors/mapi/mapi_binding.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"

namespace qp::exh {
namespace {

const std::string kProgram = "/opt/qp/bin/";
// The appended file name needs the slash that ends kProgram, giving "/opt/qp/bin/libmapisim.so".
// The tests register and expect exactly this string.
const std::string kSimulator = kProgram + "libmapisim.so";
const std::string kClientKey = "Software\\Clients\\Mail\\Microsoft Outlook";

// The two results differ so that a test can tell from the returned number, 11 or 22, which
// function table a wrapper's address came from.
HRESULT initializeA(void *) { return 11; }
HRESULT initializeB(void *) { return 22; }

// Written by componentPath and read after the case loop of the first test. They keep the latest
// request, so a later case that also asked for a component would overwrite them.
std::string componentAsked, qualifierAsked;
BOOL componentPath(const char *component, const char *qualifier, char *path, mapi::DWORD size, BOOL) {
    componentAsked = component;
    qualifierAsked = qualifier;
    std::strncpy(path, "/opt/outlook/component.so", size - 1);
    return 1;
}

// Each library gets both entries, so the same table can serve as the stub that is asked for a
// component path and as the provider itself. The other MAPI functions are left out.
std::map<std::string, void *> library(HRESULT (*initialize)(void *)) {
    return {{"MAPIInitialize", reinterpret_cast<void *>(initialize)},
            {"FGetComponentPath", reinterpret_cast<void *>(componentPath)}};
}

// The registry double: values by "key|name", and how many reads were made.
struct Registry {
    std::map<std::string, std::string> values;
    int reads = 0;
    MachineRegistryReader reader() {
        // The lambda holds a pointer to this Registry, so the object must stay in place and
        // outlive every binding that was given the reader.
        return [this](const std::string &key, const std::string &name) -> std::optional<std::string> {
            // Counted before the search, so a read that finds nothing counts too.
            ++reads;
            auto found = values.find(key + "|" + name);
            if (found == values.end())
                return std::nullopt;
            return found->second;
        };
    }
};

// Builds a registry whose default mail client is Outlook. A pair such as {"DllPath", p} is stored
// under "Software\\Clients\\Mail\\Microsoft Outlook|DllPath".
Registry outlookClient(std::map<std::string, std::string> clientValues) {
    Registry registry;
    registry.values["Software\\Clients\\Mail|"] = "Microsoft Outlook";
    for (const auto &[name, value] : clientValues)
        registry.values[kClientKey + "|" + name] = value;
    return registry;
}

struct SourceCase {
    const char *name;
    Registry registry;
    std::vector<std::string> libraries; // registered with the loader
    // Successful opens in order, the stub included. A path that could not be loaded is not listed,
    // which is why "missing.so" appears in no expectation.
    std::vector<std::string> expectedOpens;
};

TEST(QpexhMapiBinding, WhereTheLibraryComesFrom) {
    // Has to stay alive through the loop, since "%QPEXH_OUTLOOK%/plain.so" is expanded to
    // "/opt/outlook/plain.so" only when a case binds.
    test::ScopedEnv env("QPEXH_OUTLOOK", "/opt/outlook");
    // 5 + 260 + 3 = 268 characters. The case below also registers this path with the loader, so
    // falling back to the simulator comes from its length and not from a missing library.
    const std::string longPath = "/opt/" + std::string(260, 'x') + ".so";
    // Most client cases register the simulator as well, so an expectation without it shows that
    // the client's own path won over the program folder. In the MSI component case the simulator
    // is opened first as the stub, then the component it names, and "ex.so" stays unopened
    // although it could be loaded.
    const SourceCase cases[] = {
        {"NoMailClientTakesTheProgramFolder", Registry{}, {kSimulator}, {kSimulator}},
        {"DllPathExBeforeDllPath",
         outlookClient({{"DllPathEx", "/opt/outlook/ex.so"}, {"DllPath", "/opt/outlook/plain.so"}}),
         {kSimulator, "/opt/outlook/ex.so", "/opt/outlook/plain.so"},
         {"/opt/outlook/ex.so"}},
        {"DllPathWhenDllPathExCannotBeLoaded",
         outlookClient({{"DllPathEx", "/opt/outlook/missing.so"}, {"DllPath", "/opt/outlook/plain.so"}}),
         {kSimulator, "/opt/outlook/plain.so"},
         {"/opt/outlook/plain.so"}},
        {"EnvironmentReferencesExpanded",
         outlookClient({{"DllPath", "%QPEXH_OUTLOOK%/plain.so"}}),
         {kSimulator, "/opt/outlook/plain.so"},
         {"/opt/outlook/plain.so"}},
        {"WindowsProviderNameMeansTheSimulator",
         outlookClient({{"DllPath", "C:\\Program Files\\Microsoft Office\\root\\Office16\\OLMAPI32.DLL"}}),
         {kSimulator},
         {kSimulator}},
        {"PathOf260CharactersRefused", outlookClient({{"DllPathEx", longPath}}), {kSimulator, longPath}, {kSimulator}},
        {"MsiComponentAskedThroughTheStub",
         outlookClient({{"MSIComponentID", "{COMPONENT}"},
                        {"MSIApplicationLCID", "Software\\Microsoft\\Office\\16.0\\Outlook LastUILanguage"},
                        {"DllPathEx", "/opt/outlook/ex.so"}}),
         {kSimulator, "/opt/outlook/component.so", "/opt/outlook/ex.so"},
         {kSimulator, "/opt/outlook/component.so"}},
        {"MsiComponentNeedsBothValues",
         outlookClient({{"MSIComponentID", "{COMPONENT}"}, {"DllPath", "/opt/o/p.so"}}),
         {kSimulator, "/opt/o/p.so"},
         {"/opt/o/p.so"}},
    };
    for (const SourceCase &c : cases) {
        SCOPED_TRACE(c.name);
        platform::FakePluginLoader loader;
        for (const std::string &path : c.libraries)
            loader.add(path, library(initializeA));
        // A copy, because the case is const while reading raises the counter. It is declared
        // before the binding and so destroyed after it.
        Registry registry = c.registry;
        MapiBinding binding(registry.reader(), &loader, kProgram);
        // This first call does the binding, so it must come before the loader's records are
        // checked. A failure here ends the whole test, later cases included.
        ASSERT_NE(binding.module(), nullptr);
        EXPECT_EQ(loader.opened(), c.expectedOpens);
        EXPECT_EQ(loader.openCount(), 1); // the stub was closed again
        EXPECT_EQ(binding.MAPIInitialize(nullptr), 11);
        // Asking again must return the same handle without binding anew, so the counter checked
        // next is still 1.
        EXPECT_EQ(binding.module(), binding.module());
        EXPECT_EQ(binding.bindings(), 1u);
    }
    // The case with only MSIComponentID runs after the one with both values. Had it asked the
    // stub, the qualifier kept here would have been replaced.
    EXPECT_EQ(componentAsked, "{COMPONENT}");
    EXPECT_EQ(qualifierAsked, "Software\\Microsoft\\Office\\16.0\\Outlook LastUILanguage");
}

TEST(QpexhMapiBinding, ProviderAlreadyLoadedIsUsedWithoutReadingTheRegistry) {
    platform::FakePluginLoader loader;
    loader.add(kSimulator, library(initializeA));
    auto held = loader.open(kSimulator);
    ASSERT_TRUE(held);
    Registry registry = outlookClient({{"DllPath", "/opt/outlook/plain.so"}});
    MapiBinding binding(registry.reader(), &loader, kProgram);
    EXPECT_EQ(binding.module(), *held);
    EXPECT_EQ(registry.reads, 0);
    // One open is the test's own and one is the binding's, so the binding holds its own reference
    // to the provider instead of borrowing the existing one.
    EXPECT_EQ(loader.openCount(), 2);
}

TEST(QpexhMapiBinding, NoLibraryMakesEveryWrapperFail) {
    // Nothing is registered, so the program folder yields no library either.
    platform::FakePluginLoader loader;
    Registry registry;
    MapiBinding binding(registry.reader(), &loader, kProgram);
    const HRESULT fail = com::E_FAIL;
    EXPECT_EQ(binding.module(), nullptr);
    EXPECT_EQ(binding.MAPIInitialize(nullptr), fail);
    EXPECT_EQ(binding.MAPILogonEx(0, "p", nullptr, 0, nullptr), fail);
    void *buffer = nullptr;
    EXPECT_EQ(binding.MAPIAllocateBuffer(8, &buffer), fail);
    EXPECT_EQ(binding.MAPIAllocateMore(8, nullptr, &buffer), fail);
    // Freeing reports 0 rather than E_FAIL, here and again below when the library lacks the
    // function.
    EXPECT_EQ(binding.MAPIFreeBuffer(nullptr), 0u);
    // Wrappers without a result, like this one, FreeProws and CloseIMsgSession, are only required
    // to return without a library.
    binding.MAPIUninitialize();
    EXPECT_EQ(binding.MAPIAdminProfiles(0, nullptr), fail);
    EXPECT_EQ(binding.HrQueryAllRows(nullptr, nullptr, nullptr, nullptr, 0, nullptr), fail);
    binding.FreeProws(nullptr);
    EXPECT_EQ(binding.HrGetOneProp(nullptr, 0, nullptr), fail);
    EXPECT_EQ(binding.OpenStreamOnFile(nullptr, nullptr, 0, "x", nullptr, nullptr), fail);
    EXPECT_EQ(binding.RTFSync(nullptr, 0, nullptr), fail);
    EXPECT_EQ(binding.WrapCompressedRTFStream(nullptr, 0, nullptr), fail);
    EXPECT_EQ(binding.OpenIMsgSession(nullptr, 0, nullptr), fail);
    binding.CloseIMsgSession(nullptr);
    EXPECT_EQ(
        binding.OpenIMsgOnIStg(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr),
        fail);
    EXPECT_EQ(binding.MAPIGetDefaultMalloc(), nullptr);
    // A library with the function missing: the same.
    loader.add(kSimulator, {});
    // The same binding object failed before and now succeeds, so a failed attempt is not
    // remembered and the next call tries again.
    EXPECT_NE(binding.module(), nullptr);
    EXPECT_EQ(binding.MAPIInitialize(nullptr), fail);
    EXPECT_EQ(binding.MAPIFreeBuffer(nullptr), 0u);
}

TEST(QpexhMapiBinding, ChangedBindingMakesTheWrappersLookUpAgain) {
    platform::FakePluginLoader loader;
    loader.add(kSimulator, library(initializeA));
    Registry registry;
    MapiBinding binding(registry.reader(), &loader, kProgram);
    // The first call binds and keeps the function's address, which the next step relies on.
    EXPECT_EQ(binding.MAPIInitialize(nullptr), 11);
    // The library's table changes, the binding does not: the address found
    // before is used.
    loader.add(kSimulator, library(initializeB));
    EXPECT_EQ(binding.MAPIInitialize(nullptr), 11);
    // Bound again: the counter moves and the wrapper looks its function up.
    binding.release();
    EXPECT_EQ(binding.MAPIInitialize(nullptr), 22);
    // The first binding and the one after release make 2. Replacing the loader's table did not
    // count.
    EXPECT_EQ(binding.bindings(), 2u);
}

TEST(QpexhMapiBinding, EightThreadsRacingKeepOneHandleAndFreeTheOthers) {
    // Only the first use of a binding races, so each round starts with a new loader and binding.
    // Repeating gives the threads more chances to overlap.
    for (int round = 0; round < 20; ++round) {
        platform::FakePluginLoader loader;
        loader.add(kSimulator, library(initializeA));
        Registry registry;
        // This reader keeps no state. The registry double raises a plain int on every read, which
        // would be a data race with eight threads.
        MapiBinding binding(
            [](const std::string &, const std::string &) -> std::optional<std::string> { return std::nullopt; },
            &loader, kProgram);
        // Sized in advance so that each thread writes its own element and no lock is needed.
        std::vector<platform::PluginHandle> seen(8);
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i)
            threads.emplace_back([&, i] { seen[i] = binding.module(); });
        // All threads must be joined before seen is read, and before the vector destroys them.
        for (std::thread &thread : threads)
            thread.join();
        for (platform::PluginHandle handle : seen)
            EXPECT_EQ(handle, seen[0]);
        EXPECT_NE(seen[0], nullptr);
        // Threads that lose the race take the winner's handle and do not raise the counter.
        EXPECT_EQ(binding.bindings(), 1u);
        EXPECT_EQ(loader.openCount(), 1);
        // Every open but the kept one was closed: if three threads each opened the library, two
        // handles were given back. With no overlap it is one open and no close.
        EXPECT_EQ(loader.closed().size() + 1, loader.opened().size());
    }
}

} // namespace
} // namespace qp::exh
