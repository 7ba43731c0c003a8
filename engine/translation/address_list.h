// The address-list splitter behind com_Extract_Adr: takes one address at a
// time from a list separated by "," or ";".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qp::engine {

// Longest address taken; the rest of a longer address is skipped.
inline constexpr std::size_t kMaxListAddress = 1022;

struct ListAddress {
    std::string address;
    bool more = false; // a separator followed: the list goes on
};

// Takes the address that starts at `position` and moves `position` past it:
//  - a "," or ";" at the position gives an empty address and moves past it;
//  - a leading backslash is skipped;
//  - characters are copied; a backslash or a tab is dropped and the
//    character after it copied in its place; double quotes are copied and
//    a separator between two of them does not end the address;
//  - at a separator outside quotes the position moves past it and past one
//    blank or tab after it (more = true);
//  - at the end of the text the position stands on the end (more = false).
ListAddress takeListAddress(std::string_view list, std::size_t &position);

} // namespace qp::engine
