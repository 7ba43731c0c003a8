// The body of the latest transfer, held in memory: it grows as the answer
// arrives, up to one stated ceiling, so a runaway or hostile answer can
// never take the process's memory.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qp::engine {

// The most any in-memory answer may hold: 64 MiB.
inline constexpr std::size_t kResponseCeiling = 64u * 1024u * 1024u;

class ResponseBuffer {
public:
    explicit ResponseBuffer(std::size_t ceiling = kResponseCeiling) : ceiling_(ceiling) {}

    // Makes room for the usual answer (1,000,000 bytes) when the buffer is
    // not allocated yet. False when the memory cannot be had.
    bool allocate();
    // Frees the memory and forgets the buffer.
    void release();
    bool allocated() const { return allocated_; }

    // Empties the buffer (the write position back at its start) and clears
    // the overflow mark.
    void clear();
    // Appends `size` bytes. False, with nothing appended and the overflow
    // mark set, when they would take the buffer past its ceiling.
    bool append(const char *data, std::size_t size);

    std::string_view text() const { return data_; }
    std::size_t size() const { return data_.size(); }
    // True when an append was refused since the last clear().
    bool overflowed() const { return overflowed_; }
    std::size_t ceiling() const { return ceiling_; }

private:
    std::string data_;
    std::size_t ceiling_;
    bool allocated_ = false;
    bool overflowed_ = false;
};

} // namespace qp::engine
