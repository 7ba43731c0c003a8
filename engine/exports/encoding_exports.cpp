// Engine exports of the encoding services: thin shims over engine/services.
//
// The routines work in place on the caller's buffers, whose sizes the
// caller vouches for (each export's comment in qp/com_encoding.h); every
// result is already bounded by the work-area limits of its service, and a
// result is copied back only through copyToBuffer or, for binary data that
// may hold zero bytes, as exactly its own length.
#include <cstring>
#include <string>

#include "base/text_buffer.h"
#include "engine/exports/export_guard.h"
#include "engine/job/engine_job.h"
#include "engine/job/service_options.h"
#include "engine/job/switches.h"
#include "engine/services/base64.h"
#include "engine/services/base64_file.h"
#include "engine/services/charset_conversion.h"
#include "engine/services/charset_table.h"
#include "engine/services/escapes.h"
#include "engine/services/euro_sign.h"
#include "engine/services/mime_header.h"
#include "engine/services/utf7.h"
#include "engine/services/uudecode.h"
#include "qp/com_encoding.h"

using namespace qp::engine;

namespace {

// Converts text and files between encodings for C callers: code pages, MIME headers, UTF-7,
// Base64, uuencode, hex and XML escapes. Text usually goes from the caller's buffer into a
// std::string, through a service, and back over the same buffer by writeText or writeBytes.
// Neither helper knows the buffer's real size, so a caller must leave room for the longest result
// plus its terminator.
std::string textOf(const char *text) { return text ? std::string(text) : std::string(); }

// Writes a text result back over the caller's text.
void writeText(char *buffer, const std::string &text) { qp::copyToBuffer(buffer, text.size() + 1, text); }

// Writes binary data and a terminator back over the caller's buffer.
void writeBytes(char *buffer, const std::string &bytes) {
    // Copies by length because decoded data may contain zero bytes; the buffer needs one byte more
    // than the data.
    std::memcpy(buffer, bytes.data(), bytes.size());
    buffer[bytes.size()] = '\0';
}

} // namespace

// The code page selects the direction. A nonzero one writes its charset name and returns 0; zero
// reads the name in the buffer and returns its code page, first replacing the name if normalising
// changed it.
QP_EXTERN_C int com_iso_codepage(int codePage, char *charset) {
    return runGuarded("com_iso_codepage", 0, [&] {
        if (!charset)
            return 0;
        if (codePage != 0) {
            writeText(charset, charsetForCodePage(codePage));
            return 0;
        }
        std::string name = textOf(charset);
        std::string normalised = normaliseWindowsCharsetName(name);
        if (normalised != name)
            writeText(charset, normalised);
        return codePageForCharset(normalised);
    });
}

QP_EXTERN_C int com_CodepageToWindows(char *text, int fromCodePage, int toCodePage) {
    return runGuarded("com_CodepageToWindows", 0, [&] {
        if (!text)
            return 0;
        std::string work = text;
        int result = convertCodePageInPlace(work, fromCodePage, toCodePage);
        // The text is replaced only when the result equals the converted length plus one: five
        // converted bytes need a result of 6. With any other result the caller's text stays as it
        // was, and the result is still returned.
        if (result > 0 && static_cast<std::size_t>(result) == work.size() + 1)
            writeText(text, work);
        return result;
    });
}

QP_EXTERN_C int com_CodepageToUnicode(char *text, int codePage) {
    return runGuarded("com_CodepageToUnicode", 0, [&] {
        if (!text)
            return 0;
        std::string work = text;
        int result = convertToUtf16InPlace(work, codePage);
        // A result of 1 counts only if the work area holds exactly one two-byte UTF-16 unit. The
        // copy goes by length, since UTF-16 has zero bytes inside ordinary text ("A" is 41 00),
        // and no terminator is added here.
        if (result > 1 || (result == 1 && work.size() == 2))
            std::memcpy(text, work.data(), work.size());
        return result;
    });
}

QP_EXTERN_C int com_Decode_iso(char *text, int latin1Default) {
    return runGuarded("com_Decode_iso", 0, [&] {
        if (!text)
            return 0;
        std::string work = text;
        int codePage = decodeHeaderText(work, latin1Default != 0, headerTextOptions(currentJob().switches));
        writeText(text, work);
        return codePage;
    });
}

QP_EXTERN_C int com_Encode_iso(char *text, int codePage, char *charset) {
    return runGuarded("com_Encode_iso", 0, [&] {
        if (!text)
            return 0;
        std::string work = text;
        // The charset is both input and output: its name goes into the encoder and is written back
        // afterwards. A null charset starts as an empty name, and the name is then dropped.
        std::string name = charset ? std::string(charset) : std::string();
        encodeHeaderText(work, codePage, name, headerTextOptions(currentJob().switches));
        writeText(text, work);
        if (charset)
            writeText(charset, name);
        return 0;
    });
}

QP_EXTERN_C int decode_modified_ut7(char *run) {
    return runGuarded("decode_modified_ut7", 0, [&] {
        // The copy is bounded by the fixed limit plus a terminator, not by the length of the
        // result as in writeText.
        if (run)
            qp::copyToBuffer(run, kModifiedUtf7Limit + 1, decodeModifiedUtf7Run(run));
        return 0;
    });
}

