/*
 * Prepares a libcurl handle for one transfer, with the certificate and host name checks switched
 * on. The CA file is settled first, QP_CA_FILE from the settings before the caller's default, and
 * the setter then writes each of its options again, so a reused handle carries none of them over
 * from its previous transfer.
 */
#include "connectors/kit/curl_transfer.h"

#include "platform/settings.h"

namespace qp::connector {

std::string curlDefaultCaFile(CURL *curl) {
    char *bundle = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_CAINFO, &bundle) == CURLE_OK && bundle)
        return bundle;
    return "";
}

void setTransferBasics(CURL *curl, const std::string &url, const TransferLimits &limits,
                       const std::string &defaultCaFile) {
    setTransferBasicsTrusting(curl, url, limits, trustedCaFile(defaultCaFile));
}

std::string trustedCaFile(const std::string &defaultCaFile) {
    const std::string caFile = platform::settings().get("QP_CA_FILE", "");
    return caFile.empty() ? defaultCaFile : caFile;
}

void setTransferBasicsTrusting(CURL *curl, const std::string &url, const TransferLimits &limits,
                               const std::string &trusted) {
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_USERAGENT, limits.userAgent);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, limits.connectTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, limits.maxRedirects);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // An empty path goes in as null, which clears a CA file set earlier on the handle; "" would
    // name a file.
    curl_easy_setopt(curl, CURLOPT_CAINFO, trusted.empty() ? nullptr : trusted.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
}

} // namespace qp::connector
