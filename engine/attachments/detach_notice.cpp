// Detach notices.
#include "engine/attachments/detach_notice.h"

#include <algorithm>
#include <vector>

#include "engine/services/escapes.h"

namespace qp::engine {

namespace {

// Builds the text left in an item where an attachment was taken out, either from fixed wording or
// from a template. Both ways pass names and paths through one escaping helper, so that a < in an
// attachment's name does not become markup in an HTML notice. Link paths are rewritten first and
// escaped afterwards.
std::string htmlText(std::string_view text, bool html) { return html ? escapeXml(text, true) : std::string(text); }

} // namespace

std::string detachLinkPath(std::string_view copyPath) {
    std::string path(copyPath);
    for (char &c : path) {
        if (c == ':')
            c = '|';
        else if (c == '\\')
            c = '/';
    }
    // Runs after the loop, so a leading backslash, by now a slash, is dropped too. C:\out\a.pdf
    // ends as C|/out/a.pdf, and /srv/a.pdf as srv/a.pdf.
    if (!path.empty() && path.front() == '/')
        path.erase(0, 1);
    return path;
}

std::string builtInDetachNotice(const DetachedAttachment &attachment, std::string_view detachMessage) {
    // A notice that links to the copy is HTML; without a copy it is plain text.
    const bool html = attachment.copied;
    std::string notice = "This attachment, originally named " + htmlText(attachment.name, html) + ",\n";
    if (attachment.size > 0)
        notice += "was removed because its size of " + std::to_string(attachment.size) +
                  " was larger than\nthe maximum specified.";
    else
        notice += "was removed because it is zero length.";

    if (!attachment.copied) {
        notice += "\n";
    } else if (!detachMessage.empty()) {
        notice += "\n<BR>" + htmlText(detachMessage, true) + "<BR>\n";
    } else {
        const std::string link = "<BR><A HREF=\"file:///" + htmlText(detachLinkPath(attachment.copyPath), true) +
                                 "\">" + htmlText(attachment.copyPath, true) + "</A><BR>\n";
        notice += "  It has been copied to:\n" + link + "\n";
    }
    return notice;
}

std::string filledDetachTemplate(std::string_view templateText, const DetachedAttachment &attachment, bool html) {
    struct Placeholder {
        std::string_view key;
        std::string value;
        std::size_t at = std::string_view::npos;
    };
    std::vector<Placeholder> placeholders = {
        {"$length", std::to_string(attachment.size)},
        {"$original", htmlText(attachment.name, html)},
        {"$newname", htmlText(attachment.copyPath, html)},
        {"$pathname", htmlText(detachLinkPath(attachment.copyPath), html)},
    };
    // Each placeholder's first occurrence in the template itself: a value
    // put in (an attachment's name) is never searched for placeholders.
    for (Placeholder &p : placeholders)
        p.at = templateText.find(p.key);
    // Absent placeholders must go before the loop: npos passes its overlap test, so the rest of
    // the template would be copied too early and followed by a value it never asked for.
    std::erase_if(placeholders, [](const Placeholder &p) { return p.at == std::string_view::npos; });
    std::sort(placeholders.begin(), placeholders.end(),
              [](const Placeholder &a, const Placeholder &b) { return a.at < b.at; });

    std::string text;
    std::size_t done = 0;
    for (const Placeholder &p : placeholders) {
        if (p.at < done)
            continue; // overlaps the one before ("$length" cannot, but keep it sound)
        // For "Was $length bytes: $original" with size 5 and name a.txt, the first pass copies
        // "Was ", adds 5 and sets done to 11; the second copies " bytes: " and adds a.txt.
        text.append(templateText.substr(done, p.at - done));
        text += p.value;
        done = p.at + p.key.size();
    }
    // done is at most the template's length, so substr accepts it and gives an empty tail when a
    // placeholder ends the template.
    text.append(templateText.substr(done));
    return text + "\n";
}

} // namespace qp::engine
