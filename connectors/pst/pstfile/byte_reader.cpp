// File and memory readers.
#include "connectors/pst/pstfile/byte_reader.h"

#include <limits>
#include <stdexcept>
#include <sys/types.h>

namespace fairport {

file_reader::file_reader(const std::string &path) : m_file(std::fopen(path.c_str(), "rb")) {
    if (m_file == nullptr)
        throw std::runtime_error("fopen failed");
}

file_reader::~file_reader() { std::fclose(m_file); }

void file_reader::read(ulonglong offset, std::span<std::uint8_t> out) {
    if (offset > static_cast<ulonglong>(std::numeric_limits<off_t>::max()) ||
        fseeko(m_file, static_cast<off_t>(offset), SEEK_SET) != 0)
        throw std::out_of_range("fseek failed");
    if (std::fread(out.data(), 1, out.size(), m_file) != out.size())
        throw std::out_of_range("fread failed");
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
