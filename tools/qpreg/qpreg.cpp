// qpreg: reads and changes the registry store from the command line, and
// imports and exports it as text (docs/formats/registry-store.md), so that
// tests can seed keys and administrators can look inside.
//
//   qpreg export [--store FILE] [KEY]
//   qpreg import [--store FILE] [FILE|-]
//   qpreg set    [--store FILE] KEY NAME (--text T | --number N | --hex HEX)
//   qpreg get    [--store FILE] KEY NAME
//   qpreg delete [--store FILE] KEY [NAME]
//
// Exit codes: 0 done, 1 failed (the reason on standard error), 2 usage.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "base/file_handle.h"
#include "platform/registry_store.h"

namespace {

using qp::hexDigitValue;
using qp::Result;
using qp::Status;
using qp::platform::RegistryValue;
using qp::platform::RegistryValueType;

// Runs one command against a registry store and turns the outcome into an exit code. main passes
// the command line to parseArguments, which sorts it into a command, positional arguments, an
// optional store file and an already converted value. It then picks the named file store or the
// shared registry and calls run, which checks the argument count before it touches a key. Values
// are converted before a store is opened, so a malformed number or hex string ends as a usage
// error with nothing changed.
constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

// Printed to standard output when help is asked for, and to standard error after a usage problem.
constexpr const char *kUsageText = "usage: qpreg export [--store FILE] [KEY]\n"
                                   "       qpreg import [--store FILE] [FILE|-]\n"
                                   "       qpreg set    [--store FILE] KEY NAME (--text T | --number N | --hex HEX)\n"
                                   "       qpreg get    [--store FILE] KEY NAME\n"
                                   "       qpreg delete [--store FILE] KEY [NAME]\n"
                                   "KEY is a backslash-separated key path; NAME \"\" is the key's default value.\n"
                                   "The store is registry.dat in the data folder unless --store names a file.\n"
                                   "--number takes a decimal or 0x-prefixed 32-bit number; --hex takes bytes\n"
                                   "as hex digits, optionally separated by ',' or blanks. get prints a text as\n"
                                   "it is, a number in decimal and bytes as hex separated by ','.\n";

// Returns the exit code so that callers can report and leave in one statement.
int usage(const std::string &problem) {
    std::cerr << "qpreg: " << problem << "\n" << kUsageText;
    return kUsage;
}

int failed(const std::string &message) {
    std::cerr << "qpreg: " << message << "\n";
    return kFailed;
}

// The command is stored unchecked; run rejects unknown ones. value and valueOption are filled
// together, so the option's spelling is known whenever a value is present.
struct Arguments {
    std::string command;
    std::optional<std::string> store;
    std::vector<std::string> positional;
    std::optional<RegistryValue> value; // set's --text/--number/--hex
    std::string valueOption;            // its spelling, for messages
};

Result<std::uint32_t> parseNumber(const std::string &text) {
    // The prefix counts only with a digit after it: a bare "0x" is read as decimal and refused at
    // the 'x'. A leading zero does not mean octal, so "010" is ten.
    bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    std::string digits = hex ? text.substr(2) : text;
    if (digits.empty())
        return Result<std::uint32_t>::failure("--number needs a number");
    std::uint64_t number = 0;
    for (char c : digits) {
        int digit = hexDigitValue(c);
        if (digit < 0 || digit >= (hex ? 16 : 10))
            return Result<std::uint32_t>::failure("--number " + text + ": not a decimal or 0x-prefixed hex number");
        // For "0x1F" this gives 1, then 1 * 16 + 15 = 31.
        number = number * (hex ? 16 : 10) + static_cast<std::uint64_t>(digit);
        // Checked after every digit, so the 64-bit total cannot wrap however long the input is.
        // 4294967295 passes; 4294967296 reaches the limit at its last digit and fails.
        if (number > 0xffffffffu)
            return Result<std::uint32_t>::failure("--number " + text + ": larger than 32 bits");
    }
    return static_cast<std::uint32_t>(number);
}

Result<std::vector<std::uint8_t>> parseHex(const std::string &text) {
    std::vector<std::uint8_t> bytes;
    // The first digit of a byte still waiting for its second, or -1 between bytes.
    int high = -1;
    for (char c : text) {
        // Separators may repeat, lead or trail, but may not split a byte: "0a,,ff" is accepted and
        // "0 a" is not. Empty text gives no bytes.
        if (c == ',' || c == ' ' || c == '\t') {
            if (high >= 0)
                return Result<std::vector<std::uint8_t>>::failure("--hex " + text + ": each byte is two hex digits");
            continue;
        }
        int digit = hexDigitValue(c);
        if (digit < 0)
            return Result<std::vector<std::uint8_t>>::failure("--hex " + text + ": '" + std::string(1, c) +
                                                              "' is not a hex digit");
        if (high < 0) {
            high = digit;
        } else {
            // For "ff" this is 15 * 16 + 15 = 255.
            bytes.push_back(static_cast<std::uint8_t>(high * 16 + digit));
            high = -1;
        }
    }
    if (high >= 0)
        return Result<std::vector<std::uint8_t>>::failure("--hex " + text + ": each byte is two hex digits");
    return bytes;
}

// Parses the command line; a usage problem comes back as the failure.
Result<Arguments> parseArguments(int argc, char **argv) {
    Arguments args;
    if (argc < 2)
        return Result<Arguments>::failure("no command given");
    args.command = argv[1];
    bool optionsDone = false;
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        // Advances the loop's own index, so the operand is not looked at again as an argument.
        auto next = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc)
                return std::nullopt;
            return std::string(argv[++i]);
        };
        // A lone "-" and an empty string count as positional, which lets import name standard
        // input and set name the default value. After "--" everything does, so a NAME may begin
        // with two dashes.
        if (optionsDone || arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
            args.positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsDone = true;
            continue;
        }
        // The operand is taken as it is, even if it starts with "--", so --text --store sets the
        // text "--store". It is also taken before the option is recognized, so an unknown option
        // at the end of the line is reported as needing a value.
        std::optional<std::string> operand = next();
        if (!operand)
            return Result<Arguments>::failure(arg + " needs a value");
        if (arg == "--store") {
            // A repeated --store replaces the earlier one.
            args.store = *operand;
            continue;
        }
        if (args.command != "set" || (arg != "--text" && arg != "--number" && arg != "--hex"))
            return Result<Arguments>::failure("unknown option " + arg + " for " + args.command);
        // A second value is refused even when it repeats the same option.
        if (args.value)
            return Result<Arguments>::failure(arg + ": " + args.valueOption + " was given already");
        args.valueOption = arg;
        if (arg == "--text") {
            args.value = RegistryValue::fromText(*operand);
        } else if (arg == "--number") {
            Result<std::uint32_t> number = parseNumber(*operand);
            if (!number)
                return number.status();
            args.value = RegistryValue::fromNumber(*number);
        } else {
            Result<std::vector<std::uint8_t>> bytes = parseHex(*operand);
            if (!bytes)
                return bytes.status();
            args.value = RegistryValue::fromBytes(std::move(bytes.value()));
        }
    }
    return args;
}

