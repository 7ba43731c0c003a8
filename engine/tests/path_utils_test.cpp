// Tests of the path and file-name exports with Linux paths: blanks, dots in
// folder names, UTF-8 names.
#include <gtest/gtest.h>

#include <string>

#include "qp/com_utils.h"
#include "tests/support/test_support.h"

namespace {

// Runs an in/out export on a copy of the text in a roomy buffer.
template <typename Export>
std::string inPlace(Export function, const std::string &text) {
    // The buffer is zeroed and at most 1023 bytes are copied, because std::string::copy writes no
    // terminator. The spare room is needed by exports that lengthen the text, such as
    // com_AppendSlash.
    char buffer[1024] = {};
    text.copy(buffer, sizeof buffer - 1);
    function(buffer);
    return buffer;
}

TEST(PathExports, SplitPaths) {
    struct Case {
        // base ends at the last dot of the file name and stripped at the first: /srv/v1.2/a.tar.gz
        // gives a.tar and a. Dots in folder names do not count. The leading dot of .profile starts
        // no extension for base, yet stripped is cut there and leaves only the folder.
        const char *name, *path, *base, *extension, *typeTag, *fileName, *directory, *stripped;
    };
    const Case cases[] = {
        {"plain", "/home/ann/mail.trf", "/home/ann/mail", "trf", "TRF", "mail.trf", "/home/ann/", "/home/ann/mail"},
        {"blanks", "/home/ann/My Mail/Inbox copy.eml", "/home/ann/My Mail/Inbox copy", "eml", "EML", "Inbox copy.eml",
         "/home/ann/My Mail/", "/home/ann/My Mail/Inbox copy"},
        {"dot in folder, none in name", "/srv/v1.2/readme", "/srv/v1.2/readme", "", "", "readme", "/srv/v1.2/",
         "/srv/v1.2/readme"},
        {"dots in folder and name", "/srv/v1.2/a.tar.gz", "/srv/v1.2/a.tar", "gz", "GZ", "a.tar.gz", "/srv/v1.2/",
         "/srv/v1.2/a"},
        {"hidden file", "/home/ann/.profile", "/home/ann/.profile", "", "", ".profile", "/home/ann/", "/home/ann/"},
        {"utf-8", "/tmp/Ünïcode dir/Grüße.Übersicht.pdf", "/tmp/Ünïcode dir/Grüße.Übersicht", "pdf", "PDF",
         "Grüße.Übersicht.pdf", "/tmp/Ünïcode dir/", "/tmp/Ünïcode dir/Grüße"},
        {"long extension", "/tmp/x.abcdefghijklmn", "/tmp/x", "abcdefghijklmn", "DAT", "x.abcdefghijklmn", "/tmp/",
         "/tmp/x"},
        {"ten-byte extension", "/tmp/x.abcdefghij", "/tmp/x", "abcdefghij", "ABCDEFGHIJ", "x.abcdefghij", "/tmp/",
         "/tmp/x"},
        {"trailing dot", "notes.", "notes", "", "", "notes.", "", "notes"},
        {"bare name", "report", "report", "", "", "report", "", "report"},
        {"folder only", "/var/spool/", "/var/spool/", "", "", "", "/var/spool/", "/var/spool/"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Not initialised, so the rows with empty parts pass only if the exports really write an
        // empty string.
        char base[512], extension[512], tag[251], fileName[512], directory[512];
        EXPECT_EQ(com_ExtractFileParts(c.path, base, extension), 0);
        EXPECT_STREQ(base, c.base);
        EXPECT_STREQ(extension, c.extension);
        // The answer is 1 exactly when a tag is written. The tag is the extension in upper case;
        // ten bytes are still kept, while the one of fourteen becomes DAT.
        EXPECT_EQ(com_ExtractFileExt(c.path, tag), *c.typeTag ? 1 : 0);
        EXPECT_STREQ(tag, c.typeTag);
        // The answer is 1 even for a path that ends in a slash and so has no file name.
        EXPECT_EQ(com_ExtractFileName(c.path, fileName), 1);
        EXPECT_STREQ(fileName, c.fileName);
        EXPECT_EQ(com_ExtractFileDir(c.path, directory), 1);
        EXPECT_STREQ(directory, c.directory);
        EXPECT_EQ(inPlace(com_StripExtension, c.path), c.stripped);
    }
}

TEST(PathExports, AppendSlashConvertRemoteAndExpand) {
    // A slash is added only where the last character is not one already, so a second call changes
    // nothing; an empty text becomes the root.
    EXPECT_EQ(inPlace(com_AppendSlash, "/home/ann"), "/home/ann/");
    EXPECT_EQ(inPlace(com_AppendSlash, "/home/ann/"), "/home/ann/");
    EXPECT_EQ(inPlace(com_AppendSlash, ""), "/");

    struct Case {
        const char *name, *path;
        int result;
        const char *converted;
    };
    // A single letter before the colon is taken for a drive and left alone. A longer name is a
    // host: srv:/vol/x loses its colon and gains two slashes, one character more in all.
    const Case remote[] = {
        {"host and path", "srv:/vol/x", 1, "//srv/vol/x"},
        {"one letter before the colon", "C:/x", 0, "C:/x"},
        {"no colon", "/home/ann", 0, "/home/ann"},
    };
    for (const Case &c : remote) {
        SCOPED_TRACE(c.name);
        char buffer[320] = {};
        std::string(c.path).copy(buffer, sizeof buffer - 1);
        EXPECT_EQ(com_ConvertUNC(buffer), c.result);
        EXPECT_STREQ(buffer, c.converted);
    }

    qp::test::ScopedEnv set("QP_TEST_MAILDIR", "/home/ann/Mail Box");
    // Makes the outcome independent of the caller's environment. For an undefined variable only
    // the percent signs go and its name stays in the path.
    unsetenv("QP_TEST_UNDEFINED");
    EXPECT_EQ(inPlace(com_ExpandEnv, "%QP_TEST_MAILDIR%/in"), "/home/ann/Mail Box/in");
    EXPECT_EQ(inPlace(com_ExpandEnv, "%QP_TEST_UNDEFINED%/x"), "QP_TEST_UNDEFINED/x");
    EXPECT_EQ(inPlace(com_ExpandEnv, "100% sure"), "100% sure");
}

TEST(PathExports, CleanNames) {
    struct Case {
        const char *name, *in;
        int slashFlag;
        const char *out;
    };
    // A leading dot is replaced after the slashes: with flag 1, /etc first turns into .etc and
    // then into -etc. Only the first character is treated so, which is why later dots survive in
    // "../../etc/passwd".
    const Case cases[] = {
        {"leading dot", ".hidden", 0, "-hidden"},
        {"every replaced character", "a\"b\tc\rd\ne*f[g]h|i:j<k>l?m\\n", 0, "a'b c-d-e-f-g-h-i-j-k-l-m-n"},
        {"slash to dash", "../../etc/passwd", 0, "-.-..-etc-passwd"},
        {"slash to dot", "2024/03/05 report", 1, "2024.03.05 report"},
        {"leading slash never leaves a leading dot", "/etc", 1, "-etc"},
        {"utf-8 kept", "Grüße: Ärger?", 0, "Grüße- Ärger-"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        char buffer[128] = {};
        std::string(c.in).copy(buffer, sizeof buffer - 1);
        com_MakeValidDosName(buffer, c.slashFlag);
        EXPECT_STREQ(buffer, c.out);
    }
    // The opening quote becomes an underscore like the other characters, and one leading
    // underscore is then dropped. The next check shows that only one goes.
    EXPECT_EQ(inPlace(com_Remove_BadChars, "\"a*b,c.d/e:f<g>h?i\\j|k\""), "a_b_c_d_e_f_g_h_i_j_k_");
    EXPECT_EQ(inPlace(com_Remove_BadChars, "__x"), "_x");
}

} // namespace
