// One run of the Transport File item reader on plain item bytes.
#include "connectors/trf/fuzz/read_item_input.h"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>
#include <vector>

#include "base/little_endian.h"
#include "connectors/trf/fuzz/read_input.h"
#include "connectors/trf/item_reader.h"
#include "connectors/trf/session.h"
#include "connectors/trf/stored_item.h"
#include "connectors/trf/trf_format.h"
#include "engine/fuzz/fuzz_job.h"
#include "platform/exclusive_file.h"
#include "platform/fuzz/fuzz_input.h"
#include "qp/codes.h"
#include "qp/com_record.h"

namespace qp::trf::fuzz {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Plain bytes sealed at most: a block of them always fits the 16-bit
// lengths, however badly it compresses.
constexpr std::size_t kSealedPlainLimit = 60000;

// A work folder and the item file, made once per process and removed at
// its end.
struct Folders {
    // Members are initialised in the order of their declaration, so base has to stay declared
    // first: work and file are both built from it.
    Folders() : base("trf-read-item"), work(base.folder("work")), file(base.path() + "item.trf") {}
    qp::fuzz::FuzzFolder base;
    std::string work, file;
};

void append(Bytes &out, std::span<const std::uint8_t> bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t *>(text.data()), text.size()};
}

// Appends the lengths and the sealed form of `plain`.
void appendSealed(SessionState &state, Bytes &out, std::span<const std::uint8_t> plain) {
    // Only block B can reach this limit. Part data arrives in chunks of at most 255 * 64 = 16,320
    // bytes, so no part is shortened here, which the comparison of part data after the read relies
    // on.
    plain = plain.first(std::min(plain.size(), kSealedPlainLimit));
    auto sealed = state.sealer.seal(state.cipher, plain);
    qp::fuzz::fuzzCheck(sealed.ok() && fitsBlockLengths(sealed->lengths), "the sealer seals any plain block");
    append(out, encodeBlockLengths({static_cast<std::uint16_t>(sealed->lengths.compressed),
                                    static_cast<std::uint16_t>(sealed->lengths.stored)}));
    append(out, sealed->bytes);
}

struct PlannedPart {
    std::uint16_t kind = 0;
    std::string_view data;
};