std::string describeValue(const RegistryValue &value) {
    static const char digits[] = "0123456789abcdef";
    switch (value.type) {
    case RegistryValueType::Text: return value.text;
    case RegistryValueType::Number: return std::to_string(value.number);
    case RegistryValueType::Binary: {
        std::string hex;
        for (std::size_t i = 0; i < value.bytes.size(); ++i) {
            if (i)
                hex += ',';
            // High half first, then low: byte 10 prints as "0a". The result can be given back to
            // --hex.
            hex += digits[value.bytes[i] >> 4];
            hex += digits[value.bytes[i] & 0x0f];
        }
        return hex;
    }
    }
    return "";
}

Result<std::string> readInput(const std::string &name) {
    if (name == "-") {
        // The extra parentheses keep this from being parsed as a function declaration.
        std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
        if (std::cin.bad())
            return Result<std::string>::failure("cannot read standard input");
        return text;
    }
    // Binary mode keeps line endings as they are in the file.
    qp::FileHandle file = qp::openFile(name, "rb");
    if (!file)
        return Result<std::string>::failure("cannot open " + name + ": " + std::strerror(errno));
    std::string text;
    char chunk[65536];
    std::size_t got = 0;
    // A count of 0 means either end of file or an error, which ferror tells apart after the loop.
    // Appending by count keeps null bytes.
    while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0)
        text.append(chunk, got);
    if (std::ferror(file.get())) // a folder opens, and fails at its first read
        return Result<std::string>::failure("cannot read " + name + ": " + std::strerror(errno));
    return text;
}

