// The GroupWise connector's lists, for bench/gws_lists.py:
//
//     gws_lists_run folders ANSWER.xml REPEAT
//         reads a stored getFolderListResponse (as the server sent it; it
//         is laid out one tag a line first, as the transport stores it)
//         into the folder table and makes the paths, REPEAT times; prints
//         "seconds S folders N" (S the time of all REPEAT readings).
//     gws_lists_run ids --url URL --ca CA.pem --user U --password P --folder PATH
//         logs on to a GroupWise server and lists the items of the folder
//         PATH through a cursor; prints "seconds S ids N complete C".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "connectors/groupwise-ws/folder_list.h"
#include "connectors/groupwise-ws/gws_state.h"
#include "connectors/groupwise-ws/item_ids.h"
#include "connectors/groupwise-ws/logon.h"
#include "connectors/kit/xml_line_layout.h"
#include "platform/settings.h"
#include "qp/codes.h"
#include "qp/com_job.h"
#include "qp/com_loader.h"

namespace {

std::string argument(int argc, char **argv, const std::string &name) {
    for (int i = 1; i + 1 < argc; ++i)
        if (argv[i] == name)
            return argv[i + 1];
    std::fprintf(stderr, "gws_lists_run: %s is missing\n", name.c_str());
    std::exit(2);
}

// A job of the engine in a scratch folder, for the log and the work folder.
std::string startJob(const qp::bench::ScratchFolder &folder) {
    std::filesystem::create_directories(folder.path() + "work");
    const std::string workText = folder.path() + "work/";
    std::vector<char> system(folder.path().begin(), folder.path().end()), work(workText.begin(), workText.end());
    system.resize(256, '\0');
    work.resize(256, '\0');
    std::string parameterText = "/LTEXT";
    std::vector<char> parameters(parameterText.begin(), parameterText.end());
    parameters.push_back('\0');
    com_Initialize(system.data(), work.data(), parameters.data(), "");
    return workText;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int folders(const std::string &answerPath, int repeat) {
    qp::bench::ScratchFolder folder("gws-lists");
    const std::string work = startJob(folder);
    std::ifstream in(answerPath, std::ios::binary);
    std::stringstream raw;
    raw << in.rdbuf();
    std::string laidOut;
    qp::connector::XmlLineLayout layout;
    layout.layOut(raw.str(), laidOut);
    const std::string stored = work + "folders.xml";
    std::ofstream(stored, std::ios::binary) << laidOut;
    std::size_t count = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < repeat; ++i) {
        qp::gws::GwsState state;
        if (!qp::gws::readFolderList(state, stored))
            return 1;
        qp::gws::BuildFolderPaths(state.folders);
        count = state.folders.entries.size();
    }
    std::printf("seconds %.6f folders %zu\n", secondsSince(start), count);
    com_Terminate();
    return 0;
}

int ids(int argc, char **argv) {
    qp::bench::ScratchFolder folder("gws-ids");
    (void)startJob(folder);
    qp::platform::MemorySettings settings;
    settings.set("QP_CA_FILE", argument(argc, argv, "--ca"));
    qp::platform::setSettings(&settings);
    qp::gws::GwsState state;
    qp::gws::LogonArguments logon;
    logon.userId = argument(argc, argv, "--user");
    logon.password = argument(argc, argv, "--password");
    logon.database = argument(argc, argv, "--url");
    if (qp::gws::Logon(state, logon) != LogonOk)
        return 1;
    const std::string path = argument(argc, argv, "--folder");
    std::string id;
    for (const qp::gws::FolderEntry &entry : state.folders.entries)
        if (entry.Path == path)
            id = entry.Id;
    const auto start = std::chrono::steady_clock::now();
    const qp::gws::ItemIdList list = qp::gws::GetItemIds(state, id, state.session.workDir + "ids.txt", true);
    std::printf("seconds %.6f ids %d complete %d\n", secondsSince(start), list.written, list.complete ? 1 : 0);
    (void)qp::gws::Logoff(state);
    com_Terminate();
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "folders" && argc == 4)
        return folders(argv[2], std::atoi(argv[3]));
    if (mode == "ids")
        return ids(argc, argv);
    std::fprintf(stderr, "usage: gws_lists_run folders ANSWER.xml REPEAT | ids --url URL --ca CA --user U "
                         "--password P --folder PATH\n");
    return 2;
}
