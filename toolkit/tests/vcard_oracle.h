// The vCard parser's readings against python3-vobject (vcard_oracle.py):
// what vobject reads from card files, and the comparison of one parsed card
// with vobject's reading of it (card count, names, e-mail addresses,
// telephone numbers, addresses and group members).
//
// What the parser does by its own rules, and the comparison allows for:
//  - a card without N takes its first and last name from FN;
//  - an e-mail value without "@" fills nothing; five addresses are kept;
//  - every telephone number and address lands in one field of its own; one
//    that finds its field taken is logged as dropped, so the numbers kept
//    and dropped together are vobject's;
//  - an address with a post-office box puts the box in Street and the
//    street in Street2, with the extended address after it;
//  - line breaks inside values are CR LF, and an address part keeps a
//    final "," that vobject reads as an empty list item and drops.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "toolkit/tests/parsed_card.h"

namespace qp::toolkit::test {

struct OracleCard {
    std::optional<std::vector<std::string>> name; // N: family, given, additional, prefix, suffix
    std::string fn;
    std::vector<std::string> emails, phones, members;
    std::vector<std::vector<std::string>> addresses; // box, extended, street, city, region, code, country
    std::string error;
};

inline std::string unescape(const std::string &text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        char c = text[++i];
        out += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c == 'p' ? '|' : c;
    }
    return out;
}

inline std::vector<std::string> splitBars(const std::string &text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        std::size_t bar = text.find('|', start);
        out.push_back(unescape(text.substr(start, bar == std::string::npos ? std::string::npos : bar - start)));
        if (bar == std::string::npos)
            return out;
        start = bar + 1;
    }
}

inline std::map<std::string, std::vector<OracleCard>> runVobject(const std::vector<std::string> &paths) {
    std::vector<std::string> argv = {qp::test::python3(), qp::test::sourceDir() + "/toolkit/tests/vcard_oracle.py"};
    argv.insert(argv.end(), paths.begin(), paths.end());
    qp::test::CommandResult run = qp::test::runCommand(argv);
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    std::map<std::string, std::vector<OracleCard>> out;
    std::vector<OracleCard> *cards = nullptr;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
        std::size_t blank = line.find(' ');
        std::string key = line.substr(0, blank), value = blank == std::string::npos ? "" : line.substr(blank + 1);
        if (key == "file")
            cards = &out[value];
        else if (key == "card" && cards)
            cards->emplace_back();
        else if (!cards || cards->empty())
            continue;
        else if (key == "n")
            cards->back().name = splitBars(value);
        else if (key == "fn")
            cards->back().fn = unescape(value);
        else if (key == "email")
            cards->back().emails.push_back(unescape(value));
        else if (key == "tel")
            cards->back().phones.push_back(unescape(value));
        else if (key == "adr")
            cards->back().addresses.push_back(splitBars(value));
        else if (key == "member")
            cards->back().members.push_back(unescape(value));
        else if (key == "error")
            cards->back().error = value;
    }
    return out;
}

// An address part as compared: CR LF as a line feed, and without a final
// "," (a list separator with nothing after it, which vobject drops).
inline std::string addressPart(std::string text) {
    for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;)
        text.erase(at, 1);
    if (!text.empty() && text.back() == ',')
        text.pop_back();
    return text;
}

// The text after the "dropped: " of a dropped line.
inline std::string droppedValue(const std::string &line) {
    std::size_t at = line.find("dropped: ");
    return at == std::string::npos ? "" : line.substr(at + 9);
}

// vobject's address as the parser lays out an address group.
inline std::vector<std::string> addressGroup(const std::vector<std::string> &adr) {
    const std::string &box = adr[0], &extended = adr[1], &street = adr[2];
    std::string first = box.empty() ? street : box, second = box.empty() ? "" : street;
    if (!extended.empty())
        second = second.empty() ? extended : second + " " + extended;
    return {first, second, adr[3], adr[4], adr[5], adr[6]};
}

