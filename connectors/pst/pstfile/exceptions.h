// The exceptions of the PST/OST file library. Every failure of the library is
// one of these (or a standard out_of_range / runtime_error / bad_weak_ptr for
// reading errors of the file itself); the connector catches them per item.
// The texts are fixed: callers and logs compare them.
#pragma once

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>

#include "connectors/pst/pstfile/primitives.h"

namespace fairport {

// Base of every error about the file's content.
class database_corrupt : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The header's wVer does not fit the layout tried.
class invalid_format : public database_corrupt {
public:
    invalid_format() : database_corrupt("Unexpected Database Format") {}
};

// A header CRC differs from the one computed (location and id are 0 there).
class crc_fail : public database_corrupt {
public:
    crc_fail(const std::string &text, ulonglong location, block_id id, std::uint32_t computed, std::uint32_t stored)
        : database_corrupt(text), m_location(location), m_id(id), m_computed(computed), m_stored(stored) {}
    ulonglong location() const { return m_location; }
    block_id id() const { return m_id; }
    std::uint32_t computed() const { return m_computed; }
    std::uint32_t stored() const { return m_stored; }

private:
    ulonglong m_location;
    block_id m_id;
    std::uint32_t m_computed;
    std::uint32_t m_stored;
};

// A page or block signature (or an OST block's object type) is wrong.
class sig_mismatch : public database_corrupt {
public:
    sig_mismatch(const std::string &text, ulonglong location, block_id id, std::uint32_t computed, std::uint32_t stored)
        : database_corrupt(text), m_location(location), m_id(id), m_computed(computed), m_stored(stored) {}
    ulonglong location() const { return m_location; }
    block_id id() const { return m_id; }
    std::uint32_t computed() const { return m_computed; }
    std::uint32_t stored() const { return m_stored; }

private:
    ulonglong m_location;
    block_id m_id;
    std::uint32_t m_computed;
    std::uint32_t m_stored;
};

// A page is not what was asked for or lies outside the file.
class unexpected_page : public database_corrupt {
public:
    using database_corrupt::database_corrupt;
};

// A block is not what was asked for, or its trailer, size or structure is
// wrong. `id` names the block (0 where none is known); the text stays fixed.
class unexpected_block : public database_corrupt {
public:
    explicit unexpected_block(const std::string &text, block_id id = 0) : database_corrupt(text), m_id(id) {}
    block_id id() const { return m_id; }

private:
    block_id m_id;
};

// A feature the library does not read.
class not_implemented : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// A B-tree lookup did not find `key`.
template <typename K>
class key_not_found : public std::exception {
public:
    explicit key_not_found(const K &key) : m_key(key) {}
    const char *what() const noexcept override { return "key not found"; }
    const K &which() const { return m_key; }

private:
    K m_key;
};

} // namespace fairport
