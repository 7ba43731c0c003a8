// File and memory readers.
#include "connectors/pst/pstfile/byte_reader.h"

#include <cerrno>
#include <limits>
#include <stdexcept>
#include <sys/types.h>
#include <unistd.h>

namespace fairport {

file_reader::file_reader(const std::string &path) : m_file(std::fopen(path.c_str(), "rb")) {
    if (m_file == nullptr)
        throw std::runtime_error("fopen failed");
}

file_reader::~file_reader() { std::fclose(m_file); }

void file_reader::read(ulonglong offset, std::span<std::uint8_t> out) {
    // One positioned read per page or block: no seek, and no stream buffer
    // filled past the bytes asked for.
    if (offset > static_cast<ulonglong>(std::numeric_limits<off_t>::max()))
        throw std::out_of_range("fseek failed");
    const int descriptor = fileno(m_file);
    std::size_t done = 0;
    while (done < out.size()) {
        const auto at = static_cast<ulonglong>(offset) + done;
        if (at > static_cast<ulonglong>(std::numeric_limits<off_t>::max()))
            throw std::out_of_range("fread failed");
        const ssize_t got = ::pread(descriptor, out.data() + done, out.size() - done, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            throw std::out_of_range("fread failed");
        done += static_cast<std::size_t>(got);
    }
}

memory_reader::memory_reader(std::shared_ptr<const std::vector<std::uint8_t>> bytes) : m_bytes(std::move(bytes)) {}

void memory_reader::read(ulonglong offset, std::span<std::uint8_t> out) {
    // As a file would: a position past the end can be sought but not read.
    if (offset > static_cast<ulonglong>(std::numeric_limits<off_t>::max()))
        throw std::out_of_range("fseek failed");
    if (offset > m_bytes->size() || out.size() > m_bytes->size() - offset)
        throw std::out_of_range("fread failed");
    std::copy_n(m_bytes->begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
}

} // namespace fairport
