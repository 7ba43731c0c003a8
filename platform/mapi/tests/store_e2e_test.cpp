// Whole-process cases: failures injected through QP_MAPISIM_CONTROL (each
// surfaces once where asked and is traced, and the call counts reach the
// trace when the library is unloaded), and processes killed between
// CreateMessage and SaveChanges or during SaveChanges leaving the store
// readable with each message wholly there or wholly absent.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

#include "platform/mapi/tests/mapi_test_helpers.h"
#include "tests/support/test_support.h"

namespace qp::mapi::test {
namespace {

// Runs `body` in a child process with QP_MAPISIM_CONTROL naming `rules`
// (none when empty) and the call counts started afresh; the child exits with
// what `body` returns (its libraries unloaded normally). The exit status, or
// -signal.
int inChild(const std::string &rules, const std::function<int()> &body) {
    // Anything still sitting in the stdio buffers would be copied into the child by fork and
    // printed a second time when the child exits, so the buffers are emptied first.
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        // The child inherits the parent's environment, so without rules the variable is removed; a
        // value set outside the test would otherwise inject failures here too.
        if (rules.empty())
            unsetenv("QP_MAPISIM_CONTROL");
        else
            setenv("QP_MAPISIM_CONTROL", rules.c_str(), 1);
        // The counters are copied by fork along with the rest of memory. Starting them at zero
        // makes "call 3" in a rule mean the child's own third call, whatever the parent has called
        // before.
        MapiSimResetCallCounts();
        // std::exit runs the exit handlers and static destructors, which _exit would skip, and it
        // keeps the child from returning into the test runner. Only the low 8 bits of the value
        // reach the parent, so steps have to stay between 0 and 255.
        std::exit(body());
    }
    int status = 0;
    waitpid(child, &status, 0);
    // Exit codes are never negative, so the two outcomes can't be confused: a body that returns 3
    // gives 3, while a child killed by SIGKILL gives -9.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// In a child: the step that went wrong, as its exit code.
#define CHILD_EXPECT(step, condition)                                                                                  \
    do {                                                                                                               \
        if (!(condition))                                                                                              \
            return step;                                                                                               \
    } while (0)

ComPtr<IMsgStore> childOpen(const std::string &path) {
    ComPtr<IMsgStore> store;
    MapiSimOpenStore(path.c_str(), out(store));
    return store;
}

// Failure is reported as an empty pointer, not with a gtest expectation, because an expectation
// that fails in the child is not recorded in the parent. A successful call makes one OpenEntry
// call, and the rules that count OpenEntry have to include it.
ComPtr<IMAPIFolder> childInbox(IMsgStore *store) {
    ULONG size = 0;
    ENTRYID *id = nullptr;
    if (store->GetReceiveFolder(nullptr, 0, &size, &id, nullptr) != com::S_OK)
        return {};
    ComPtr<IUnknown> folder;
    ULONG type = 0;
    HRESULT result = store->OpenEntry(size, id, &IID_IMAPIFolder, MAPI_BEST_ACCESS, &type, out(folder));
    // The entry id is freed before the result is looked at, so the failing path releases it too.
    MAPIFreeBuffer(id);
    if (result != com::S_OK)
        return {};
    // The cast holds because IID_IMAPIFolder was the interface asked for. The reference moves from
    // `folder` to the returned pointer, so it is released once.
    return ComPtr<IMAPIFolder>::adopt(static_cast<IMAPIFolder *>(folder.detach()));
}

// Every test gets its own directory with a store, a rules file and a trace file. Parent and child
// share nothing but these paths and the exit code.
class MapiInjected : public ::testing::Test {
protected:
    void SetUp() override {
        // The store is created in a child, so the parent does not have it open when the test body
        // begins.
        ASSERT_EQ(inChild("",
                          [&] {
                              ComPtr<IMsgStore> store;
                              return MapiSimCreateStore(path_.c_str(), out(store)) == com::S_OK ? 0 : 1;
                          }),
                  0);
    }
    std::string rules(const std::string &lines) {
        qp::test::writeFile(rulesPath_, "trace " + tracePath_ + "\n" + lines);
        return rulesPath_;
    }
    // Read this only after inChild has returned, since the call counts are written when the
    // child's library unloads.
    std::string trace() { return qp::test::readFile(tracePath_); }