// The stored item for the sections, and the data of its parts.
Bytes buildItem(SessionState &state, const std::vector<std::string_view> &sections, std::vector<PlannedPart> &parts) {
    const std::string_view settings = sections[0];
    const std::uint8_t flags = settings.size() > 0 ? static_cast<std::uint8_t>(settings[0]) : 0;
    const std::size_t chunkSteps = settings.size() > 1 ? static_cast<std::uint8_t>(settings[1]) : 0;
    const std::size_t chunkSize = chunkSteps == 0 ? ChunkPlainLimit : chunkSteps * 64;

    Bytes item(MessageHeaderSize, 0);
    const std::string_view fields = sections.size() > 1 ? sections[1] : std::string_view();
    Bytes fieldArea(fields.begin(), fields.end());
    // An area longer than BlockAPlainSize is cut to it even with bit 3 set, so the bit matters
    // only for shorter ones, which then reach the reader with less than a full block A.
    if (!(flags & 8) || fieldArea.size() > BlockAPlainSize)
        fieldArea.resize(BlockAPlainSize, 0);
    auto sealedA = state.sealer.seal(state.cipher, fieldArea);
    qp::fuzz::fuzzCheck(sealedA.ok() && fitsBlockLengths(sealedA->lengths), "the sealer seals any field area");
    const auto header = encodeMessageHeader({0,
                                             {static_cast<std::uint16_t>(sealedA->lengths.compressed),
                                              static_cast<std::uint16_t>(sealedA->lengths.stored)}});
    std::copy(header.begin(), header.end(), item.begin());
    append(item, sealedA->bytes);

    appendSealed(state, item, bytesOf(sections.size() > 2 ? sections[2] : std::string_view()));

    // Five sections give two parts. The count is stored in 16 bits, so it stops at 0xFFFF, and the
    // loop below stops at the same number to keep count and parts in step.
    const std::size_t partCount = sections.size() > 3 ? sections.size() - 3 : 0;
    std::array<std::uint8_t, PartCountSize> count{};
    writeU16(count, 0, static_cast<std::uint16_t>(std::min<std::size_t>(partCount, 0xFFFF)));
    append(item, count);
    for (std::size_t i = 3; i < sections.size() && i - 3 < 0xFFFF; ++i) {
        std::string_view part = sections[i];
        std::array<std::uint8_t, PartHeaderSize> headerBytes{};
        std::copy_n(part.begin(), std::min(part.size(), PartHeaderSize), headerBytes.begin());
        part.remove_prefix(std::min(part.size(), PartHeaderSize));
        const PartHeader partHeader = *decodePartHeader(headerBytes);
        append(item, headerBytes);

        Bytes nameArea(nameAreaLength(partHeader.nameLength), 0);
        // The name length comes from the input and can exceed what is left. With a length of 10
        // and 4 bytes remaining, all 4 become name text, the rest of the area stays zero and the
        // part has no data.
        const std::size_t nameBytes = std::min<std::size_t>(part.size(), partHeader.nameLength);
        std::copy_n(part.begin(), nameBytes, nameArea.begin());
        part.remove_prefix(nameBytes);
        // The name area is enciphered but not compressed, and goes out without lengths of its own:
        // its size follows from nameLength in the part header.
        state.cipher.encrypt(nameArea);
        append(item, nameArea);

        parts.push_back({partHeader.kind, part});
        // With 128-byte chunks, 300 bytes are sealed as 128, 128 and 44. An empty part seals no
        // chunk and goes straight to the zeros that end a part.
        for (std::size_t at = 0; at < part.size(); at += chunkSize)
            appendSealed(state, item, bytesOf(part.substr(at, chunkSize)));
        append(item, std::array<std::uint8_t, EndOfPartSize>{});
    }

    // The cut takes at most 255 bytes, and no more than the item has, so the size cannot wrap
    // below zero. The parts list stays whole, so a cut item that still reads is held to all its
    // parts.
    const std::size_t cut = settings.size() > 2 ? static_cast<std::uint8_t>(settings[2]) : 0;
    item.resize(item.size() - std::min(cut, item.size()));
    return item;
}

void keyWithFuzzKey(SessionState &state) { (void)state.cipher.setKey(FuzzKey); }

} // namespace

// The folders, session and record are static and serve every call, so each run has to replace what
// the previous input left, and two runs must not overlap.
int readItemInput(const std::uint8_t *data, std::size_t size) {
    static Folders folders;
    static SessionState state;
    static const qp::fuzz::RecordHandle record = qp::fuzz::newRecord();
    if (!state.cipher.hasKey())
        keyWithFuzzKey(state);

    const auto sections = qp::fuzz::splitSections(std::string_view(reinterpret_cast<const char *>(data), size));
    const std::uint8_t flags = !sections[0].empty() ? static_cast<std::uint8_t>(sections[0][0]) : 0;
    state.switches.listSubjects = flags & 1;
    state.switches.debug = flags & 2;
    // The reset matters because the session outlives the call: a root name set by one input would
    // otherwise still apply to the next, and a result could not be repeated from its input alone.
    if (flags & 4)
        state.switches.rootName = "Root";
    else
        state.switches.rootName.reset();

    std::vector<PlannedPart> parts;
    const Bytes item = buildItem(state, sections, parts);
    qp::fuzz::writeFileBytes(folders.file, std::string_view(reinterpret_cast<const char *>(item.data()), item.size()));
    auto file = platform::ExclusiveFile::open(folders.file, platform::FileAccess::ReadExisting);
    qp::fuzz::fuzzCheck(file.ok(), "the item file opens");

    com_ResetObject(record.get());
    const ItemRead read = readStoredItem(state, *file, 0, *record, folders.work);
    if (read.read) {
        // An item that reads holds every part stored, each with its data, or
        // as the embedded message its data holds.
        MessageRecord &r = *record;
        qp::fuzz::fuzzCheck(r.Fields.PartCount == static_cast<int>(parts.size()), "a read item holds every part");
        for (std::size_t i = 0; i < parts.size(); ++i) {
            const std::string path =
                qp::record::partFileName(folders.work, r.Fields.MessageNumber, static_cast<int>(i));
            // An embedded message is checked by its structure, since its data has become a
            // SubMessage; the other kinds are compared byte for byte.
            if (parts[i].kind == PartEmbedded)
                qp::fuzz::fuzzCheck(r.Parts[i]->Kind == PartEmbedded && r.Parts[i]->SubMessage != nullptr,
                                    "a stored message reads back as an embedded message");
            else
                qp::fuzz::fuzzCheck(qp::fuzz::readFileBytes(path) == parts[i].data,
                                    "each part file holds the part's data");
        }
        qp::fuzz::fuzzCheck(r.Fields.RecipientCount >= 0 && r.Fields.RecipientCount <= RecordRecipientSlots,
                            "the recipients fit the record");
    }
    // This runs after a failed read too, because such a read can leave the record partly filled
    // and the next call uses the same record.
    com_Deallocate_All(record.get(), folders.work.c_str());
    return read.read ? 1 : 0;
}

