// The parser's buffered reader of a message file.
#include "toolkit/message_input.h"

#include <algorithm>
#include <cstring>

namespace qp::toolkit {

MessageInput::MessageInput(std::FILE *file, std::size_t chunkSize)
    : file_(file), chunkSize_(chunkSize == 0 ? 1 : chunkSize) {
    buffer_.reset(new char[kMaxPushBack + chunkSize_]);
    position_ = end_ = kMaxPushBack;
    off_t start = file_ ? ftello(file_) : -1;
    filePosition_ = start < 0 ? 0 : start;
    if (!file_)
        atFileEnd_ = true;
}

bool MessageInput::fill() {
    if (atFileEnd_ || failed_)
        return false;
    // Keep the last bytes read in front of the new ones, so that they can
    // still be pushed back.
    std::size_t keep = std::min(kMaxPushBack, end_);
    std::memmove(buffer_.get() + kMaxPushBack - keep, buffer_.get() + end_ - keep, keep);
    position_ = end_ = kMaxPushBack;
    std::size_t n = std::fread(buffer_.get() + end_, 1, chunkSize_, file_);
    end_ += n;
    filePosition_ += static_cast<std::int64_t>(n);
    if (n < chunkSize_) {
        if (std::ferror(file_))
            failed_ = true;
        else
            atFileEnd_ = true;
    }
    return n > 0;
}

bool MessageInput::seek(std::int64_t position) {
    if (!file_ || fseeko(file_, static_cast<off_t>(position), SEEK_SET) != 0) {
        failed_ = true;
        return false;
    }
    filePosition_ = position;
    position_ = end_ = kMaxPushBack;
    atFileEnd_ = false;
    return true;
}

void MessageInput::release() {
    if (file_ && !failed_)
        fseeko(file_, static_cast<off_t>(tell()), SEEK_SET);
}

} // namespace qp::toolkit