inline void compareCard(const ParsedCard &ours, const OracleCard &theirs) {
    ASSERT_TRUE(theirs.error.empty()) << theirs.error;
    // Names.
    if (theirs.name) {
        const auto &n = *theirs.name;
        EXPECT_EQ(ours.field("LastName"), n[0]);
        EXPECT_EQ(ours.field("FirstName"), n[1]);
        EXPECT_EQ(ours.field("MiddleName"), n[2]);
        EXPECT_EQ(ours.field("NamePrefix"), n[3]);
        EXPECT_EQ(ours.field("Suffix"), n[4]);
    } else if (theirs.members.empty() && !theirs.fn.empty()) {
        EXPECT_FALSE(ours.field("FirstName").empty());
        EXPECT_NE(theirs.fn.find(ours.field("FirstName")), std::string::npos) << theirs.fn;
        EXPECT_NE(theirs.fn.find(ours.field("LastName")), std::string::npos) << theirs.fn;
    }
    // E-mail addresses, in order.
    std::vector<std::string> expected;
    for (std::string email : theirs.emails) {
        if (std::size_t open = email.find('<'); open != std::string::npos)
            email = email.substr(open + 1, email.find('>', open) - open - 1);
        if (email.find('@') != std::string::npos)
            expected.push_back(email);
    }
    std::vector<std::string> kept;
    for (const char *field : {"EmailAddress", "EmailAddress2", "EmailAddress3", "EmailAddress4", "EmailAddress5"})
        if (!ours.field(field).empty())
            kept.push_back(ours.field(field));
    std::vector<std::string> head(expected.begin(), expected.begin() + std::min<std::size_t>(5, expected.size()));
    EXPECT_EQ(kept, head);
    // Telephone numbers and addresses: kept and dropped together are vobject's.
    std::vector<std::string> phones;
    for (const char *field : {"BusinessPhone", "BusinessPhone2", "HomePhone", "HomePhone2", "OtherPhone", "MobilePhone",
                              "Pager", "AssistantPhone", "BusinessFax", "HomeFax"})
        if (!ours.field(field).empty())
            phones.push_back(ours.field(field));
    std::vector<std::vector<std::string>> addresses;
    for (const char *group : {"Home", "Business", "Other"}) {
        std::vector<std::string> fields;
        bool any = false;
        for (const char *part : {"Street", "Street2", "City", "State", "PostalCode", "Country"}) {
            fields.push_back(addressPart(ours.field(std::string(group) + part)));
            any = any || !fields.back().empty();
        }
        if (any)
            addresses.push_back(fields);
    }
    std::size_t droppedEmails = 0, droppedAddresses = 0;
    for (const std::string &line : ours.dropped) {
        if (line.find("telephone number") != std::string::npos)
            phones.push_back(droppedValue(line));
        else if (line.find("e-mail") != std::string::npos)
            ++droppedEmails;
        else
            ++droppedAddresses;
    }
    EXPECT_EQ(droppedEmails, expected.size() - head.size());
    std::vector<std::string> theirPhones = theirs.phones;
    std::sort(phones.begin(), phones.end());
    std::sort(theirPhones.begin(), theirPhones.end());
    EXPECT_EQ(phones, theirPhones);
    std::vector<std::vector<std::string>> theirAddresses;
    for (const auto &adr : theirs.addresses) {
        theirAddresses.push_back(addressGroup(adr));
        for (std::string &part : theirAddresses.back())
            part = addressPart(part);
    }
    for (const auto &address : addresses)
        EXPECT_NE(std::find(theirAddresses.begin(), theirAddresses.end(), address), theirAddresses.end())
            << "address " << ::testing::PrintToString(address);
    EXPECT_EQ(addresses.size() + droppedAddresses, theirAddresses.size());
    // Group members: the address of each, without "mailto:".
    std::vector<std::string> theirMembers;
    for (std::string member : theirs.members)
        theirMembers.push_back(member.rfind("mailto:", 0) == 0 ? member.substr(7) : member);
    std::vector<std::string> ourMembers;
    for (const auto &[name, address] : ours.members)
        ourMembers.push_back(address);
    EXPECT_EQ(ourMembers, theirMembers);
    EXPECT_EQ(ours.group, theirs.members.empty() ? 0 : 1);
}

} // namespace qp::toolkit::test
