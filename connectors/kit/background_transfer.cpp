// A transfer on a worker thread: the worker runs curl_easy_perform on the
// object's own handle and writes only the object's own members; the caller
// reads them after joining it.
#include "connectors/kit/background_transfer.h"

#include <system_error>

namespace qp::connector {

// Runs one libcurl transfer at a time and collects its answer in memory. start() arms the handle
// and launches the worker, libcurl calls keepBody() and progress() on that worker, and finish() or
// drop() joins it. The join also orders memory between the threads, so the plain members need no
// lock; stop_ is atomic because it is set while the worker may be reading it.
BackgroundTransfer::BackgroundTransfer() : curl_(curl_easy_init()) {}

BackgroundTransfer::~BackgroundTransfer() {
    // The worker must have ended before the handle it uses is cleaned up.
    drop();
    if (curl_)
        curl_easy_cleanup(curl_);
}

std::size_t BackgroundTransfer::keepBody(char *data, std::size_t size, std::size_t count, void *self) {
    auto &transfer = *static_cast<BackgroundTransfer *>(self);
    const std::size_t bytes = size * count;
    // body_ never outgrows limit_, so the subtraction cannot wrap. With a limit of 10 and 7 bytes
    // held, a block of 4 exceeds the remaining 3 and is refused whole.
    if (bytes > transfer.limit_ - transfer.body_.size()) {
        transfer.overflow_ = true;
        return 0; // ends the transfer: an answer is never cut
    }
    transfer.body_.append(data, bytes);
    return bytes;
}

int BackgroundTransfer::progress(void *self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // A nonzero return makes libcurl abort the transfer.
    return static_cast<BackgroundTransfer *>(self)->stop_.load(std::memory_order_relaxed) ? 1 : 0;
}

void BackgroundTransfer::run() { code_ = curl_easy_perform(curl_); }

bool BackgroundTransfer::start(curl_slist *headers, std::size_t answerLimit) {
    drop();
    if (!curl_) {
        curl_slist_free_all(headers);
        return false;
    }
    headers_ = headers;
    body_.clear();
    limit_ = answerLimit;
    overflow_ = false;
    code_ = CURLE_FAILED_INIT;
    errorText_[0] = '\0';
    // drop() above left the flag set; uncleared, it would abort the new transfer at its first
    // progress call.
    stop_.store(false, std::memory_order_relaxed);
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, keepBody);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, this);
    // libcurl calls the progress function only with NOPROGRESS off, and drop() relies on that
    // call.
    curl_easy_setopt(curl_, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl_, CURLOPT_XFERINFOFUNCTION, progress);
    curl_easy_setopt(curl_, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, errorText_);
    try {
        worker_ = std::thread(&BackgroundTransfer::run, this);
    } catch (const std::system_error &) {
        join(); // frees the headers; nothing was sent
        return false;
    }
    return true;
}

void BackgroundTransfer::join() {
    if (worker_.joinable())
        worker_.join();
    // libcurl keeps only a pointer to the list, so the handle must let go of it before it is
    // freed.
    if (curl_)
        curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers_);
    headers_ = nullptr;
}

BackgroundTransfer::Outcome BackgroundTransfer::finish() {
    Outcome outcome;
    // Without a started transfer, or on a second call, the outcome keeps its defaults, with
    // CURLE_FAILED_INIT as the code.
    if (!worker_.joinable())
        return outcome;
    join();
    outcome.code = code_;
    outcome.overflow = overflow_;
    if (code_ == CURLE_OK)
        (void)curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &outcome.status);
    outcome.body = body_;
    return outcome;
}

void BackgroundTransfer::drop() {
    stop_.store(true, std::memory_order_relaxed);
    join();
    body_.clear();
}

} // namespace qp::connector
