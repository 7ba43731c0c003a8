// Engine exports of the translation services: thin shims over
// engine/translation/translation_table, address_translation, folder_map,
// subject_exclusion, mail_rules and display_name.
#include <string>
#include <string_view>
#include <vector>

#include "base/text_buffer.h"
#include "engine/checks/subject_exclusion.h"
#include "engine/exports/export_guard.h"
#include "engine/job/engine_job.h"
#include "engine/job/globals.h"
#include "engine/job/mail_rules.h"
#include "engine/translation/address_translation.h"
#include "engine/translation/display_name.h"
#include "engine/translation/folder_map.h"
#include "engine/translation/translation_table.h"
#include "qp/com_translate.h"

using namespace qp::engine;

namespace {

// Applies the current job's translation table, folder map and subject exclusions to text from C
// callers, and splits display names into parts. com_LoadTT fills the table that SortTT orders and
// that the lookups, the address translation and the mail rules read, so rows must be loaded before
// those calls can see them. Text arguments are viewed without copying, and null becomes an empty
// view.
std::string_view view(const char *text) { return text ? std::string_view(text) : std::string_view(); }

template <std::size_t N>
std::string_view fieldText(const char (&field)[N]) {
    // The scan is limited to N, so a field filled to its last byte without a terminator is not
    // read past its end.
    return std::string_view(field, qp::boundedLength(field, N));
}

} // namespace

QP_EXTERN_C int com_LoadTT(const char *row) {
    return runGuarded("com_LoadTT", 0, [&] {
        RowLoad load = loadTranslationRow(currentJob().translation, view(row));
        // An empty row counts as loaded, so a blank line in the caller's input does not look like
        // an error.
        return load == RowLoad::Stored || load == RowLoad::Empty ? 1 : 0;
    });
}

QP_EXTERN_C int SortTT(int listFlag) {
    return runGuarded("SortTT", 0, [&] {
        EngineJob &job = currentJob();
        // The second argument is true only when both the caller's flag and the job's translation
        // debug setting are nonzero; the sort runs either way.
        sortTranslationTable(job.translation, listFlag != 0 && job.globals.translationDebug != 0);
        return 0;
    });
}

QP_EXTERN_C int com_TTLookup(const char *value, char *out) {
    return runGuarded("com_TTLookup", 0, [&] {
        EngineJob &job = currentJob();
        AddressTranslationSettings settings = jobAddressTranslationSettings(job.switches, job.globals);
        TranslationLookup lookup = lookupTranslation(job.translation, view(value), settings.lookup);
        // A skipped lookup leaves out untouched, and without a buffer the answer is 0 even for a
        // value that was found. A lookup that ran without a match still copies its value, so the
        // result, not the buffer, tells whether there was a hit.
        if (lookup.outcome == TranslationLookup::Skipped || !out)
            return 0;
        qp::copyToBuffer(out, QP_TRANSLATION_BUFFER, lookup.value);
        return lookup.found() ? 1 : 0;
    });
}

QP_EXTERN_C int com_AddressTranslate(MessageRecord *record) {
    return runGuarded("com_AddressTranslate", 1, [&] {
        if (record) {
            EngineJob &job = currentJob();
            translateRecordAddresses(job.translation, *record,
                                     jobAddressTranslationSettings(job.switches, job.globals));
        }
        // The answer is 1 with or without a record, and for a guarded failure too, so it does not
        // show whether anything was translated.
        return 1;
    });
}

QP_EXTERN_C int com_FMLookup(const char *folder, char *out) {
    return runGuarded("com_FMLookup", 0, [&] {
        // The folder name is handed back as it came in, and the result is 0.
        if (out)
            qp::copyToBuffer(out, QP_FOLDER_NAME_BUFFER, view(folder));
        return 0;
    });
}

QP_EXTERN_C int com_ConCalMap(const char *folder, char *out) {
    return runGuarded("com_ConCalMap", 0, [&] {
        // Doubles as the answer when the map has no entry, so out receives a name either way and
        // the result tells whether it was mapped.
        std::string name(view(folder));
        auto mapped = mapContactCalendarFolder(currentJob().contactCalendarMap, name);
        if (out)
            qp::copyToBuffer(out, QP_FOLDER_NAME_BUFFER, mapped ? *mapped : name);
        return mapped ? 1 : 0;
    });
}

QP_EXTERN_C int com_ExcludeSubject(const char *subject) {
    return runGuarded("com_ExcludeSubject", 0,
                      [&] { return subjectExcluded(currentJob().skipSubjects, view(subject)) ? 1 : 0; });
}

QP_EXTERN_C int com_TranslateMailRules(FolderMapRow **rows, int count) {
    return runGuarded("com_TranslateMailRules", 0, [&] {
        // Null rows are skipped, so three rows with one null give two mappings. A null array gives
        // an empty map, and the rules file is still processed with the translation table.
        std::vector<FolderMapping> folderMap;
        for (int i = 0; rows && i < count; ++i)
            if (const FolderMapRow *row = rows[i])
                folderMap.push_back({std::string(fieldText(row->OldFolder)), std::string(fieldText(row->NewFolder))});
        EngineJob &job = currentJob();
        AddressTranslationSettings settings = jobAddressTranslationSettings(job.switches, job.globals);
        // A file that needed no change counts as success, just like one that was replaced.
        switch (translateMailRulesFile(job.globals.workDir, folderMap, job.translation, settings.lookup)) {
        case RulesRewrite::Replaced:
        case RulesRewrite::Unchanged: return 1;
        default: return 0;
        }
    });
}

QP_EXTERN_C int com_NameConvert(const char *displayName, const char *pattern, char *firstName, char *lastName,
                                char *address, MessageRecord *record) {
    return runGuarded("com_NameConvert", 0, [&] {
        NameConversion names = convertDisplayName(view(displayName), view(pattern), record);
        // A part is written only if the conversion produced it and the caller supplied a buffer;
        // otherwise that buffer keeps its text. The result is 0 in each case.
        if (names.firstName && firstName)
            qp::copyToBuffer(firstName, QP_NAME_BUFFER, *names.firstName);
        if (names.lastName && lastName)
            qp::copyToBuffer(lastName, QP_NAME_BUFFER, *names.lastName);
        if (names.address && address)
            qp::copyToBuffer(address, QP_NAME_BUFFER, *names.address);
        return 0;
    });
}
