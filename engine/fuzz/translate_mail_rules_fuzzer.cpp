// libFuzzer target of the mail-rules file rewrite (com_TranslateMailRules).
// An input is sections (platform/fuzz/fuzz_input.h): the rules file, the
// folder map (lines "old<TAB>new"), the translation table's rows (lines as
// com_LoadTT takes them) and the address pattern (its first line: it is a
// switch's value). Checked: the new file
// never remains; an unchanged file is left byte for byte; a rewritten file
// keeps one line for each line of the old one.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/fuzz/fuzz_job.h"
#include "engine/job/mail_rules.h"
#include "engine/translation/translation_table.h"

namespace {

std::vector<std::string_view> linesOf(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        lines.push_back(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    qp::fuzz::fuzzJob("translate-mail-rules");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    using qp::fuzz::fuzzCheck;
    static const std::string work = qp::fuzz::fuzzJob("translate-mail-rules").folder("rules");
    const auto sections = qp::fuzz::splitSections(std::string_view(reinterpret_cast<const char *>(data), size));
    const std::string_view rules = sections[0];

    std::vector<qp::engine::FolderMapping> folderMap;
    if (sections.size() > 1)
        for (std::string_view line : linesOf(sections[1])) {
            const std::size_t tab = line.find('\t');
            if (tab != std::string_view::npos)
                folderMap.push_back({std::string(line.substr(0, tab)), std::string(line.substr(tab + 1))});
        }
    qp::engine::TranslationTable table;
    table.capacity = 1000;
    if (sections.size() > 2)
        for (std::string_view line : linesOf(sections[2]))
            (void)qp::engine::loadTranslationRow(table, line);
    qp::engine::sortTranslationTable(table, false);
    qp::engine::TranslationSettings settings;
    const std::string pattern(sections.size() > 3 ? sections[3].substr(0, sections[3].find_first_of("\r\n"))
                                                  : std::string_view());
    settings.addressPattern = pattern;

    const std::string path = work + qp::engine::kMailRulesFileName;
    qp::fuzz::writeFileBytes(path, rules);
    const qp::engine::RulesRewrite result = qp::engine::translateMailRulesFile(work, folderMap, table, settings);
    fuzzCheck(!std::filesystem::exists(work + qp::engine::kMailRulesNewFileName), "the new rules file never remains");
    const std::string after = qp::fuzz::readFileBytes(path);
    if (result == qp::engine::RulesRewrite::Unchanged)
        fuzzCheck(after == rules, "unchanged rules stay byte for byte");
    else if (result == qp::engine::RulesRewrite::Replaced)
        fuzzCheck(static_cast<std::size_t>(std::count(after.begin(), after.end(), '\n')) == linesOf(rules).size(),
                  "the rewritten rules keep every line");
    else
        fuzzCheck(false, "the rules file can always be rewritten in the work folder");
    return 0;
}
