// The viewer's entry points as the viewer program binds them: qptrf.so
// loaded by full path, its exports found by name, a logon to a file written
// through the engine, then listing, sorting, searching, rendering and
// cleaning up. Two oracles: every file a rendering extracts has the SHA-1
// that the reader's restore of the same item through the engine gives, and
// an item with an HTML body in another code page shows its texts in that
// code page.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <random>
#include <thread>

#include "connectors/kit/folder_tag.h"
#include "connectors/trf/tests/viewer_archive.h"
#include "platform/plugin_loader.h"
#include "qp/codes.h"
#include "qp/qptrf.h"
#include "tests/connectors/common/recording.h"

namespace qp::trf {
namespace {

using conformance::kRecordingWriterRow;

// The exported callback has no context argument, so the folders are collected here. Their order
// matters: a folder's position is the index that the listing call takes.
std::vector<std::string> reportedFolders;
void noteFolder(char *text) { reportedFolders.emplace_back(connector::folderPathOfTag(text)); }

std::vector<int> searchPercents;
void notePercent(int percent, int *) { searchPercents.push_back(percent); }

// The entry points of one loaded copy of the plug-in.
class Plugin {
public:
    // Expectations are used here because a fatal assertion cannot return from a constructor. If
    // the library does not open, the entry pointers stay null and the destructor has nothing to
    // close.
    Plugin() {
        auto opened = platform::DynamicPluginLoader().open(qp::test::binDir() + "/qptrf.so");
        EXPECT_TRUE(opened.ok()) << opened.message();
        handle_ = opened.ok() ? *opened : nullptr;
        if (!handle_)
            return;
        // The types are taken from the declarations in the public header, so a changed signature
        // there reaches these calls at compile time. The names are strings and are checked just
        // when the library is loaded.
        logon = entry<decltype(&Logon)>("Logon");
        logoff = entry<decltype(&Logoff)>("Logoff");
        getFolderNames = entry<decltype(&GetFolderNames)>("GetFolderNames");
        getFolderMsgList = entry<decltype(&GetFolderMsgList)>("GetFolderMsgList");
        fetchItemData = entry<decltype(&FetchItemData)>("FetchItemData");
        sortItems = entry<decltype(&SortItems)>("SortItems");
        searchMessages = entry<decltype(&SearchMessages)>("SearchMessages");
        fetchItemText = entry<decltype(&FetchItemText)>("FetchItemText");
        shell = entry<decltype(&tfshow_Shell)>("tfshow_Shell");
        fileCopy = entry<decltype(&tfshow_fcopy)>("tfshow_fcopy");
    }
    // After this the entry pointers refer to unloaded code and must not be called.
    ~Plugin() {
        if (handle_)
            platform::DynamicPluginLoader().close(handle_);
    }
    // A copy would close the same handle a second time.
    Plugin(const Plugin &) = delete;
    Plugin &operator=(const Plugin &) = delete;

    // Casts the exported symbol to the requested function type. The cast itself checks nothing, so
    // the type must belong to the name; a missing export is reported by its name.
    template <typename Entry>
    Entry entry(const char *name) const {
        auto address = reinterpret_cast<Entry>(platform::DynamicPluginLoader().symbol(handle_, name));
        EXPECT_NE(address, nullptr) << name;
        return address;
    }

    decltype(&Logon) logon = nullptr;
    decltype(&Logoff) logoff = nullptr;
    decltype(&GetFolderNames) getFolderNames = nullptr;
    decltype(&GetFolderMsgList) getFolderMsgList = nullptr;
    decltype(&FetchItemData) fetchItemData = nullptr;
    decltype(&SortItems) sortItems = nullptr;
    decltype(&SearchMessages) searchMessages = nullptr;
    decltype(&FetchItemText) fetchItemText = nullptr;
    decltype(&tfshow_Shell) shell = nullptr;
    decltype(&tfshow_fcopy) fileCopy = nullptr;

private:
    platform::PluginHandle handle_ = nullptr;
};

class ViewerEntryPoints : public ::testing::Test {
protected:
    // The archive is written first: writing it runs a job of its own.
    void SetUp() override {
        makeArchive();
        start();
    }
    void TearDown() override { stop(); }
    // Virtual so that a derived fixture can put another archive in place before the plug-in is
    // loaded.
    virtual void makeArchive() { viewerArchive(); }
    // A job with the plug-in loaded, as the viewer has it.
    void start() {
        // The job comes first, so the plug-in is loaded and used while a job exists; stop() takes
        // them down in the opposite order.
        job.emplace();
        plugin = std::make_unique<Plugin>();
    }
    void stop() {
        plugin.reset();
        job.reset();
    }

