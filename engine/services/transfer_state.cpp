// The engine's one transfer context and the options every transfer shares.
#include "engine/services/transfer_state.h"

#include "engine/services/transfer_trace.h"

namespace qp::engine {

TransferState &processTransferState() {
    static TransferState state;
    return state;
}

bool openTransferContext(TransferState &state) {
    // libcurl's global state lives exactly as long as the handle: initialised
    // when the handle is made, cleaned up when closeTransferContext frees it,
    // so opening an open context twice does not count it twice.
    if (!state.transferHandle) {
        if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK)
            return false;
        state.transferHandle = curl_easy_init();
        if (!state.transferHandle) {
            curl_global_cleanup();
            state.responseBuffer.release();
            return false;
        }
    }
    if (!state.responseBuffer.allocate()) {
        closeTransferContext(state);
        return false;
    }
    return true;
}

void closeTransferContext(TransferState &state) {
    if (state.transferHandle) {
        curl_easy_cleanup(state.transferHandle);
        state.transferHandle = nullptr;
        curl_global_cleanup();
    }
    state.responseBuffer.release();
    state.trace = TransferTrace{};
}

void beginTransfer(TransferState &state, const TransferOptions &options, ServiceLog &log) {
    state.lastHttpStatus = 0;
    state.responseBuffer.clear();
    state.trace = TransferTrace{&log, options.curlDebug};
}

void applyCertificateChecks(CURL *handle, const TransferOptions &options) {
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.caFile.empty())
        curl_easy_setopt(handle, CURLOPT_CAINFO, options.caFile.c_str());
}

void applyTrace(CURL *handle, TransferState &state) {
    curl_easy_setopt(handle, CURLOPT_DEBUGFUNCTION, TransferDebugCallback);
    curl_easy_setopt(handle, CURLOPT_DEBUGDATA, &state);
    curl_easy_setopt(handle, CURLOPT_VERBOSE, 1L);
}

} // namespace qp::engine
