/* Engine exports: file transfers over FTP, FTPS and HTTP(S).
 *
 * Every transfer applies the job's proxy setting, checks the peer's TLS
 * certificate and host name (against the QP_CA_FILE setting when it names a
 * file, else the system's store) and keeps passwords out of the job log.
 * Texts are caller-owned, NUL-terminated 8-bit strings. One transfer runs
 * at a time, on the caller's thread. */
#ifndef QP_COM_TRANSFER_H
#define QP_COM_TRANSFER_H

#include "qp/export.h"

QP_EXTERN_C_BEGIN

/* Downloads "ftp://" (secure non-zero: "ftps://", TLS from the first byte)
 * + hostAndPath + "/" + remoteFile into a new file localFile, logging on as
 * user with password when user is not empty. 0 downloaded; 1 the transfer
 * library cannot start; 2 localFile cannot be created; 3 login denied;
 * 4 host name not resolved; 5 remote file missing; 6 any other failure.
 * localFile stays after a failure (empty, or holding what arrived). While
 * the latest com_UploadFTP had progress mode 1, "ftp start" and "ftp
 * finish" go to the job's StatusCallback. */
QP_ENGINE_API int com_DownloadFTP(int secure, const char *hostAndPath, const char *user, const char *password,
                                  const char *localFile, const char *remoteFile);

/* Uploads localFile to the URL formed as for com_DownloadFTP. progressMode
 * 1 sends "ftp start", "ftp update:<size>:<sent>" (thousands of bytes) on
 * every block and "ftp finish" to the job's StatusCallback; 0 sends none.
 * 0 uploaded; 1 localFile cannot be opened; 2 the transfer library cannot
 * start; 3 the transfer failed. */
QP_ENGINE_API int com_UploadFTP(int secure, int progressMode, const char *hostAndPath, const char *user,
                                const char *password, const char *localFile, const char *remoteFile);

/* HTTP GET into files. step 0 opens (0, or 1 when the transfer library or
 * the answer buffer cannot be had); step 1 fetches url into a new file
 * outputPath: 0 written; 2 the transfer failed or the answer is larger than
 * 64 MiB; 3 outputPath cannot be created; the HTTP status when it is not
 * 200; no file is written unless the result is 0. Step 2 closes and
 * returns 0; any other step returns the step's value. A caller opens once,
 * fetches any number of URLs and closes once. */
QP_ENGINE_API int com_GenericGetFile(int step, const char *url, const char *outputPath);

QP_EXTERN_C_END

#endif
