// What the connector's session tests share: a data folder of their own with
// profiles and store files made by mapisim, a job of the engine, and a
// connector state on the program folder's MAPI stand-in, logged on through
// the connector's own Logon.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "base/text_buffer.h"
#include "connectors/mapi/exh_state.h"
#include "connectors/mapi/folder_list.h"
#include "connectors/mapi/mapi_values.h"
#include "connectors/mapi/session.h"
#include "platform/mapi/property_tags.h"
#include "qp/com_job.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::exh::test {

// A data folder (registry, profiles, servers) of its own, and mapisim on it.
struct MapiWorld {
    qp::test::TempDir data;
    qp::test::ScopedEnv dataEnv{"QP_DATA_DIR", data.path()};

    qp::test::CommandResult mapisim(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), qp::test::binDir() + "/mapisim");
        return qp::test::runCommand(arguments);
    }
    // A new store file in the data folder, filled from a description.
    std::string store(const std::string &name, const std::string &description = "") {
        const std::string path = data.file(name);
        auto made = mapisim({"create", path});
        EXPECT_EQ(made.exitCode, 0) << made.errors;
        if (!description.empty()) {
            qp::test::writeFile(path + ".json", description);
            auto loaded = mapisim({"load", path, path + ".json"});
            EXPECT_EQ(loaded.exitCode, 0) << loaded.errors;
        }
        return path;
    }
    // Names the program folder's stand-in as the machine's mail client, so
    // that a connector the engine loads in a test program (whose own folder
    // holds no MAPI library) binds it.
    void registerMailClient() {
        const std::string store = data.path() + "registry.dat";
        const std::string key = "HKEY_LOCAL_MACHINE\\Software\\Clients\\Mail";
        auto client = qp::test::runCommand(
            {qp::test::binDir() + "/qpreg", "set", "--store", store, key, "", "--text", "Stand-in"});
        ASSERT_EQ(client.exitCode, 0) << client.errors;
        auto path = qp::test::runCommand({qp::test::binDir() + "/qpreg", "set", "--store", store, key + "\\Stand-in",
                                          "DllPathEx", "--text", qp::test::binDir() + "/libmapisim.so"});
        ASSERT_EQ(path.exitCode, 0) << path.errors;
    }
    void profile(const std::string &name, const std::string &storePath, const std::string &password = "") {
        std::vector<std::string> arguments{"profile", "add", name, "--store", storePath};
        if (!password.empty())
            arguments.insert(arguments.end(), {"--password", password});
        auto added = mapisim(arguments);
        ASSERT_EQ(added.exitCode, 0) << added.errors;
    }
};

struct LogonCall {
    std::string user, password, database, misc;
    int adrType = 0, checkValue = 0, reader = 1, param = 1;
};

// The folder texts GetFolderNames reports.
inline std::vector<std::string> *folderSink = nullptr;
inline void collectFolder(char *text) {
    if (folderSink)
        folderSink->push_back(text);
}

// One connector instance in a job with `parameters`.
struct ConnectorRun {
    explicit ConnectorRun(const std::string &parameters = "", const std::string &mapiFolder = qp::test::binDir())
        : job(parameters), state(mapiFolder) {}
    ~ConnectorRun() { (void)Logoff(state, 1); }

    int logon(const LogonCall &call) {
        (void)copyToBuffer(user, call.user);
        (void)copyToBuffer(password, call.password);
        (void)copyToBuffer(database, call.database);
        (void)copyToBuffer(misc, call.misc);
        (void)copyToBuffer(logonInfo, "1");
        LogonRequest request;
        request.userId = user;
        request.password = password;
        request.database = database;
        request.misc = misc;
        request.logonInfo = logonInfo;
        request.checkValue = call.checkValue;
        request.param = call.param;
        request.reader = call.reader;
        request.adrType = call.adrType;
        request.tag = "OUTLOOK";
        return Logon(state, request);
    }
    // The engine's extended error (code, and its text in `text`); cleared.
    int extendedError(std::string *text = nullptr) {
        int detail = 0;
        char buffer[1024] = "";
        const int code = com_GetExtendedError(&detail, buffer);
        if (text)
            *text = buffer;
        return code;
    }
    std::vector<std::string> folderTexts() {
        std::vector<std::string> texts;
        folderSink = &texts;
        (void)GetFolderNames(state, collectFolder);
        folderSink = nullptr;
        return texts;
    }
    // The job log, for failure messages.
    std::string logText() const {
        std::string text;
        for (const std::string &line : job.logLines())
            text += line + "\n";
        return text;
    }
    std::vector<std::string> logLinesStarting(const std::string &prefix) const {
        std::vector<std::string> found;
        for (const std::string &line : job.logLines())
            if (line.rfind(prefix, 0) == 0)
                found.push_back(line);
        return found;
    }