    // Declared before the three paths because members are initialised in declaration order and
    // each path is built from dir_.
    qp::test::TempDir dir_;
    std::string path_ = dir_.file("store.mst");
    std::string rulesPath_ = dir_.file("rules.txt");
    std::string tracePath_ = dir_.file("trace.txt");
};

// "after 2" lets calls 1 and 2 through and fails call 3. The parent then opens the same store to
// see that the two saved messages are there and the refused one is not.
TEST_F(MapiInjected, StoreFullAfterTwoSaves) {
    int step = inChild(rules("fail SaveChanges MAPI_E_STORE_FULL after 2\n"), [&] {
        auto store = childOpen(path_);
        auto inbox = childInbox(store.get());
        CHILD_EXPECT(1, inbox);
        for (int i = 0; i < 3; ++i) {
            ComPtr<IMessage> message;
            CHILD_EXPECT(2, inbox->CreateMessage(nullptr, 0, out(message)) == com::S_OK);
            HRESULT result = message->SaveChanges(0);
            // The exit code tells which save went wrong: 3, 4 or 5 for i = 0, 1 or 2. The first
            // two have to succeed and the third has to report a full store.
            CHILD_EXPECT(3 + i, result == (i < 2 ? com::S_OK : MAPI_E_STORE_FULL));
        }
        return 0;
    });
    EXPECT_EQ(step, 0);
    EXPECT_NE(trace().find("injected SaveChanges call 3: 0x8004060C\n"), std::string::npos) << trace();
    EXPECT_NE(trace().find("calls SaveChanges 3\n"), std::string::npos) << trace();
    // Three creations are counted although only two messages were stored: CreateMessage succeeded
    // each time and only the last save was refused.
    EXPECT_NE(trace().find("calls CreateMessage 3\n"), std::string::npos) << trace();
    auto store = openStore(path_);
    auto inbox = inboxOf(store.get());
    SPropValue *count = nullptr;
    ASSERT_EQ(HrGetOneProp(inbox.get(), PR_CONTENT_COUNT, &count), com::S_OK);
    EXPECT_EQ(count->Value.l, 2);
    MAPIFreeBuffer(count);
}

TEST_F(MapiInjected, EachRuleFailsOnceWhereAsked) {
    // `rule` is the line for the rules file, `traced` the line expected in the trace without its
    // newline. `scenario` returns 0 or a step from 10 upwards, which keeps its codes apart from
    // the 1 used when the Inbox can't be opened.
    struct Case {
        const char *rule;
        const char *traced;
        std::function<int(IMsgStore *, IMAPIFolder *)> scenario;
    };
    // Opens the Inbox again by its own entry id, one OpenEntry call each time, and hands back the
    // raw result so that a scenario can compare it with the injected code.
    auto openInbox = [](IMsgStore *store, IMAPIFolder *inbox) {
        std::string id = entryIdOf(inbox);
        ComPtr<IUnknown> folder;
        ULONG type = 0;
        return store->OpenEntry(ULONG(id.size()), reinterpret_cast<const ENTRYID *>(id.data()), nullptr, 0, &type,
                                out(folder));
    };
    std::vector<Case> cases = {
        {"fail OpenEntry MAPI_E_NETWORK_ERROR on 3\n", "injected OpenEntry call 3: 0x80040115",
         [&](IMsgStore *store, IMAPIFolder *inbox) {
             // Call 1 opened the Inbox; 2 succeeds, 3 fails, 4 succeeds.
             CHILD_EXPECT(10, openInbox(store, inbox) == com::S_OK);
             CHILD_EXPECT(11, openInbox(store, inbox) == MAPI_E_NETWORK_ERROR);
             CHILD_EXPECT(12, openInbox(store, inbox) == com::S_OK);
             return 0;
         }},
        {"fail OpenEntry MAPI_E_INVALID_ENTRYID on 2\n", "injected OpenEntry call 2: 0x80040107",
         [&](IMsgStore *store, IMAPIFolder *inbox) {
             // childInbox has already made call 1, so this first reopening is call 2, the one the
             // rule names. The next one has to succeed again.
             CHILD_EXPECT(10, openInbox(store, inbox) == MAPI_E_INVALID_ENTRYID);
             CHILD_EXPECT(11, openInbox(store, inbox) == com::S_OK);
             return 0;
         }},
        {"fail CreateFolder MAPI_E_BAD_CHARWIDTH always when unicode\n", "injected CreateFolder call 1: 0x80040103",
         [&](IMsgStore *, IMAPIFolder *inbox) {
             std::u16string wide = u"Wide";
             ComPtr<IMAPIFolder> made;
             // The rule says "always", yet only the call with MAPI_UNICODE may fail. The narrow
             // name afterwards, without that flag, has to get through, which shows that "when
             // unicode" limits the rule.
             CHILD_EXPECT(10, inbox->CreateFolder(FOLDER_GENERIC, wide.c_str(), nullptr, nullptr, MAPI_UNICODE,
                                                  out(made)) == MAPI_E_BAD_CHARWIDTH);
             CHILD_EXPECT(11,
                          inbox->CreateFolder(FOLDER_GENERIC, "Narrow", nullptr, nullptr, 0, out(made)) == com::S_OK);
             return 0;
         }},
        {"fail OpenProperty E_NOINTERFACE always when ole\n", "injected OpenProperty call 2: 0x80004002",
         [&](IMsgStore *, IMAPIFolder *inbox) {
             ComPtr<IMessage> message;
             CHILD_EXPECT(10, inbox->CreateMessage(nullptr, 0, out(message)) == com::S_OK);
             // The by-value attachment goes first and its OpenProperty has to succeed. The OLE one
             // is therefore the second call, and the trace says "call 2": calls that don't match
             // the condition are counted as well.
             for (LONG method : {ATTACH_BY_VALUE, ATTACH_OLE}) {
                 ComPtr<IAttach> attachment;
                 ULONG number = 0;
                 CHILD_EXPECT(11, message->CreateAttach(nullptr, 0, &number, out(attachment)) == com::S_OK);
                 // The method is set before OpenProperty because it is the only thing that differs
                 // between the two passes, and so the only thing that "when ole" can go by.
                 CHILD_EXPECT(12, setProps(attachment.get(), {Value::number(PR_ATTACH_METHOD, method)}) == com::S_OK);
                 ComPtr<IUnknown> stream;
                 HRESULT result = attachment->OpenProperty(PR_ATTACH_DATA_OBJ, &com::IID_IStream, 0,
                                                           MAPI_CREATE | MAPI_MODIFY, out(stream));
                 CHILD_EXPECT(13, result == (method == ATTACH_OLE ? com::E_NOINTERFACE : com::S_OK));
             }
             return 0;
         }},
        {"fail Read E_FAIL on 2\n", "injected Read call 2: 0x80004005",
         [&](IMsgStore *, IMAPIFolder *inbox) {
             // A saved body read in pieces: the second read fails, the third goes on.
             ComPtr<IMessage> message;
             CHILD_EXPECT(10, inbox->CreateMessage(nullptr, 0, out(message)) == com::S_OK);
             CHILD_EXPECT(11, setProps(message.get(), {Value::unicode(PR_BODY_W, "abcdef")}) == com::S_OK);
             // KEEP_OPEN_READWRITE leaves the message usable after the save; the body is opened
             // from this same object next.
             CHILD_EXPECT(12, message->SaveChanges(KEEP_OPEN_READWRITE) == com::S_OK);
             ComPtr<IUnknown> opened;
             CHILD_EXPECT(13, message->OpenProperty(PR_BODY_W, &com::IID_IStream, 0, 0, out(opened)) == com::S_OK);
             auto *stream = static_cast<com::IStream *>(opened.get());
             char piece[4];
             ULONG got = 0;
             // "abcdef" is 6 UTF-16 units, 12 bytes, so there is enough for three reads of 4 bytes
             // and a short count can't come from reaching the end.
             CHILD_EXPECT(14, stream->Read(piece, 4, &got) == com::S_OK && got == 4);
             // `got` still holds 4 from the read before, so finding 0 shows that the failing call
             // cleared it.
             CHILD_EXPECT(15, stream->Read(piece, 4, &got) == com::E_FAIL && got == 0);
             CHILD_EXPECT(16, stream->Read(piece, 4, &got) == com::S_OK && got == 4);
             return 0;
         }},
    };
    for (const Case &c : cases) {
        // The old trace is removed so that whatever is read below was written by this case's
        // child; a line left by an earlier case could satisfy the search or break the check for a
        // single failure.
        std::remove(tracePath_.c_str());
        int step = inChild(rules(c.rule), [&] {
            auto store = childOpen(path_);
            auto inbox = childInbox(store.get());
            CHILD_EXPECT(1, inbox);
            return c.scenario(store.get(), inbox.get());
        });
        EXPECT_EQ(step, 0) << c.rule;
        std::string traced = trace();
        // The newline is part of the search, so the result code has to end the line and a longer
        // number doesn't match.
        EXPECT_NE(traced.find(std::string(c.traced) + "\n"), std::string::npos) << c.rule << traced;
        // The first and the last "injected" are at the same place only when there is one. If there
        // were none both would be npos and equal too, but the expectation above has already asked
        // for one.
        EXPECT_EQ(traced.find("injected"), traced.rfind("injected")) << "more than one failure: " << traced;
        // childInbox calls OpenEntry in every case, so this count line is due whichever rule is
        // tested.
        EXPECT_NE(traced.find("calls OpenEntry "), std::string::npos) << traced;
    }
}

// One child gives rise to both trace lines: the rule is unreadable because it names no result, and
// the file opened is plain text. The bad rule must not keep the trace from being written.
TEST_F(MapiInjected, UnreadableRuleAndRefusedStoreAreTraced) {
    std::string notStore = dir_.file("not-a-store.mst");
    qp::test::writeFile(notStore, "plain text");
    int step = inChild(rules("fail Nothing\n"), [&] {
        ComPtr<IMsgStore> store;
        CHILD_EXPECT(1, MapiSimOpenStore(notStore.c_str(), out(store)) == MAPI_E_CORRUPT_DATA);
        return 0;
    });
    EXPECT_EQ(step, 0);
    EXPECT_NE(trace().find("control: " + rulesPath_ + ":2: not a rule"), std::string::npos) << trace();
    EXPECT_NE(trace().find(notStore + ": not a store file"), std::string::npos) << trace();
}

// A message of the kill cases: subject "m<i>", a body of `kBodyUnits`
// units, two recipients and one attachment of `kAttachmentBytes` bytes.
constexpr std::size_t kBodyUnits = 256 * 1024;
// With the body's 262144 UTF-16 units, 524288 bytes, one message carries about 824 KB, so a save
// has a stretch of work for the timed kills to land in.
constexpr std::size_t kAttachmentBytes = 300 * 1000;

// `saving` (when given) is told as each SaveChanges starts.
int writeMessages(const std::string &path, int count, const std::function<void()> &saving = {}) {
    // Runs in a child, so each failure is returned as a step from 1 to 8, and 0 means that all
    // `count` messages were saved.
    auto store = childOpen(path);
    auto inbox = childInbox(store.get());
    CHILD_EXPECT(1, inbox);
    std::u16string body(kBodyUnits, u'x');
    std::string data(kAttachmentBytes, 'a');
    for (int i = 0; i < count; ++i) {
        ComPtr<IMessage> message;
        CHILD_EXPECT(2, inbox->CreateMessage(nullptr, 0, out(message)) == com::S_OK);
        Value subject = Value::unicode(PR_SUBJECT_W, "m" + std::to_string(i));
        SPropValue bodyValue{};
        bodyValue.ulPropTag = PR_BODY_W;
        // The property only points at the text, so `body` has to outlive SetProps. The u16string
        // supplies the terminating zero that lpszW needs.
        bodyValue.Value.lpszW = body.data();
        SPropValue props[] = {subject.fixed(), bodyValue};
        CHILD_EXPECT(3, message->SetProps(2, props, nullptr) == com::S_OK);
        Value ann = Value::unicode(PR_DISPLAY_NAME_W, "Ann"), bob = Value::unicode(PR_DISPLAY_NAME_W, "Bob");
        SPropValue first[] = {ann.fixed()}, second[] = {bob.fixed()};
        // Laid out like an ADRLIST with room for two entries after the count. Each row is a
        // reserved word, the number of properties (1) and the array holding them.
        struct {
            ULONG cRows = 2;
            SRow aRow[2];
        } list{2, {{0, 1, first}, {0, 1, second}}};
        CHILD_EXPECT(4, message->ModifyRecipients(0, reinterpret_cast<ADRLIST *>(&list)) == com::S_OK);
        ComPtr<IAttach> attachment;
        ULONG number = 0;
        CHILD_EXPECT(5, message->CreateAttach(nullptr, 0, &number, out(attachment)) == com::S_OK);
        Value bytes = Value::binary(PR_ATTACH_DATA_BIN, data);
        SPropValue attachProps[] = {Value::number(PR_ATTACH_METHOD, ATTACH_BY_VALUE).fixed(), bytes.fixed()};
        CHILD_EXPECT(6, attachment->SetProps(2, attachProps, nullptr) == com::S_OK);
        // Saving the attachment only hands it to its message. Nothing reaches the store until the
        // message itself is saved, so this has to come first.
        CHILD_EXPECT(7, attachment->SaveChanges(0) == com::S_OK);
        // Called once everything is prepared and directly before the save, so a signal means that
        // a save is starting, not that it has finished.
        if (saving)
            saving();
        CHILD_EXPECT(8, message->SaveChanges(0) == com::S_OK);
    }
    return 0;
}

// Every message of the Inbox is whole; the number of them.
int checkWholeMessages(const std::string &path) {
    // The gtest expectations below are recorded only in the process that runs the test, so this is
    // called from the parent after the child has ended.
    auto store = openStore(path);
    auto inbox = inboxOf(store.get());
    ComPtr<IMAPITable> table;
    EXPECT_EQ(inbox->GetContentsTable(0, out(table)), com::S_OK);
    SRowSet *rows = nullptr;
    // The column order fixes the index used below: lpProps[0] is the entry id.
    Tags columns{PR_ENTRYID, PR_SUBJECT_W};
    EXPECT_EQ(HrQueryAllRows(table.get(), columns.get(), nullptr, nullptr, 0, &rows), com::S_OK);
    Rows held(rows);
    for (ULONG i = 0; i < rows->cRows; ++i) {
        const SBinary &id = rows->aRow[i].lpProps[0].Value.bin;
        auto message = openEntry<IMessage>(store.get(), std::string(reinterpret_cast<const char *>(id.lpb), id.cb));
        // Every complete message has a subject such as "m0". The unsaved one of the kill test is
        // called "half" and would be caught here.
        EXPECT_EQ(textOf(message.get(), PR_SUBJECT_W).substr(0, 1), "m");
        EXPECT_EQ(textOf(message.get(), PR_BODY_W).size(), kBodyUnits);
        ComPtr<IMAPITable> recipients, attachments;
        ULONG count = 0;
        EXPECT_EQ(message->GetRecipientTable(0, out(recipients)), com::S_OK);
        EXPECT_EQ(recipients->GetRowCount(0, &count), com::S_OK);
        EXPECT_EQ(count, 2u);
        EXPECT_EQ(message->GetAttachmentTable(0, out(attachments)), com::S_OK);
        EXPECT_EQ(attachments->GetRowCount(0, &count), com::S_OK);
        EXPECT_EQ(count, 1u);
        ComPtr<IAttach> attachment;
        // Attachment numbers start at 0 and each message has one attachment.
        EXPECT_EQ(message->OpenAttach(0, nullptr, 0, out(attachment)), com::S_OK);
        SPropValue *data = nullptr;
        EXPECT_EQ(HrGetOneProp(attachment.get(), PR_ATTACH_DATA_BIN, &data), com::S_OK);
        // A failed read has been reported by the line above; the check keeps the test from
        // following a null pointer after it.
        if (data) {
            EXPECT_EQ(data->Value.bin.cb, kAttachmentBytes);
        }
        MAPIFreeBuffer(data);
    }
    return int(rows->cRows);
}

TEST_F(MapiInjected, KilledBetweenCreateMessageAndSaveChangesLeavesNothing) {
    // Two complete messages are stored first, so the final count shows both that nothing was added
    // and that nothing was lost.
    ASSERT_EQ(inChild("", [&] { return writeMessages(path_, 2); }), 0);
    int signal = inChild("", [&] {
        auto store = childOpen(path_);
        auto inbox = childInbox(store.get());
        ComPtr<IMessage> message;
        inbox->CreateMessage(nullptr, 0, out(message));
        setProps(message.get(), {Value::unicode(PR_SUBJECT_W, "half")});
        ComPtr<IAttach> attachment;
        ULONG number = 0;
        message->CreateAttach(nullptr, 0, &number, out(attachment));
        // The attachment is saved but its message is not, so even this completed step must leave
        // no trace in the Inbox.
        attachment->SaveChanges(0);
        // SIGKILL can't be caught and runs no exit handlers or destructors, so the objects and the
        // library get no chance to tidy up.
        raise(SIGKILL);
        return 0;
    });
    EXPECT_EQ(signal, -SIGKILL);
    EXPECT_EQ(checkWholeMessages(path_), 2);
}

TEST_F(MapiInjected, KilledDuringSaveChangesLeavesEachMessageWholeOrAbsent) {
    // Kills at different moments of a save: when the child has started
    // its `round`-th SaveChanges (it says so through a pipe) and 0 to 20 ms
    // more. Each save is one transaction, so the message being saved is
    // wholly there or wholly absent, every earlier one is whole, and the
    // store stays writable for the next run.
    int before = 0;
    // Milliseconds to wait in each round, taken as pauses[round - 1]; the number of rounds has to
    // match the number of entries.
    const int pauses[] = {0, 2, 5, 9, 14, 20};
    for (int round = 1; round <= 6; ++round) {
        int pipeEnds[2];
        ASSERT_EQ(pipe(pipeEnds), 0);
        std::fflush(nullptr);
        // inChild would wait for the child to end, but here the parent has to go on running to
        // choose the moment of the kill.
        pid_t child = fork();
        if (child == 0) {
            close(pipeEnds[0]);
            unsetenv("QP_MAPISIM_CONTROL");
            // 1000 messages are far more than any round waits for, so the child is still busy when
            // the kill comes. One byte is written to the pipe before each save.
            std::exit(writeMessages(path_, 1000, [&] { (void)!write(pipeEnds[1], "s", 1); }));
        }
        // The parent's copy of the write end has to go. While it stayed open, read would never
        // report the end of the pipe, and a child that died early would leave the loop below
        // waiting forever.
        close(pipeEnds[1]);
        char mark = 0;
        // Each byte stands for one started save. In round 3 the loop ends when the third save is
        // starting, so two are complete; it also ends if the child closes the pipe sooner.
        for (int started = 0; started < round && read(pipeEnds[0], &mark, 1) == 1; ++started) {
        }
        usleep(useconds_t(pauses[round - 1]) * 1000);
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        close(pipeEnds[0]);
        int now = checkWholeMessages(path_);
        // Having seen `round` starts means that round - 1 saves have returned. With 2 messages
        // before round 3, the accepted totals are 4, when the third save left nothing, and 5, when
        // it was stored.
        EXPECT_GE(now, before + round - 1) << "a saved message went missing";
        EXPECT_LE(now, before + round) << "more saves than the child started";
        std::printf("round %d: %d whole messages\n", round, now);
        before = now;
    }
    // After six kills an ordinary run still has to open the store and add exactly one message.
    EXPECT_EQ(inChild("", [&] { return writeMessages(path_, 1); }), 0);
    EXPECT_EQ(checkWholeMessages(path_), before + 1);
}

} // namespace
} // namespace qp::mapi::test
