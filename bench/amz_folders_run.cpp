// The WorkMail connector's folder table, for bench/amz_folders.py:
//
//     amz_folders_run PAGES.xml ROOTID REPEAT
//         reads FindFolder answers as the server sent them (laid out one
//         tag a line first, as the transport stores them) into the folder
//         table and walks the paths from the folder ROOTID, REPEAT times; prints "seconds S
//         folders N" (S the time of all REPEAT readings).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "connectors/amz/folder_table.h"
#include "connectors/kit/xml_line_layout.h"
#include "qp/com_job.h"
#include "qp/com_loader.h"

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: amz_folders_run PAGES.xml ROOTID REPEAT\n");
        return 2;
    }
    qp::bench::ScratchFolder folder("amz-folders");
    std::filesystem::create_directories(folder.path() + "work");
    const std::string workText = folder.path() + "work/";
    std::vector<char> system(folder.path().begin(), folder.path().end()), work(workText.begin(), workText.end());
    system.resize(256, '\0');
    work.resize(256, '\0');
    std::string parameterText = "/LTEXT";
    std::vector<char> parameters(parameterText.begin(), parameterText.end());
    parameters.push_back('\0');
    com_Initialize(system.data(), work.data(), parameters.data(), "");

    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream raw;
    raw << in.rdbuf();
    std::string laidOut;
    qp::connector::XmlLineLayout layout;
    layout.layOut(raw.str(), laidOut);
    const std::string stored = workText + "fullfolders.xml";
    std::ofstream(stored, std::ios::binary) << laidOut;
    const std::string rootId = argv[2];
    const int repeat = std::atoi(argv[3]);
    std::size_t count = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < repeat; ++i) {
        qp::amz::FolderTable table;
        if (qp::amz::ParseFolders(table, stored, rootId, true) != 0)
            return 1;
        count = table.size();
    }
    std::printf("seconds %.6f folders %zu\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), count);
    com_Terminate();
    return 0;
}
