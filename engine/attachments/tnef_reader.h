// TNEF containers (the "winmail.dat" attachments some mail clients send): the
// stream signature and the attribute records that follow it.
//
// A container is a 6-byte header (a 4-byte signature whose first two bytes
// are 0x78 0x9F, and a 2-byte key) followed by records, each a level byte, a
// 32-bit little-endian attribute word (low 16 bits the attribute id, high 16
// bits its type), a 32-bit little-endian data length, the data, and a 2-byte
// checksum. Decoding a record header from its bytes is kept apart from
// reading the file; the file reader checks every length against the bytes
// the file still holds before it uses it, so a lying length ends the walk
// instead of reading past the end.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "base/file_handle.h"
#include "base/result.h"

namespace qp::engine {

inline constexpr std::size_t kTnefHeaderBytes = 6;       // signature and key
inline constexpr std::size_t kTnefRecordHeaderBytes = 9; // level, attribute word, length
inline constexpr std::size_t kTnefChecksumBytes = 2;

// Levels of a record.
inline constexpr std::uint8_t kTnefMessageLevel = 1;
inline constexpr std::uint8_t kTnefAttachmentLevel = 2;

// Attribute types and ids that attachment unpacking reads.
inline constexpr std::uint16_t kTnefTypeString = 1;
inline constexpr std::uint16_t kTnefTypeBytes = 6;
inline constexpr std::uint16_t kTnefAttachRenderData = 0x9002; // first record of every attachment
inline constexpr std::uint16_t kTnefAttachData = 0x800F;       // the attachment's bytes
inline constexpr std::uint16_t kTnefAttachTitle = 0x8010;      // the attachment's (short) name
inline constexpr std::uint16_t kTnefAttachment = 0x9005;       // the attachment's property block

struct TnefRecordHeader {
    std::uint8_t level = 0;
    std::uint16_t id = 0;
    std::uint16_t type = 0;
    std::uint32_t length = 0; // bytes of data that follow the header
};

// Whether the bytes begin with the container signature (0x78 0x9F).
bool hasTnefSignature(std::span<const unsigned char> bytes);

// Decodes a record header from its nine bytes (little-endian words).
TnefRecordHeader decodeTnefRecordHeader(std::span<const unsigned char, kTnefRecordHeaderBytes> bytes);

// A container file read record by record. Moves, does not copy.
class TnefFile {
public:
    // Opens the file and reads its header. Fails when the file cannot be
    // opened or read, or does not begin with the signature.
    static Result<TnefFile> open(const std::string &path);

    // The next record's header; its data becomes the current data. Nothing
    // at the end of the file, after a read error, or when the file no longer
    // holds the record's whole data (a cut file or a lying length): the walk
    // ends there and no later record is read. A missing checksum after the
    // last record's data is tolerated.
    std::optional<TnefRecordHeader> next();

    // Copies the current record's data to `out`. False when a read or a
    // write failed.
    bool copyData(std::FILE *out);

    // Up to `count` bytes of the current record's data from `offset`, never
    // past the record's end (empty when `offset` is at or past it).
    std::string readData(std::uint32_t offset, std::size_t count);

private:
    TnefFile(FileHandle file, std::uint64_t size);

    FileHandle file_;
    std::uint64_t size_ = 0;      // bytes in the file
    std::uint64_t position_ = 0;  // where the next record header starts
    std::uint64_t dataStart_ = 0; // the current record's data
    std::uint32_t dataLength_ = 0;
    bool ended_ = false;
};

} // namespace qp::engine