QP_EXTERN_C int com_decode_ut7(const char *run, char *out) {
    return runGuarded("com_decode_ut7", failureEmptying(out, 0), [&] {
        if (out)
            writeText(out, decodeUtf7RunToLatin1(textOf(run)));
        return 0;
    });
}

QP_EXTERN_C int EuroHack(char *text) {
    return runGuarded("EuroHack", 0, [&] {
        if (text)
            writeText(text, rewriteEuroSignsForNotes(text));
        return 0;
    });
}

QP_EXTERN_C int com_decode_base64(const char *group, unsigned char *out) {
    return runGuarded("com_decode_base64", 0, [&] {
        if (!group || !out)
            return 0;
        // strnlen stops at four characters, so the group needs no terminator when it is full, and
        // a shorter one is not read past its end.
        return decodeBase64Group(std::string_view(group, ::strnlen(group, 4)), out);
    });
}

QP_EXTERN_C int com_Decode_MimeLine(char *text) {
    return runGuarded("com_Decode_MimeLine", 0, [&] {
        if (!text)
            return 0;
        std::string decoded = decodeBase64Text(text);
        writeBytes(text, decoded); // never longer than the text it came from
        // Callers need this count because strlen would stop at a zero byte: "AAAA" decodes to
        // three zero bytes, so 3 is returned where strlen would give 0.
        return static_cast<int>(decoded.size());
    });
}

// A null path returns 1 and a guarded failure 2; otherwise the result is the decoder's own status.
QP_EXTERN_C int com_convert_base64(char *path, const char *workFolder) {
    return runGuarded("com_convert_base64", 2, [&] {
        if (!path)
            return 1;
        return static_cast<int>(decodeBase64File(path, textOf(workFolder)));
    });
}

QP_EXTERN_C int com_convert_to_base64(const char *inputPath, const char *outputPath) {
    return runGuarded("com_convert_to_base64", 0, [&] {
        if (!inputPath || !outputPath)
            return 0;
        return encodeFileToBase64(inputPath, outputPath) ? 1 : 0;
    });
}

QP_EXTERN_C int com_Base64Encode(const unsigned char *input, int length, char *out, int urlSafe) {
    return runGuarded("com_Base64Encode", failureEmptying(out, 1), [&] {
        if (!out)
            return 1;
        std::string_view bytes;
        // A null input or a length of zero or less encodes as empty text, and the result is still
        // 1. Padded Base64 takes four characters for every three bytes begun, so 10 bytes need 16
        // characters and a terminator.
        if (input && length > 0)
            bytes = std::string_view(reinterpret_cast<const char *>(input), static_cast<std::size_t>(length));
        writeText(out, encodeBase64(bytes, urlSafe != 0));
        return 1;
    });
}

QP_EXTERN_C int com_uudecode(char *path, const char *workFolder) {
    return runGuarded("com_uudecode", 4, [&] {
        if (!path)
            return 1;
        return static_cast<int>(uudecodeFile(path, textOf(workFolder)));
    });
}

QP_EXTERN_C int com_dehex(char *text, int escape) {
    return runGuarded("com_dehex", 0, [&] {
        // Only the low byte of the escape argument is used, so 0x3D and 0x13D both select "=".
        if (text)
            writeBytes(text, decodeHexEscapes(text, static_cast<char>(escape & 0xFF)));
        return 0;
    });
}

QP_EXTERN_C int com_OAuth_Escape(char *text) {
    return runGuarded("com_OAuth_Escape", 0, [&] {
        if (text)
            writeText(text, percentEncodeForOAuth(text));
        return 0;
    });
}

QP_EXTERN_C int com_Escape(char *text, int apostrophe) {
    return runGuarded("com_Escape", 0, [&] {
        // The result can outgrow the input, as a single "&" becomes the five characters "&amp;".
        if (text)
            writeText(text, escapeXml(text, apostrophe != 0));
        return 0;
    });
}

QP_EXTERN_C int com_Unescape(char *text) {
    return runGuarded("com_Unescape", 0, [&] {
        if (text)
            writeText(text, unescapeReferences(text));
        return 0;
    });
}

QP_EXTERN_C int com_HexString(const unsigned char *input, char *out, int length, int blank) {
    return runGuarded("com_HexString", failureEmptying(out, 0), [&] {
        if (!out)
            return 0;
        out[0] = '\0';
        if (!input)
            return 0;
        // A length of 0 means the input is terminated text to be measured, so binary data must
        // come with its length. A negative length counts as no bytes and leaves an empty result.
        // Each byte gives two digits: "AB" becomes "4142" when no blanks are asked for.
        std::size_t count = length == 0 ? std::strlen(reinterpret_cast<const char *>(input))
                                        : (length > 0 ? static_cast<std::size_t>(length) : 0);
        writeText(out, hexString(std::string_view(reinterpret_cast<const char *>(input), count), blank != 0));
        return 0;
    });
}
