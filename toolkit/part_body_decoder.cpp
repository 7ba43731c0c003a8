// Part bodies decoded and converted on their way into their part files.
#include "toolkit/part_body_decoder.h"

#include <algorithm>
#include <optional>

#include "base/text_buffer.h"
#include "engine/services/base64_file.h"
#include "engine/services/uudecode.h"
#include "qp/com_encoding.h"
#include "qp/message_record.h"
#include "toolkit/header_parameters.h"
#include "toolkit/html_part_checks.h"
#include "toolkit/part_decoding.h"
#include "toolkit/part_files.h"
#include "toolkit/text_scan.h"

namespace qp::toolkit {

namespace {

// The most of a body held in memory until its end decides what becomes of
// it (an HTML body, a text whose charset may change). A longer body is
// written as it is and left to the pass, so memory stays bounded.
constexpr std::size_t kHoldLimit = 1024 * 1024;
// A charset taken from an HTML meta tag, as the pass records it.
constexpr std::size_t kPartCharsetLimit = 30;

bool isPendingBase64(int kind) { return kind == 3 || kind == 6 || kind == 10 || kind == 15; }

} // namespace

int codePageOfCharset(std::string_view charset) {
    char buffer[128] = {};
    copyToBuffer(buffer, charset);
    return com_iso_codepage(0, buffer);
}

PartBodySteps bodySteps(const ToolkitSettings &settings, int kind, std::string_view charset, bool quotedPrintable,
                        const EarlierParts &earlier) {
    PartBodySteps steps;
    steps.base64 = isPendingBase64(kind);
    steps.dropBrokenHtml = settings.DropBrokenHtml;
    steps.htmlMetaCharset = settings.HtmlMetaCharset;
    const bool charsetMayChange = quotedPrintable && settings.QpUmlautLatin1;
    if (kind == PartHtml || kind == 10) {
        steps.text = PartBodySteps::Text::Html;
        steps.twoByteBodyRemoved = kind == PartHtml;
    } else if ((kind == PartText || kind == 6) && !earlier.textBody && (charsetMayChange || !charset.empty())) {
        steps.text = PartBodySteps::Text::ToUtf8;
        steps.charsetMayChange = charsetMayChange;
        steps.twoByteBodyRemoved = kind == PartText;
    } else if (kind == PartConvertBody && (charsetMayChange || !charset.empty())) {
        steps.text = PartBodySteps::Text::ToUtf8;
        steps.charsetMayChange = charsetMayChange;
    }
    // The search takes the first plain text part with data; a text body
    // whose search finds a file is an attachment, so it is not converted.
    steps.uuencodeSearch = settings.FindUuencodedText && kind == PartText && !earlier.textWithData;
    steps.preformattedHtml = kind == PartConvertBody && !earlier.convertBody && earlier.htmlBody;
    return steps;
}

PartBodyDecoder::PartBodyDecoder(std::FILE *file, const PartBodySteps &steps, std::string_view charset)
    : file_(file), steps_(steps) {
    decidingBase64_ = steps_.base64;
    switch (steps_.text) {
    case PartBodySteps::Text::AsItIs: break;
    case PartBodySteps::Text::Html: holding_ = true; break;
    case PartBodySteps::Text::ToUtf8:
        if (steps_.charsetMayChange || steps_.uuencodeSearch) {
            holding_ = true; // the converter is chosen at the end
        } else if (startConverter(charset)) {
            holding_ = steps_.twoByteBodyRemoved; // until more than two bytes came
        } else {
            steps_.text = PartBodySteps::Text::AsItIs; // the pass leaves it as it is too
        }
        break;
    }
    // The search reads the whole text before anything is written.
    if (steps_.uuencodeSearch)
        holding_ = true;
    if (steps_.preformattedHtml) {
        preformattedPiece_ = [this](std::string_view piece, bool lineEnds) {
            if (!writeFile(preformattedLine(piece, lineEnds)))
                writeFailed_ = true;
            return true;
        };
        preformatted_ = std::make_unique<FileChunkLineScanner>(preformattedPiece_);
    }
    if (steps_.firstLineTest) {
        firstLinePiece_ = [this](std::string_view piece, bool) {
            if (piece.empty())
                return true;
            firstLineIsHeader_ = isHeaderLine(piece);
            return false;
        };
        firstLine_ = std::make_unique<FileChunkLineScanner>(firstLinePiece_);
    }
}

PartBodyDecoder::~PartBodyDecoder() = default;

bool PartBodyDecoder::write(std::string_view raw) {
    if (!decidingBase64_)
        return decodeBase64(raw);
    // The Base64 test looks at the body's first bytes: hold them until
    // there are enough.
    const std::size_t take = std::min(raw.size(), engine::kBase64SampleSize - held_.size());
    held_.append(raw.substr(0, take));
    raw.remove_prefix(take);
    if (held_.size() < engine::kBase64SampleSize)
        return true;
    decidingBase64_ = false;
    decodingBase64_ = engine::decodesAsBase64(held_);
    std::string sample;
    sample.swap(held_);
    return decodeBase64(sample) && decodeBase64(raw);
}

bool PartBodyDecoder::decodeBase64(std::string_view raw) {
    if (!decodingBase64_)
        return takeText(raw);
    decoded_.clear();
    base64_.feed(raw, decoded_);
    return takeText(decoded_);
}

bool PartBodyDecoder::takeText(std::string_view bytes) {
    textLength_ += bytes.size();
    if (holding_) {
        if (converter_) {
            // A text converted as it comes, held only until it has more
            // than two bytes.
            held_.append(bytes);
            if (textLength_ <= 2)
                return true;
            holding_ = false;
            std::string start;
            start.swap(held_);
            return convertAndWrite(start, false);
        }
        if (held_.size() + bytes.size() <= kHoldLimit) {
            held_.append(bytes);
            return true;
        }
        if (!spill())
            return false;
    }
    if (converter_)
        return convertAndWrite(bytes, false);
    return writeOut(bytes);
}

// The body is too long to hold: what was held is written as it is, and so is
// the rest; the pass finishes the file.
bool PartBodyDecoder::spill() {
    holding_ = false;
    steps_.text = PartBodySteps::Text::AsItIs;
    steps_.uuencodeSearch = false;
    converter_.reset();
    // An "Inline.txt" body is held only from its start (its charset may
    // change), so nothing of its HTML form is written yet: the pass makes
    // that form after its conversion.
    preformatted_.reset();
    std::string start;
    start.swap(held_);
    return writeOut(start);
}

bool PartBodyDecoder::finish(std::string_view charset) {
    bool ok = true;
    if (decidingBase64_) {
        // The whole body is shorter than the sample. An empty one is left
        // as it is.
        decidingBase64_ = false;
        decodingBase64_ = !held_.empty() && engine::decodesAsBase64(held_);
        std::string sample;
        sample.swap(held_);
        ok = decodeBase64(sample);
    }
    if (decodingBase64_) {
        decoded_.clear();
        base64_.finish(decoded_);
        ok = takeText(decoded_) && ok;
    }
    done_.base64 = steps_.base64;
    ok = finishText(charset) && ok;
    ok = finishPreformatted() && ok;
    if (firstLine_)
        firstLine_->finish();
    return ok;
}

bool PartBodyDecoder::finishText(std::string_view charset) {
    if (steps_.text == PartBodySteps::Text::Html)
        return finishHtml(charset);
    if (steps_.uuencodeSearch) {
        bool textLeft = false;
        const bool ok = finishUuencodeSearch(textLeft);
        if (!textLeft)
            return ok;
    }
    std::string held;
    if (steps_.text != PartBodySteps::Text::ToUtf8) {
        held.swap(held_);
        return writeOut(held); // what the search held, if anything
    }
    held.swap(held_);
    if (steps_.twoByteBodyRemoved && textLength_ == 2)
        return writeOut(held); // the pass removes the part
    if (!converter_ && !startConverter(charset))
        return writeOut(held); // the final charset needs no conversion, or has none
    done_.converted = true;
    return convertAndWrite(held, true);
}

// The text held whole: when it holds a uuencoded file, the file is decoded
// into the part file (or, when its data cannot be decoded, the text is kept
// as it is, which the pass reports). `textLeft` when it holds none: the text
// steps go on.
bool PartBodyDecoder::finishUuencodeSearch(bool &textLeft) {
    done_.uuencodeSearched = true;
    const LineScan scan = [this](const LineScanner::OnPiece &onPiece) { scanTextLines(held_, onPiece); };
    std::optional<std::string> name = uuencodedFileName(scan);
    if (!name) {
        textLeft = true;
        return true;
    }
    done_.uuencodedFound = true;
    done_.uuencodedName = std::move(*name);
    std::string decoded;
    std::string held;
    held.swap(held_);
    if (engine::uudecodeText(held, decoded) != engine::UudecodeResult::Done)
        return writeOut(held);
    done_.uudecoded = true;
    return writeOut(decoded);
}

bool PartBodyDecoder::finishHtml(std::string_view charset) {
    std::string held;
    held.swap(held_);
    if (steps_.twoByteBodyRemoved && textLength_ == 2)
        return writeOut(held); // the pass removes the part
    const LineScan scan = [&held](const LineScanner::OnPiece &onPiece) { scanTextLines(held, onPiece); };
    done_.html = true;
    if (steps_.dropBrokenHtml && hasBrokenHtmlLine(scan)) {
        done_.brokenHtml = true; // the pass removes the part
        return writeOut(held);
    }
    std::string_view finalCharset = charset;
    if (steps_.htmlMetaCharset) {
        done_.metaCharset = htmlMetaCharset(scan);
        if (!done_.metaCharset.empty())
            finalCharset = headOf(done_.metaCharset, kPartCharsetLimit);
    }
    bool ok = true;
    if (!finalCharset.empty())
        ok = writeOut(metaLineToAdd(finalCharset, htmlStartOf(scan)));
    return writeOut(held) && ok;
}

bool PartBodyDecoder::startConverter(std::string_view charset) {
    if (charset.empty())
        return false;
    const int codePage = codePageOfCharset(charset);
    if (codePage == platform::kCodePageUtf8)
        return false;
    auto converter = platform::CodePageConverter::create(codePage, platform::kCodePageUtf8);
    if (!converter.ok())
        return false;
    converter_ = std::move(*converter);
    return true;
}

bool PartBodyDecoder::convertAndWrite(std::string_view bytes, bool last) {
    converted_.clear();
    converter_->feed(bytes, converted_);
    if (last)
        converter_->finish(converted_);
    return writeOut(converted_);
}

// What the text steps give, into the part file (through the HTML form when
// the part takes it).
bool PartBodyDecoder::writeOut(std::string_view bytes) {
    if (bytes.empty())
        return true;
    if (!preformatted_)
        return writeFile(bytes);
    startPreformatted();
    preformatted_->feed(bytes);
    return !writeFailed_;
}

void PartBodyDecoder::startPreformatted() {
    if (preformattedStarted_)
        return;
    preformattedStarted_ = true;
    if (!writeFile(kPreformattedStart))
        writeFailed_ = true;
}

bool PartBodyDecoder::finishPreformatted() {
    if (!preformatted_)
        return true;
    startPreformatted();
    preformatted_->finish();
    if (!writeFile(kPreformattedEnd))
        writeFailed_ = true;
    done_.preformattedHtml = true;
    return !writeFailed_;
}

bool PartBodyDecoder::writeFile(std::string_view bytes) {
    if (bytes.empty())
        return true;
    done_.size += static_cast<std::int64_t>(bytes.size());
    if (firstLine_ && !firstLine_->stopped())
        firstLine_->feed(bytes);
    return std::fwrite(bytes.data(), 1, bytes.size(), file_) == bytes.size();
}

} // namespace qp::toolkit