    // Logs on to `path` as the viewer does (a reader's real logon); the
    // folder list is then in `folders`.
    int logOn(const std::string &path, const std::string &password) {
        char database[QP_TRF_ROW_TEXT_SIZE + 1] = {}, info[256] = {};
        // The export takes writable text, so the password is copied into a buffer of its own and
        // ended with a zero by hand.
        std::vector<char> secret(password.begin(), password.end());
        secret.push_back('\0');
        std::snprintf(database, sizeof database, "%s", path.c_str());
        // One empty buffer stands for all the text arguments that this logon leaves blank.
        char empty[2] = "";
        int result = plugin->logon(empty, secret.data(), database, empty, empty, empty, empty, empty, nullptr, empty,
                                   info, 0, 1, 1, 0, empty, nullptr);
        // Emptied before the call, because noteFolder appends; otherwise a second logon would add
        // to the old list and shift the indexes.
        reportedFolders.clear();
        (void)plugin->getFolderNames(database, noteFolder);
        folders = reportedFolders;
        return result;
    }
    // When the name is missing, the failure is recorded and the result is folders.size(), one past
    // the last index.
    int folderIndex(const std::string &name) const {
        auto at = std::find(folders.begin(), folders.end(), name);
        EXPECT_NE(at, folders.end()) << "no folder " << name;
        return static_cast<int>(at - folders.begin());
    }
    struct Row {
        std::string party, title, date, size;
        int attachments = -1;
    };
    // The texts start as "unset", so a row outside the list, for which the call also returns 0,
    // can be told from a row with empty fields. The buffer sizes are those of the public header.
    Row row(int index, int selector = 0) {
        char party[QP_TRF_ROW_TEXT_SIZE] = "unset", title[QP_TRF_ROW_TEXT_SIZE] = "unset";
        char date[QP_TRF_DATE_TEXT_SIZE] = "unset", size[QP_TRF_SIZE_TEXT_SIZE] = "unset";
        Row out;
        EXPECT_EQ(plugin->fetchItemData(index, party, title, date, size, &out.attachments, selector), 0);
        out.party = party, out.title = title, out.date = date, out.size = size;
        return out;
    }
    // The plug-in does not hand out its list, so the caller passes the count that the listing or
    // search returned.
    std::vector<std::string> titles(int count, int selector = 0) {
        std::vector<std::string> out;
        for (int i = 0; i < count; ++i)
            out.push_back(row(i, selector).title);
        return out;
    }
    // Renders a row; the page, or nothing when it did not render.
    std::optional<std::string> render(int index, int selector = 0) {
        char subject[QP_TRF_SUBJECT_TEXT_SIZE] = {};
        // Named copies, because the export takes writable pointers and data() of a temporary would
        // not last beyond the statement.
        std::string path = page(), work = job->workDir();
        if (plugin->fetchItemText(index, path.data(), subject, work.data(), selector) != 1)
            return std::nullopt;
        lastSubject = subject;
        return qp::test::readFile(page());
    }
    // Index -1 removes the page and the extracted files. It needs no subject buffer, so null is
    // passed.
    int cleanUp() {
        std::string path = page(), work = job->workDir();
        return plugin->fetchItemText(-1, path.data(), nullptr, work.data(), 0);
    }
    std::string page() const { return job->systemDir() + "page.html"; }
    // The names stay in directory order, which is enough here because the tests just compare the
    // result with an empty list.
    std::vector<std::string> workFiles() const {
        std::vector<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(job->workDir()))
            names.push_back(entry.path().filename().string());
        return names;
    }

