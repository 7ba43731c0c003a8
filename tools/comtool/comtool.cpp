// comtool: tries the object layer (platform/com/) from outside, as qpreg
// does the registry store.
//
//   comtool dos YYYY-MM-DD hh:mm:ss
//       prints "DOSDATE DOSTIME YYYY-MM-DD hh:mm:ss": the DOS words in hex,
//       then the time back through DOS words, OLE date and SYSTEMTIME; or
//       "refused: <reason>" (exit 1) when the DOS words cannot hold it.
//   comtool cp1252
//       prints 256 lines "byte<TAB>UTF-16 unit<TAB>byte back" in hex: each
//       byte through ToWide and back through ToAnsi.
//   comtool create {CLSID}
//       makes an object of the class through the registry store (the data
//       folder's registry.dat) and prints CoCreateInstance's HRESULT for
//       IID_IUnknown as "0x%08X", followed by the reason when it failed
//       (exit 1).
//
// Exit codes: 0 done, 1 refused or failed, 2 usage.
#include <cstdio>
#include <string>

#include "platform/com/bstr.h"
#include "platform/com/object_creation.h"
#include "platform/com/ole_date.h"
#include "platform/com/text_conversion.h"

namespace {

using namespace qp::com;

constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

int usage(const std::string &problem) {
    std::fprintf(stderr,
                 "comtool: %s\n"
                 "usage: comtool dos YYYY-MM-DD hh:mm:ss\n"
                 "       comtool cp1252\n"
                 "       comtool create {CLSID}\n",
                 problem.c_str());
    return kUsage;
}

// "YYYY-MM-DD hh:mm:ss" with exactly those digits.
bool parseTime(const std::string &text, SYSTEMTIME &time) {
    static const char kPattern[] = "dddd-dd-dd dd:dd:dd";
    if (text.size() != sizeof kPattern - 1)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool digit = text[i] >= '0' && text[i] <= '9';
        if (kPattern[i] == 'd' ? !digit : text[i] != kPattern[i])
            return false;
    }
    auto number = [&](std::size_t at, std::size_t length) {
        return static_cast<std::uint16_t>(std::stoi(text.substr(at, length)));
    };
    time = SYSTEMTIME{};
    time.wYear = number(0, 4);
    time.wMonth = number(5, 2);
    time.wDay = number(8, 2);
    time.wHour = number(11, 2);
    time.wMinute = number(14, 2);
    time.wSecond = number(17, 2);
    return true;
}

int refused(const std::string &reason) {
    std::printf("refused: %s\n", reason.c_str());
    return kFailed;
}

int dosCommand(const std::string &text) {
    SYSTEMTIME time{};
    if (!parseTime(text, time))
        return usage("\"" + text + "\" is not YYYY-MM-DD hh:mm:ss");
    qp::Result<DATE> date = systemTimeToDate(time);
    if (!date)
        return refused(date.message());
    qp::Result<SYSTEMTIME> rounded = dateToSystemTime(*date);
    if (!rounded)
        return refused(rounded.message());
    qp::Result<DosDateTime> words = systemTimeToDosDateTime(*rounded);
    if (!words)
        return refused(words.message());
    DATE back = 0;
    SYSTEMTIME backTime{};
    if (!DosDateTimeToVariantTime(words->date, words->time, &back) || !VariantTimeToSystemTime(back, &backTime))
        return refused("the DOS words do not read back");
    std::printf("%04X %04X %s\n", unsigned(words->date), unsigned(words->time), systemTimeText(backTime).c_str());
    return kDone;
}

int cp1252Command() {
    for (int byte = 0; byte < 256; ++byte) {
        std::u16string wide = ToWide(std::string(1, static_cast<char>(byte)));
        UniqueBstr text = makeBstr(wide);
        std::string back = ToAnsi(text.get());
        std::printf("%02X\t%04X\t%02X\n", unsigned(byte), unsigned(wide.at(0)),
                    unsigned(static_cast<unsigned char>(back.at(0))));
    }
    return kDone;
}

int createCommand(const std::string &clsid) {
    CoInitialize(nullptr);
    IUnknown *object = nullptr;
    Creation made = createInstance(clsid, nullptr, IID_IUnknown, reinterpret_cast<void **>(&object));
    if (object)
        object->Release();
    CoUninitialize();
    std::printf("0x%08X", static_cast<unsigned>(made.result));
    if (FAILED(made.result))
        std::printf(" %s", made.reason.c_str());
    std::printf("\n");
    return FAILED(made.result) ? kFailed : kDone;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2)
        return usage("no command given");
    std::string command = argv[1];
    if (command == "dos") {
        if (argc == 4)
            return dosCommand(std::string(argv[2]) + " " + argv[3]);
        if (argc == 3)
            return dosCommand(argv[2]);
        return usage("dos takes a date and a time");
    }
    if (command == "cp1252")
        return argc == 2 ? cp1252Command() : usage("cp1252 takes no arguments");
    if (command == "create")
        return argc == 3 ? createCommand(argv[2]) : usage("create takes one CLSID");
    return usage("unknown command \"" + command + "\"");
}
