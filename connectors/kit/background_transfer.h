// One libcurl transfer run on a worker thread of its own, on a handle of
// its own, while the caller works on the answer before it: a reader sends
// the request for its next page and converts the page it holds meanwhile.
//
// The caller sets the handle's options (address, headers, server checks)
// before start() and touches the handle again only after finish(). The
// worker calls nothing of the caller's and logs nothing: the answer and its
// outcome are handed over by finish(), and the caller logs and judges them
// as it would a transfer of its own. The handle and its connection live as
// long as the object, so the next start() reuses the connection.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>
#include <thread>

namespace qp::connector {

class BackgroundTransfer {
public:
    BackgroundTransfer();
    ~BackgroundTransfer();
    BackgroundTransfer(const BackgroundTransfer &) = delete;
    BackgroundTransfer &operator=(const BackgroundTransfer &) = delete;

    // Null when libcurl could not make a handle; start() then refuses.
    CURL *handle() const { return curl_; }

    // Starts the transfer the handle is set for; the answer's body is kept
    // up to `answerLimit` bytes (a longer answer ends the transfer and is
    // reported as `overflow`). `headers` belongs to the transfer from here
    // on and is freed when it ends. False, with `headers` freed, when no
    // transfer could be started.
    bool start(curl_slist *headers, std::size_t answerLimit);

    struct Outcome {
        CURLcode code = CURLE_FAILED_INIT;
        long status = 0;       // the last answer's status; 0 when none came
        bool overflow = false; // the answer was longer than the limit
        std::string_view body; // valid until the next start() or drop()
    };
    // Waits for the started transfer to end and hands over what it got.
    Outcome finish();

    // Asks a transfer in flight to stop, waits for it and forgets its answer.
    void drop();

    bool started() const { return worker_.joinable(); }

private:
    static std::size_t keepBody(char *data, std::size_t size, std::size_t count, void *self);
    static int progress(void *self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
    void run();
    void join();

    CURL *curl_ = nullptr;
    curl_slist *headers_ = nullptr;
    std::thread worker_;
    std::atomic<bool> stop_{false};
    std::string body_;
    std::size_t limit_ = 0;
    bool overflow_ = false;
    CURLcode code_ = CURLE_FAILED_INIT;
    char errorText_[CURL_ERROR_SIZE] = "";
};

} // namespace qp::connector
