// One UploadToDrive of one file through a Graph upload session, for
// bench/drive_upload.py: the connector's own upload path (segments of
// 320 KiB from the page buffer, keep-alive connection) against whatever
// Graph endpoint the arguments name. Prints "seconds=<wall> result=<0|1>
// link=<web address>"; the peak memory is measured by the driver.
//
//   drive_upload_run HOST TOKEN UPN FILE CA_FILE
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "connectors/ews/drive_upload.h"
#include "connectors/ews/http_transport.h"
#include "platform/settings.h"
#include "qp/com_job.h"
#include "qp/com_loader.h"
#include "qp/com_record.h"

int main(int argc, char **argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: drive_upload_run HOST TOKEN UPN FILE CA_FILE\n");
        return 2;
    }
    namespace fs = std::filesystem;
    const fs::path scratch = fs::temp_directory_path() / ("drive_upload_run." + std::to_string(::getpid()));
    fs::create_directories(scratch / "work");
    std::string system = scratch.string() + "/", work = system + "work/";
    std::vector<char> systemText(system.begin(), system.end()), workText(work.begin(), work.end()),
        parameters{'/', 'L', 'T', 'E', 'X', 'T', '\0'};
    systemText.resize(256, '\0');
    workText.resize(256, '\0');
    com_Initialize(systemText.data(), workText.data(), parameters.data(), "");
    qp::platform::MemorySettings settings;
    settings.set("QP_CA_FILE", argv[5]);
    qp::platform::setSettings(&settings);

    qp::ews::EwsState state;
    int result = 0;
    std::string link;
    double seconds = 0;
    if (qp::ews::openTransport(state)) {
        state.logon.gGraphHost = argv[1];
        state.logon.gGraphToken = argv[2];
        state.settings.gUPN = argv[3];
        state.logon.gWorkDir = work;
        state.logon.gLogDir = system;
        auto *record = static_cast<MessageRecord *>(std::calloc(1, sizeof(MessageRecord)));
        record->Fields.MessageNumber = 1;
        com_AllocPart(record);
        (void)qp::record::setText(record->Parts[0]->Name, fs::path(argv[4]).filename().string());
        record->Parts[0]->Kind = PartAttachment;
        record->Fields.PartCount = 1;
        // The part file is a link to the file: nothing is copied before the clock starts.
        fs::create_symlink(fs::absolute(argv[4]), qp::record::partFileName(work, 1, 0));
        const auto start = std::chrono::steady_clock::now();
        result = qp::ews::UploadToDrive(state, record, 0, link, work);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        com_Deallocate_All(record, work.c_str());
        std::free(record);
        qp::ews::closeTransport(state);
    }
    qp::platform::setSettings(nullptr);
    com_Terminate();
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
    std::printf("seconds=%.3f result=%d link=%s\n", seconds, result, link.c_str());
    return result == 1 ? 0 : 1;
}
