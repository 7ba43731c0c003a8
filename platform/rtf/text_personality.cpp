#include "platform/rtf/text_personality.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/codepage.h"

namespace rtf {

namespace {

// Texts for a run of codes, kept for the life of the process.
struct Table {
    std::vector<std::string> texts;
    std::vector<const char *> pointers;

    CharacterTable characters(int first) {
        pointers.clear();
        for (const std::string &text : texts)
            pointers.push_back(text.empty() ? nullptr : text.c_str());
        return CharacterTable{first, pointers};
    }
};

// Codes 32 to 127 as themselves; DEL as nothing.
Table asciiTable() {
    Table table;
    for (int code = 32; code < 127; ++code)
        table.texts.emplace_back(1, static_cast<char>(code));
    table.texts.emplace_back();
    return table;
}

// Codes 128 to 255 of a single-byte code page as UTF-8; a code the page
// leaves undefined has no text. Empty when the page is unknown or gives no
// character for a byte on its own (a lead byte of a double-byte page).
Table upperHalf(int codePage) {
    Table table;
    int readable = 0;
    for (int code = 128; code <= 255; ++code) {
        const char byte = static_cast<char>(code);
        auto utf8 = qp::platform::convertToUtf8(codePage, std::string_view(&byte, 1));
        if (!utf8.ok())
            return {};
        std::string text = utf8.value();
        if (text == "?" || text == "\xEF\xBF\xBD")
            text.clear();
        else
            ++readable;
        table.texts.push_back(std::move(text));
    }
    // Double-byte pages leave most of the upper half to lead bytes.
    if (readable < 64)
        return {};
    return table;
}

struct Built {
    Table ascii;
    Table ansi;
    Table mac;
    Table pc;
    Table pc850;
    OutputPersonality personality;
};

std::unique_ptr<Built> build(int ansiCodePage) {
    auto built = std::make_unique<Built>();
    built->ascii = asciiTable();
    built->ansi = ansiCodePage ? upperHalf(ansiCodePage) : Table{};
    if (built->ansi.texts.empty())
        built->ansi = upperHalf(1252);
    built->mac = upperHalf(10000);
    built->pc = upperHalf(437);
    built->pc850 = upperHalf(850);

    OutputPersonality &p = built->personality;
    // Font sizes change nothing, but a personality must take them.
    p.pointSizeFormat = {"", nullptr};
    p.hardSpace = " ";
    p.lineBreak = "\r\n";
    p.pageBreak = "\r\n";
    p.tab = "\t";
    p.row = {nullptr, "\r\n"};
    p.cell = {nullptr, "\t"};
    p.leftSingleQuote = "\u2018";
    p.rightSingleQuote = "\u2019";
    p.leftDoubleQuote = "\u201C";
    p.rightDoubleQuote = "\u201D";
    p.bullet = "\u2022";
    p.emDash = "\u2014";
    p.enDash = "\u2013";
    p.nonBreakingSpace = "\u00A0";
    p.nonBreakingHyphen = "\u2011";
    p.unicodeFormat = "%d";
    p.unicodeAsUtf8 = true;
    p.caseConversion = true;
    p.smallCapsConversion = true;
    p.ascii = built->ascii.characters(32);
    p.ansi = built->ansi.characters(128);
    p.mac = built->mac.characters(128);
    p.pc = built->pc.characters(128);
    p.pc850 = built->pc850.characters(128);
    return built;
}

} // namespace

const OutputPersonality &textPersonality(int ansiCodePage) {
    static std::mutex lock;
    static std::map<int, std::unique_ptr<Built>> built;
    std::lock_guard<std::mutex> guard(lock);
    std::unique_ptr<Built> &entry = built[ansiCodePage];
    if (!entry)
        entry = build(ansiCodePage);
    return entry->personality;
}

} // namespace rtf