// Does the reverse of buildItem: each record is filled, prepared as the writer would, then taken
// apart into the sections that buildItem puts together again. The seeds hold plain bytes; they are
// sealed when readItemInput runs on them.
void makeItemSeeds(const std::string &folder, const std::string &workDir) {
    SessionState state;
    keyWithFuzzKey(state);
    const qp::fuzz::RecordHandle record = qp::fuzz::newRecord();
    struct Seed {
        const char *file;
        const char *folder;
        int folderClass;
        int objectType;
        bool multiChunk;
    };
    for (const Seed &seed : {Seed{"mail.item", "Inbox", FolderMail, ObjectMail, false},
                             Seed{"contact.item", "Contacts", FolderContacts, ObjectContact, false},
                             Seed{"calendar.item", "Calendar", FolderCalendar, ObjectCalendar, false},
                             Seed{"multi-chunk.item", "Inbox", FolderMail, ObjectMail, true}}) {
        fillSeedItem(*record, seed.folder, seed.folderClass, 0, workDir, seed.multiChunk);
        // fillSeedItem resets the record and sets no ObjectType, so this has to come after it.
        record->Fields.ObjectType = seed.objectType;
        // Fields the reader sets itself, which would keep the field area
        // long: the seeds stay small without them.
        qp::record::setText(record->Fields.GroupFolder, "");
        record->Fields.FolderItemCount = 0;
        auto prepared = prepareItem(state, *record, workDir);
        qp::fuzz::fuzzCheck(prepared.ok(), "the seed item is prepared");
        // The field area without its trailing zeros: the harness fills it out.
        Bytes fieldArea(prepared->plainA.begin(), prepared->plainA.end());
        while (!fieldArea.empty() && fieldArea.back() == 0)
            fieldArea.pop_back();
        // Three zero settings bytes mean no switches, the writer's chunk size and no cut. The
        // length is given because a string made from a literal would end at the first zero.
        std::vector<std::string> sections = {std::string(3, '\0'), std::string(fieldArea.begin(), fieldArea.end()),
                                             std::string(prepared->plainB.begin(), prepared->plainB.end())};
        for (const PartPlan &part : prepared->parts) {
            const auto header = encodePartHeader(part.header);
            // Header, name text and data are joined without separators, and buildItem finds the
            // borders from the header size and nameLength. With a 12-byte header and 8 bytes of
            // name, the data starts at byte 20.
            sections.push_back(std::string(header.begin(), header.end()) + part.nameText +
                               qp::fuzz::readFileBytes(part.sourcePath));
        }
        qp::fuzz::writeFileBytes(folder + seed.file, qp::fuzz::joinSections(sections));
        com_Deallocate_All(record.get(), workDir.c_str());
    }
}

} // namespace qp::trf::fuzz