int run(const Arguments &args, qp::platform::RegistryStore &store) {
    const std::vector<std::string> &p = args.positional;
    const std::string &command = args.command;
    if (command != "set" && args.value)
        return usage(args.valueOption + " belongs to set");

    if (command == "export") {
        if (p.size() > 1)
            return usage("export takes at most one KEY");
        std::string key = p.empty() ? "" : p[0];
        // An omitted KEY and an explicit "" are the same here: the existence check is skipped and
        // the export starts from the empty key.
        if (!key.empty() && !store.keyExists(key))
            return failed("no key " + key);
        // Flushed before the stream is tested, so a write that fails late, as on a full disk,
        // still gives exit code 1.
        std::cout << qp::platform::exportRegistryText(store, key) << std::flush;
        return std::cout ? kDone : failed("cannot write standard output");
    }
    if (command == "import") {
        if (p.size() > 1)
            return usage("import takes at most one FILE");
        std::string name = p.empty() ? "-" : p[0];
        // The input is read to its end before the store is changed, so a read error imports
        // nothing.
        Result<std::string> text = readInput(name);
        if (!text)
            return failed(text.message());
        Status imported = qp::platform::importRegistryText(store, *text);
        if (!imported)
            return failed((name == "-" ? std::string("standard input") : name) + ": " + imported.message());
        return kDone;
    }
    if (command == "set") {
        if (p.size() != 2)
            return usage("set takes KEY and NAME");
        if (!args.value)
            return usage("set needs --text, --number or --hex");
        Status set = store.setValue(p[0], p[1], *args.value);
        return set ? kDone : failed(set.message());
    }
    if (command == "get") {
        if (p.size() != 2)
            return usage("get takes KEY and NAME");
        std::optional<RegistryValue> value = store.getValue(p[0], p[1]);
        // The second lookup only words the message, telling a missing key from a missing value.
        if (!value)
            return failed(store.keyExists(p[0]) ? "no value \"" + p[1] + "\" in key " + p[0] : "no key " + p[0]);
        std::cout << describeValue(*value) << "\n" << std::flush;
        return std::cout ? kDone : failed("cannot write standard output");
    }
    if (command == "delete") {
        if (p.empty() || p.size() > 2)
            return usage("delete takes KEY and an optional NAME");
        // The number of arguments decides, not their content: KEY with NAME "" deletes the default
        // value, while KEY alone deletes the key.
        Status deleted = p.size() == 2 ? store.deleteValue(p[0], p[1]) : store.deleteKey(p[0]);
        return deleted ? kDone : failed(deleted.message());
    }
    return usage("unknown command " + command);
}

} // namespace

int main(int argc, char **argv) {
    // Help is recognized only as the sole argument; "get --help" fails because --help is then an
    // option without a value.
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::cout << kUsageText;
        return kDone;
    }
    Result<Arguments> args = parseArguments(argc, argv);
    if (!args)
        return usage(args.message());
    if (args->store) {
        // The store lives in this block, so run must finish before it is destroyed; its exit code
        // is computed first.
        qp::platform::FileRegistryStore store(*args->store);
        return run(*args, store);
    }
    return run(*args, qp::platform::registry());
}