    // Optional, so that a test can end the job, run another one and start again. Declared before
    // the plug-in, so it is also destroyed after it.
    std::optional<qp::test::EngineJob> job;
    std::unique_ptr<Plugin> plugin;
    std::vector<std::string> folders;
    std::string lastSubject;
};

TEST_F(ViewerEntryPoints, ListSortSearchRenderAndCleanUp) {
    ASSERT_EQ(logOn(viewerArchive().target->path(), viewerArchive().target->password()), LogonOk);
    ASSERT_EQ(plugin->getFolderMsgList(folderIndex("Inbox")), 5);
    Row first = row(0);
    EXPECT_EQ(first.party, "Ann Lee");
    EXPECT_EQ(first.title, "Budget");
    // The item's 8148 bytes shown in whole thousands.
    EXPECT_EQ(first.size, "     8kb");
    EXPECT_EQ(first.attachments, 2);
    EXPECT_EQ(first.date.size(), std::string("MM/DD/YYYY hh:mm").size()) << first.date;

    // Key 2 is the title ascending with reply prefixes ignored, so "RE: Zoo" comes last and the
    // two Budget rows keep their order.
    EXPECT_EQ(plugin->sortItems(2, 0), 0);
    EXPECT_EQ(titles(5), (std::vector<std::string>{"RE[2]: Alpha", "Budget", "RE: Budget", "FWD: Plan", "RE: Zoo"}));
    // Key 7 is the size descending. Budget leads because of its 8105-byte part.
    EXPECT_EQ(plugin->sortItems(7, 0), 0);
    EXPECT_EQ(row(0).title, "Budget") << "the largest first";

    // Capitals on purpose: the case flag is 0, so they have to match the lower-case attachment
    // data.
    char text[] = "ZEBRA";
    searchPercents.clear();
    ASSERT_EQ(plugin->searchMessages(text, 2, 1, 0, 0, notePercent), 1);
    ASSERT_FALSE(searchPercents.empty());
    EXPECT_EQ(searchPercents.back(), 100);
    EXPECT_EQ(row(0, 1).title, "Budget");

    // Selector 1 renders from the search results, although the message list still holds the sorted
    // Inbox.
    std::optional<std::string> html = render(0, 1);
    ASSERT_TRUE(html);
    EXPECT_EQ(lastSubject, "Budget");
    const std::string extracted = job->workDir() + "quarterly.pdf";
    // The link holds the full path in the work folder, while the visible text is the stored name.
    // The 19 bytes are the 18 characters of the line and its line break.
    EXPECT_NE(html->find("File Attachment: <A HREF=\"" + extracted + "\">quarterly.pdf</A> (19 bytes)<BR>\n"),
              std::string::npos)
        << *html;
    EXPECT_EQ(qp::test::readFile(extracted), "zebra figures aaab\n");
    EXPECT_NE(html->find("<PRE>First &lt;line&gt;&#09;with a tab\n</PRE>"), std::string::npos);

    EXPECT_EQ(cleanUp(), 0);
    EXPECT_FALSE(std::filesystem::exists(page()));
    EXPECT_EQ(workFiles(), std::vector<std::string>{});

    EXPECT_EQ(plugin->logoff(1), 0);
    // row() still expects the call to return 0, so after the logoff a fetch counts as a row
    // outside an empty list and leaves the buffers as they were.
    EXPECT_EQ(row(0).title, "unset") << "Logoff frees the lists";
    EXPECT_EQ(row(0, 1).title, "unset");
}

// The real system starter inside the plug-in: the opener is a script that
// writes the arguments it was given, one a line.
TEST_F(ViewerEntryPoints, ShellAndCopyThroughThePlugin) {
    qp::test::TempDir folder;
    const std::string opener = folder.file("opener.sh"), said = folder.file("arguments.txt");
    // The script writes to a ".part" name and then renames it. The final name thus appears with
    // its whole content, and the waiting test cannot read half a file.
    qp::test::writeFile(opener, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + said + ".part'\nmv '" + said + ".part' '" +
                                    said + "'\n");
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    // Set for the scope of this test, before the first shell call, so that the plug-in starts the
    // script and not a real browser.
    qp::test::ScopedEnv browser("QP_BROWSER", opener);
    // Waits up to 200 times 50 ms, about ten seconds, because the opener may still be running when
    // the shell call returns. The file is removed after reading, so the next call waits for a new
    // answer and does not take the old one.
    auto arguments = [&] {
        for (int wait = 0; wait < 200 && !std::filesystem::exists(said); ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::string text = qp::test::readFile(said);
        std::filesystem::remove(said);
        return text;
    };

    // No tfshow in the program folder: the opener takes the file instead.
    std::string archive = folder.file("my \"old\" mail; $(touch x).trf");
    EXPECT_EQ(plugin->shell(archive.data()), 0);
    // The script prints one line for each argument, so a name split at its spaces would give
    // several lines. A single line with quotes, semicolon and $( ) unchanged shows that no shell
    // interpreted the name.
    EXPECT_EQ(arguments(), archive + "\n");
    // The warning shows that tfshow was tried first and that the opener took over when it could
    // not be started.
    EXPECT_TRUE(job->logHas("QP Warning: tfshow_Shell: CreateProcessFailed: " + qp::test::binDir() + "/tfshow \"" +
                            archive + "\""));
    std::string other = folder.file("report 'draft'.pdf");
    EXPECT_EQ(plugin->shell(other.data()), 0);
    EXPECT_EQ(arguments(), other + "\n");
    EXPECT_FALSE(std::filesystem::exists(folder.file("x")));

    std::string source = folder.file("source.bin"), copy = folder.file("copy.bin");
    qp::test::writeFile(source, std::string(20000, 'q') + "end");
    EXPECT_EQ(plugin->fileCopy(source.data(), copy.data()), 0);
    EXPECT_EQ(qp::test::readFile(copy), qp::test::readFile(source));
    std::string missing = folder.file("missing.bin"), nowhere = folder.file("no folder/copy.bin");
    // The two failures have codes of their own: -1 when the source cannot be read, -2 when the
    // target cannot be created, here because its folder does not exist.
    EXPECT_EQ(plugin->fileCopy(missing.data(), copy.data()), -1);
    EXPECT_EQ(plugin->fileCopy(source.data(), nowhere.data()), -2);
}

// An archive of its own for the two oracles.
std::string randomBytes(std::size_t size, unsigned seed) {
    // A fixed seed gives the same bytes in each run, so a digest that differs comes from the code
    // and not from the data.
    std::mt19937 generator(seed);
    std::string out(size, '\0');
    for (auto &c : out)
        c = static_cast<char>(generator());
    return out;
}

struct OracleArchive {
    // Declared first, so the folder is removed after the target that was built on it.
    qp::test::TempDir scratch;
    std::unique_ptr<conformance::TransportFileTarget> target;
};

OracleArchive &oracleArchive() {
    // Built on the first call and then shared, so tests must not change the file. The job inside
    // ends before the lambda returns.
    static std::unique_ptr<OracleArchive> made = [] {
        auto made = std::make_unique<OracleArchive>();
        std::string store = made->scratch.path() + "store/";
        std::string restore = store + "Restore/", codePage = store + "Code page/", calendar = store + "Events/";
        for (const auto &folder : {restore, codePage, calendar})
            std::filesystem::create_directories(folder);
        // Only Events gets a folder.txt; the other two folders are written without a class line.
        qp::test::writeFile(calendar + "folder.txt", "Class: calendar\n");
        // Parts around the 8,000-byte chunks, names that repeat or climb out.
        std::string parts = "Part: kind=Text; name=Comments; charset=utf-8\nThe body.\n.\n"
                            "Part: kind=Html; name=HTML Part; charset=windows-1252\n<p>The body.</p>\n.\n"
                            "Part: kind=Headers; name=Internet Headers.txt\nX-Test: 1\n.\n";
        // One byte below, at and above the chunk size, then twelve and a half chunks. The empty
        // part tests the case with no data at all.
        const std::size_t sizes[] = {0, 1, 7999, 8000, 8001, 100000};
        for (std::size_t i = 0; i < std::size(sizes); ++i) {
            std::string file = "data" + std::to_string(i) + ".bin";
            qp::test::writeFile(restore + file, randomBytes(sizes[i], static_cast<unsigned>(i + 1)));
            // Odd positions share the name "same.bin" and so compete for one file name three
            // times; even ones try to climb out of the folder. The name is what the archive
            // stores, while the file attribute points to the data in the store.
            parts += "Part: kind=Attachment; name=" + std::string(i % 2 ? "same.bin" : "../../" + file) +
                     "; file=" + file + "\n";
        }
        // Three fixed parts and six attachments, the nine parts that the restore is checked
        // against.
        qp::test::writeFile(restore + "001.item", "Subject: Restored\nSenderName: Ann Lee\n" + parts);

        // The same texts with and without an HTML body, and a calendar entry
        // whose title is shown as it is stored.
        const std::string texts = "SenderName: Zo\xC3\xAB\nSenderAddress: zoe@example.org\nCodePage: 1252\n"
                                  "Recipient: type=Cc; name=Ren\xC3\xA9\x65\n"
                                  "Part: kind=Attachment; name=r\xC3\xA9sum\xC3\xA9.txt\nCV\n.\n";
        // The e after an accented letter is written \x65 here, because a plain e would be read as
        // one more digit of the hex escape. The snowman has no place in windows-1252, so it shows
        // what happens to a character that cannot be converted.
        qp::test::writeFile(codePage + "001.item",
                            "Subject: Caf\xC3\xA9 <\xC3\xBC> \xE2\x98\x83\n" + texts +
                                "Part: kind=Html; name=HTML Part\n<p>Gr\xC3\xBC\xC3\x9F\x65</p>\n.\n");
        // Differs from 001 in having a text body and no HTML, which is what decides whether the
        // header texts are converted.
        qp::test::writeFile(codePage + "002.item", "Subject: Plain caf\xC3\xA9\n" + texts +
                                                       "Part: kind=Text; name=Comments\nGr\xC3\xBC\xC3\x9F\x65\n.\n");
        // Title and location both hold accented letters, because the page treats them differently:
        // the location is converted, the title is not.
        qp::test::writeFile(calendar + "001.item", "ObjectType: calendar\nTitle: R\xC3\xA9union\n"
                                                   "Location: Salle \xC3\xA9t\xC3\xA9\nCodePage: 1252\n"
                                                   "Part: kind=Html; name=HTML Part\n<p>x</p>\n.\n");

        made->target = std::make_unique<conformance::TransportFileTarget>(made->scratch.path());
        qp::test::EngineJob job;
        conformance::DataTypeRun run;
        run.source = kFileReaderRow;
        run.target = kTransportFileRow;
        run.sourceLogon = {"reader", "secret", store, "", "TEST", 0};
        run.targetLogon = made->target->prepare();
        run.workDir = job.workDir();
        // Equal to the largest part. The digest test expects that part back, so a lower limit
        // would break it.
        run.maxAttachSize = 100000;
        EXPECT_EQ(conformance::runDataType(run).targetLogon, LogonOk);
        return made;
    }();
    return *made;
}

class ViewerOracles : public ViewerEntryPoints {
protected:
    // Runs before the plug-in is loaded, since start() comes after makeArchive() in SetUp.
    void makeArchive() override { oracleArchive(); }
};

// The hrefs of a page's attachment links, in order.
std::vector<std::string> attachmentLinks(const std::string &html) {
    // Each link runs from the end of the marker to the next quote. The order is that of the page,
    // which the digest test relies on to pair links with parts.
    std::vector<std::string> links;
    const std::string marker = "File Attachment: <A HREF=\"";
    for (auto at = html.find(marker); at != std::string::npos; at = html.find(marker, at + 1)) {
        auto start = at + marker.size();
        links.push_back(html.substr(start, html.find('"', start) - start));
    }
    return links;
}

TEST_F(ViewerOracles, ExtractedFilesHaveTheRestoredDigests) {
    // The restore: the Transport File reader through the engine into the
    // recording writer, which notes each part file's SHA-1.
    stop(); // the restore is a job of its own, with the engine's copy of the plug-in
    qp::test::TempDir recorded;
    {
        // The block ends the restore job before start() creates the next one.
        qp::test::EngineJob restoreJob;
        conformance::DataTypeRun run;
        run.source = kTransportFileRow;
        run.target = kRecordingWriterRow;
        run.sourceLogon = {"", oracleArchive().target->password(), oracleArchive().target->path(), "", "TF", 0};
        run.targetLogon = {"w", "x", recorded.path(), "", "TEST", 0};
        run.workDir = restoreJob.workDir();
        // Ten times the largest part, so the size limit removes nothing from the restore.
        run.maxAttachSize = 1000000;
        EXPECT_EQ(conformance::runDataType(run).sourceLogon, LogonOk);
    }
    testconnector::Recording recording = testconnector::readRecording(recorded.path() + "recording.txt");
    // Points into recording.items, so the recording has to stay alive and unchanged while it is
    // used.
    const testconnector::RecordedItem *restored = nullptr;
    for (const auto &item : recording.items)
        if (item.field("Subject") == "Restored")
            restored = &item;
    ASSERT_NE(restored, nullptr);
    ASSERT_EQ(restored->parts.size(), 9u) << "the empty attachment is kept as a removed part";

    start();
    ASSERT_EQ(logOn(oracleArchive().target->path(), oracleArchive().target->password()), LogonOk);
    ASSERT_EQ(plugin->getFolderMsgList(folderIndex("Restore")), 1);
    std::optional<std::string> html = render(0);
    ASSERT_TRUE(html);
    std::vector<std::string> links = attachmentLinks(*html);
    // Sizes 1, 7999, 8000, 8001 and 100000 and the headers; the empty attachment has no link.
    EXPECT_EQ(links.size(), 6u) << "five attachments and the headers\n" << *html;
    // Counts links apart from parts: the bodies and the removed part have no link and must not use
    // one up.
    std::size_t link = 0;
    for (std::size_t i = 0; i < restored->parts.size(); ++i) {
        const auto &part = restored->parts[i];
        std::string kind = testconnector::attribute(part, "kind").value_or("");
        SCOPED_TRACE("part " + std::to_string(i) + " " + kind);
        std::string path;
        // A missing link gives an empty path, which fails the check on the work folder below
        // instead of reading past the list.
        if (kind == "Attachment" || kind == "Headers")
            path = link < links.size() ? links[link++] : "";
        else {
            // Parts without a link are named after their position among the parts, counted from
            // zero: the text body is PRT000.TMP and the HTML body PRT001.TMP.
            char name[32];
            std::snprintf(name, sizeof name, "PRT%03zu.TMP", i);
            path = job->workDir() + name;
        }
        // Holds for the names with "../../" too, so this is also the check that nothing was
        // extracted elsewhere.
        EXPECT_EQ(path.rfind(job->workDir(), 0), 0u) << path;
        // The digest of the extracted file against the one that the recording writer noted for the
        // same part.
        EXPECT_EQ(testconnector::fileSha1(path), testconnector::attribute(part, "sha1"));
    }
    EXPECT_EQ(cleanUp(), 0);
    EXPECT_EQ(workFiles(), std::vector<std::string>{});
}

TEST_F(ViewerOracles, HtmlItemsShowTheirTextsInTheirCodePage) {
    ASSERT_EQ(logOn(oracleArchive().target->path(), oracleArchive().target->password()), LogonOk);
    struct Case {
        const char *folder;
        int row;
        std::vector<std::string> shown;
    };
    // In the first case the UTF-8 pair C3 A9 becomes the single byte E9, and the snowman a
    // question mark. The HTML body is copied as stored, so its bytes stay UTF-8 while the texts
    // around it are converted.
    const Case table[] = {
        {"Code page",
         0, // converted to windows-1252; the snowman has no place there
         {"<STRONG>Subject:</STRONG> Caf\xE9 &lt;\xFC&gt; ?<BR>\n",
          "<STRONG>From:</STRONG> Zo\xEB &lt;zoe@example.org&gt;<BR>\n", "<STRONG>cc:</STRONG> Ren\xE9\x65<BR>\n",
          ">r\xE9sum\xE9.txt</A> (3 bytes)", "<p>Gr\xC3\xBC\xC3\x9F\x65</p>\n"}},
        {"Code page",
         1, // no HTML body: the texts stay UTF-8
         {"<STRONG>Subject:</STRONG> Plain caf\xC3\xA9<BR>\n", "<STRONG>From:</STRONG> Zo\xC3\xAB &lt;",
          "<STRONG>cc:</STRONG> Ren\xC3\xA9\x65<BR>\n", ">r\xC3\xA9sum\xC3\xA9.txt</A>",
          "<PRE>Gr\xC3\xBC\xC3\x9F\x65\n"}},
        {"Events",
         0, // a calendar entry's title is shown as it is stored
         {"Subject: R\xC3\xA9union<BR>\n", "Location: Salle \xE9t\xE9<BR>\n"}},
    };
    for (const Case &c : table) {
        SCOPED_TRACE(std::string(c.folder) + " row " + std::to_string(c.row));
        // Loads the list that render() reads, besides checking that the row exists.
        ASSERT_GT(plugin->getFolderMsgList(folderIndex(c.folder)), c.row);
        std::optional<std::string> html = render(c.row);
        ASSERT_TRUE(html);
        for (const auto &text : c.shown)
            EXPECT_NE(html->find(text), std::string::npos) << text << "\n" << *html;
        // Within the loop, so the next case does not find the files of this one and number its own
        // differently.
        EXPECT_EQ(cleanUp(), 0);
    }
    ASSERT_EQ(plugin->getFolderMsgList(folderIndex("Code page")), 2);
    ASSERT_TRUE(render(0));
    // The page shows a question mark for the snowman, but the subject handed back to the caller is
    // not converted.
    EXPECT_EQ(lastSubject, "Caf\xC3\xA9 <\xC3\xBC> \xE2\x98\x83") << "the subject copy is the stored text";
    EXPECT_EQ(cleanUp(), 0);
}

} // namespace
} // namespace qp::trf
