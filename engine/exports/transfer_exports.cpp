// Engine exports of the file transfers: thin shims over
// engine/services/ftp_transfer and http_transfer, on the process's transfer
// context with the current job's options and log.
#include <string>

#include "engine/exports/export_guard.h"
#include "engine/job/engine_job.h"
#include "engine/job/service_options.h"
#include "engine/log/job_service_log.h"
#include "engine/services/ftp_transfer.h"
#include "engine/services/http_transfer.h"
#include "qp/com_transfer.h"

using namespace qp::engine;

namespace {

// Passes FTP downloads, FTP uploads and URL downloads on to the transfer services and returns
// their result codes unchanged. Each call copies its arguments into strings, with null becoming
// empty text, and takes options and log from the current job. The transfer state belongs to the
// process, so it is shared by successive calls and by different jobs.
std::string text(const char *value) { return value ? std::string(value) : std::string(); }

FtpRequest ftpRequest(int secure, const char *hostAndPath, const char *user, const char *password,
                      const char *localFile, const char *remoteFile) {
    // Filled by position, so the order must follow the fields of FtpRequest. Any nonzero secure
    // value counts as true.
    return FtpRequest{secure != 0, text(hostAndPath), text(user), text(password), text(localFile), text(remoteFile)};
}

} // namespace

QP_EXTERN_C int com_DownloadFTP(int secure, const char *hostAndPath, const char *user, const char *password,
                                const char *localFile, const char *remoteFile) {
    // The answer for a guarded failure differs by export: 6 here, 3 for the upload and 2 for
    // com_GenericGetFile.
    return runGuarded("com_DownloadFTP", 6, [&] {
        EngineJob &job = currentJob();
        JobServiceLog log(job.log);
        return DownloadFtp(processTransferState(),
                           ftpRequest(secure, hostAndPath, user, password, localFile, remoteFile), transferOptions(job),
                           log);
    });
}

QP_EXTERN_C int com_UploadFTP(int secure, int progressMode, const char *hostAndPath, const char *user,
                              const char *password, const char *localFile, const char *remoteFile) {
    return runGuarded("com_UploadFTP", 3, [&] {
        EngineJob &job = currentJob();
        JobServiceLog log(job.log);
        // The progress mode travels beside the request, since the download uses the same request
        // type without one.
        return UploadFtp(processTransferState(), progressMode,
                         ftpRequest(secure, hostAndPath, user, password, localFile, remoteFile), transferOptions(job),
                         log);
    });
}

QP_EXTERN_C int com_GenericGetFile(int step, const char *url, const char *outputPath) {
    return runGuarded("com_GenericGetFile", 2, [&] {
        EngineJob &job = currentJob();
        JobServiceLog log(job.log);
        // The step number is handed on as received, with no range check here.
        return GenericGetFile(processTransferState(), step, text(url), text(outputPath), transferOptions(job), log);
    });
}