    qp::test::EngineJob job;
    ExhState state;
    char user[1024] = "", password[1024] = "", database[1024] = "", misc[1024] = "", logonInfo[256] = "";
};

// Adds a PST service on `storePath` named `display` to the profile.
inline void addPstService(ConnectorRun &run, const std::string &profile, const std::string &storePath,
                          const std::string &display) {
    MapiBinding &mapi = run.state.mapi;
    ASSERT_EQ(mapi.MAPIInitialize(nullptr), com::S_OK);
    {
        com::ComPtr<mapi::IProfAdmin> admin;
        ASSERT_EQ(mapi.MAPIAdminProfiles(0, reinterpret_cast<mapi::IProfAdmin **>(admin.receive())), com::S_OK);
        com::ComPtr<mapi::IMsgServiceAdmin> services;
        ASSERT_EQ(admin->AdminServices(profile.c_str(), "", 0, 0,
                                       reinterpret_cast<mapi::IMsgServiceAdmin **>(services.receive())),
                  com::S_OK);
        ASSERT_EQ(services->CreateMsgService("MSUPST MS", display.c_str(), 0, 0), com::S_OK);
        com::ComPtr<mapi::IMAPITable> table;
        ASSERT_EQ(services->GetMsgServiceTable(0, reinterpret_cast<mapi::IMAPITable **>(table.receive())), com::S_OK);
        const TagList columns{mapi::PR_SERVICE_UID};
        HeldRows rows(mapi);
        ASSERT_EQ(mapi.HrQueryAllRows(table.get(), columns.get(), nullptr, nullptr, 0, rows.receive()), com::S_OK);
        ASSERT_GT(rows.count(), 0u);
        mapi::MAPIUID uid{};
        const std::string bytes = bytesOf(rows.row(rows.count() - 1).lpProps[0]);
        std::copy(bytes.begin(), bytes.begin() + std::min<std::size_t>(bytes.size(), 16), uid.ab);
        mapi::SPropValue values[3]{};
        values[0].ulPropTag = mapi::PR_PST_PATH;
        values[0].Value.lpszA = const_cast<char *>(storePath.c_str());
        values[1].ulPropTag = mapi::PR_DISPLAY_NAME_A;
        values[1].Value.lpszA = const_cast<char *>(display.c_str());
        values[2].ulPropTag = mapi::PR_PST_REMEMBER_PW;
        values[2].Value.b = 1;
        ASSERT_EQ(services->ConfigureMsgService(&uid, 0, 0, 3, values), com::S_OK);
    }
    mapi.MAPIUninitialize();
}

// The folders of a store file as `mapisim dump` lists them: each path
// below the IPM subtree with its container class ("" for none).
inline std::map<std::string, std::string> dumpedFolders(MapiWorld &world, const std::string &store) {
    std::map<std::string, std::string> folders;
    auto dumped = world.mapisim({"dump", store});
    EXPECT_EQ(dumped.exitCode, 0) << dumped.errors;
    std::string current;
    std::size_t from = 0;
    while (from < dumped.output.size()) {
        std::size_t end = dumped.output.find('\n', from);
        if (end == std::string::npos)
            end = dumped.output.size();
        const std::string line = dumped.output.substr(from, end - from);
        from = end + 1;
        if (line.rfind("folder ", 0) == 0) {
            current = line.substr(7);
            folders[current];
        } else if (line.rfind("message", 0) == 0) {
            current.clear();
        } else if (!current.empty() && line.rfind("  0x3613001", 0) == 0 && line.size() > 15) {
            const std::size_t quote = line.find('"');
            std::string value = quote == std::string::npos ? std::string() : line.substr(quote + 1);
            if (!value.empty() && value.back() == '"')
                value.pop_back();
            folders[current] = value;
        }
    }
    return folders;
}

// A rules file for the stand-in in the world's data folder, named by
// QP_MAPISIM_CONTROL while the object lives. Each gets a name of its own:
// the stand-in reads its rules again only when the variable names another
// file.
inline int rulesFilesMade = 0;
struct ControlRules {
    ControlRules(MapiWorld &world, const std::string &rules)
        : path(world.data.file("rules-" + std::to_string(++rulesFilesMade))),
          written((qp::test::writeFile(path, rules), true)), env("QP_MAPISIM_CONTROL", path) {}
    std::string path;
    bool written;
    qp::test::ScopedEnv env;
};

// How often the stand-in (as loaded in this process) saw `method` called.
inline unsigned long mapiCalls(const char *method) {
    void *library = dlopen((qp::test::binDir() + "/libmapisim.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!library)
        return 0;
    auto count = reinterpret_cast<unsigned long (*)(const char *)>(dlsym(library, "MapiSimCallCount"));
    const unsigned long calls = count ? count(method) : 0;
    dlclose(library);
    return calls;
}

} // namespace qp::exh::test
