// FTP and FTPS file transfers (the exports com_DownloadFTP and
// com_UploadFTP). Each opens and closes its own libcurl handle; the
// process's transfer state keeps the progress mode of the latest upload and
// the upload counters. Progress texts ("ftp start", "ftp update:%d:%d",
// "ftp finish") go to options.statusCallback while the progress mode is 1.
// "ftps://" is TLS from the first byte; the server's certificate and host
// name are always checked.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <cstdio>
#include <string>

#include "engine/services/service_log.h"
#include "engine/services/transfer_state.h"

namespace qp::engine {

// What the four texts of an FTP transfer name: "ftp://" or "ftps://", the
// host and path, "/" and the remote file name.
struct FtpRequest {
    bool secure = false;
    std::string hostAndPath;
    std::string user;
    std::string password;
    std::string localFile;
    std::string remoteFile;

    std::string url() const { return (secure ? "ftps://" : "ftp://") + hostAndPath + "/" + remoteFile; }
};

// Downloads the remote file into a new local file. 0 downloaded; 1 libcurl
// cannot start; 2 the local file cannot be created; 3 login denied; 4 host
// name not resolved; 5 remote file missing; 6 any other failure (logged
// with libcurl's code and reason). The local file stays after a failure
// (empty, or holding what arrived).
int DownloadFtp(TransferState &state, const FtpRequest &request, const TransferOptions &options, ServiceLog &log);

// Uploads the local file. `progressMode` becomes the state's ftpProgressMode
// (1: progress texts). 0 uploaded; 1 the local file cannot be opened;
// 2 libcurl cannot start; 3 the transfer failed (logged).
int UploadFtp(TransferState &state, int progressMode, const FtpRequest &request, const TransferOptions &options,
              ServiceLog &log);

// libcurl sinks and sources of the FTP transfers.
extern "C" std::size_t FileWriteCallback(char *data, std::size_t size, std::size_t count, void *file);
// `source` is the FtpUploadSource of the running upload.
extern "C" std::size_t FtpUploadReadCallback(char *buffer, std::size_t size, std::size_t count, void *source);

struct FtpUploadSource {
    std::FILE *file = nullptr;
    TransferState *state = nullptr;
};

// "ftp update:%d:%d": the file's size and the bytes sent so far, both in
// thousands of bytes (integer division; the size at least 1).
std::string ftpUpdateText(std::int64_t fileSize, std::int64_t bytesSent);

} // namespace qp::engine
