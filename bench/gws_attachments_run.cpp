// The GroupWise attachment reader, for bench/gws_attachments.py:
//
//     gws_attachments_run --url URL --ca CA.pem --user U --password P --item ID
//         logs on to a GroupWise server, fetches the item and reads each of
//         its attachments into part files as the mail reader does; prints
//         "seconds S bytes B parts N failed F rss_before_kb K rss_peak_kb M"
//         (S the time of the attachments alone, B the bytes of the parts,
//         K and M the process's peak resident size before and after).
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "connectors/groupwise-ws/attachment_reader.h"
#include "connectors/groupwise-ws/gws_state.h"
#include "connectors/groupwise-ws/logon.h"
#include "connectors/groupwise-ws/soap_transport.h"
#include "platform/settings.h"
#include "qp/codes.h"
#include "qp/com_job.h"
#include "qp/com_loader.h"
#include "qp/com_record.h"

namespace {

std::string argument(int argc, char **argv, const std::string &name) {
    for (int i = 1; i + 1 < argc; ++i)
        if (argv[i] == name)
            return argv[i + 1];
    std::fprintf(stderr, "gws_attachments_run: %s is missing\n", name.c_str());
    std::exit(2);
}

long peakRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

int main(int argc, char **argv) {
    qp::bench::ScratchFolder folder("gws-attachments");
    std::filesystem::create_directories(folder.path() + "work");
    const std::string workText = folder.path() + "work/";
    std::vector<char> system(folder.path().begin(), folder.path().end()), work(workText.begin(), workText.end());
    system.resize(256, '\0');
    work.resize(256, '\0');
    std::string parameterText = "/LTEXT";
    std::vector<char> parameters(parameterText.begin(), parameterText.end());
    parameters.push_back('\0');
    com_Initialize(system.data(), work.data(), parameters.data(), "");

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
    const std::string itemId = argument(argc, argv, "--item");
    const std::string answerPath = state.session.workDir + "item.xml";
    (void)qp::gws::GwsSoapRequest(state,
                                  "<m:getItemRequest>\n<id>" + itemId +
                                      "</id>\n<view>default message attachments</view>\n</m:getItemRequest>\n",
                                  "getItemRequest", answerPath);
    auto record = std::make_unique<MessageRecord>();
    std::memset(record.get(), 0, sizeof(MessageRecord));
    (void)com_ResetObject(record.get());
    const long before = peakRssKb();
    int failed = 0;
    const auto start = std::chrono::steady_clock::now();
    std::FILE *answer = std::fopen(answerPath.c_str(), "rb");
    char line[4096];
    while (answer && std::fgets(line, sizeof line, answer))
        if (std::strncmp(line, "<gwt:attachment>", 16) == 0)
            failed += qp::gws::ReadAttachment(state, *record, answer, itemId) == qp::gws::AttachmentResult::Failed;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (answer)
        std::fclose(answer);
    unsigned long long bytes = 0;
    for (int i = 0; i < record->Fields.PartCount; ++i)
        bytes += record->Parts[i]->Size;
    std::printf("seconds %.6f bytes %llu parts %d failed %d rss_before_kb %ld rss_peak_kb %ld\n", seconds, bytes,
                static_cast<int>(record->Fields.PartCount), failed, before, peakRssKb());
    (void)com_Deallocate(record.get(), state.session.workDir.c_str());
    (void)qp::gws::Logoff(state);
    com_Terminate();
    return 0;
}
