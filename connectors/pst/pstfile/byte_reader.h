// Where the library's bytes come from: a small positioned-read interface with
// a file and an in-memory implementation. The database reads every header,
// page and block through one of these and never touches a file otherwise.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "connectors/pst/pstfile/primitives.h"

namespace fairport {

class byte_reader {
public:
    virtual ~byte_reader() = default;
    // Fills `out` with the bytes at `offset`. Raises std::out_of_range
    // "fseek failed" when the position cannot be reached and "fread failed"
    // when fewer bytes than asked are there.
    virtual void read(ulonglong offset, std::span<std::uint8_t> out) = 0;
};

// A file opened for binary reading; closed when the reader goes.
class file_reader : public byte_reader {
public:
    // Raises std::runtime_error "fopen failed" when the file cannot be opened.
    explicit file_reader(const std::string &path);
    ~file_reader() override;
    file_reader(const file_reader &) = delete;
    file_reader &operator=(const file_reader &) = delete;
    void read(ulonglong offset, std::span<std::uint8_t> out) override;

private:
    std::FILE *m_file;
};

// Bytes held in memory (shared, never copied per reader).
class memory_reader : public byte_reader {
public:
    explicit memory_reader(std::shared_ptr<const std::vector<std::uint8_t>> bytes);
    void read(ulonglong offset, std::span<std::uint8_t> out) override;

private:
    std::shared_ptr<const std::vector<std::uint8_t>> m_bytes;
};

// Opens a fresh reader over the same bytes; open_database calls it once per
// layout it tries.
using reader_factory = std::function<std::unique_ptr<byte_reader>()>;

} // namespace fairport
