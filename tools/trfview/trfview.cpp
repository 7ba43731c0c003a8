// trfview: drives the Transport File connector's viewer entry points as the
// viewer program does and prints what they give.
//
//   trfview [--password-file FILE] [--work DIR] TRANSPORT-FILE COMMAND [ARGUMENT...]...
//
// Loads qptrf.so from the program folder into a job of its own, logs on to
// the file as a reader with its password (the first line of FILE, else of
// standard input; it is never printed), then runs the commands in order on
// the one session, so a "sort" or "render" works on the rows the "list" or
// "search" before it made:
//
//   folders                        the folder list, one "INDEX<TAB>TEXT" line each
//   list FOLDER                    GetFolderMsgList (FOLDER: a name or an index), then the rows
//   sort KEY LIST                  SortItems (LIST 0: the message list, 1: the search results), then the rows
//   search TEXT MODE SCOPE CASE    SearchMessages, then the rows found
//   render ROW LIST                FetchItemText into DIR/page.html, then the page
//   clean                          FetchItemText's clean-up call
//   tfsearch FILTER OUTPUT         TFSearch: the file searched with the filter file FILTER, the
//                                  matches copied into the Transport File OUTPUT (its password
//                                  the file's), the report "tfsearch.txt" beside OUTPUT; prints
//                                  the search's result, the items matched and examined
//
// A row is printed as "ROW<TAB>DATE<TAB>SIZE<TAB>ATTACHMENTS<TAB>PARTY<TAB>TITLE".
// The job's "QP Error:", "QP Warning:" and "QP Info:" lines go to standard
// error as "log: <line>" after the command that caused them. Extracted
// files stay in DIR until "clean" or the end (the default DIR is a
// temporary folder, removed at the end).
//
// Exits 0 when every command ran, 1 when the plug-in cannot be loaded, the
// logon fails or a command's argument is wrong, 2 on a usage error.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/folders.h"
#include "platform/plugin_loader.h"
#include "qp/codes.h"
#include "qp/com_job.h"
#include "qp/com_loader.h"
#include "qp/connector.h"
#include "qp/qptrf.h"

namespace {

constexpr const char *kUsage =
    "usage: trfview [--password-file FILE] [--work DIR] TRANSPORT-FILE COMMAND [ARGUMENT...]...\n"
    "commands:\n";

// The entry points of the loaded plug-in.
struct ViewerEntries {
    decltype(&Logon) logon = nullptr;
    decltype(&Logoff) logoff = nullptr;
    decltype(&GetFolderNames) getFolderNames = nullptr;
    decltype(&GetFolderMsgList) getFolderMsgList = nullptr;
    decltype(&FetchItemData) fetchItemData = nullptr;
    decltype(&SortItems) sortItems = nullptr;
    decltype(&SearchMessages) searchMessages = nullptr;
    decltype(&FetchItemText) fetchItemText = nullptr;
    decltype(&TFSearch) tfSearch = nullptr;
};

std::vector<std::string> reportedFolders;
void noteFolder(char *text) { reportedFolders.emplace_back(text ? text : ""); }

// The folder path of a reported folder text (before its " {QP:" tag).
std::string folderPath(const std::string &text) { return text.substr(0, text.find(" {QP:")); }

std::optional<int> number(const std::string &text) {
    if (text.empty())
        return std::nullopt;
    char *end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0' || value < -1000000000L || value > 1000000000L)
        return std::nullopt;
    return static_cast<int>(value);
}

class Viewer {
public:
    Viewer(ViewerEntries entries, std::string workDir, std::string logPath)
        : entries_(entries), workDir_(std::move(workDir)), logPath_(std::move(logPath)) {}
    ~Viewer() { std::fill(password_.begin(), password_.end(), '\0'); }
    Viewer(const Viewer &) = delete;
    Viewer &operator=(const Viewer &) = delete;

    // The job log's problem lines written since the last call, to standard error.
    void showLog() {
        std::ifstream log(logPath_, std::ios::binary);
        std::string line;
        std::size_t index = 0;
        while (std::getline(log, line)) {
            if (index++ < logLinesShown_)
                continue;
            ++logLinesShown_;
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            for (const char *kind : {"QP Error: ", "QP Warning: ", "QP Info: "})
                if (auto at = line.find(kind); at != std::string::npos) {
                    std::cerr << "log: " << line.substr(at) << "\n";
                    break;
                }
        }
    }

    bool logOn(const std::string &file, const std::string &password) {
        std::vector<char> database(QP_TRF_ROW_TEXT_SIZE + 1, '\0'), secret(password.begin(), password.end());
        if (file.size() >= database.size()) {
            std::cerr << "trfview: the path is too long: " << file << "\n";
            return false;
        }
        std::copy(file.begin(), file.end(), database.begin());
        secret.push_back('\0');
        char empty[2] = "", info[256] = "";
        int result = entries_.logon(empty, secret.data(), database.data(), empty, empty, empty, empty, empty, nullptr,
                                    empty, info, 0, 1, 1, 0, empty, nullptr);
        std::fill(secret.begin(), secret.end(), '\0');
        file_ = file;
        password_ = password;
        if (result != LogonOk) {
            std::cerr << "trfview: cannot log on to " << file << " (logon result " << result << ")\n";
            return false;
        }
        reportedFolders.clear();
        (void)entries_.getFolderNames(database.data(), noteFolder);
        folders_ = reportedFolders;
        return true;
    }

    void logOff() { (void)entries_.logoff(1); }

    bool folders(const std::vector<std::string> &) {
        for (std::size_t i = 0; i < folders_.size(); ++i)
            std::cout << i << "\t" << folders_[i] << "\n";
        return true;
    }

    bool list(const std::vector<std::string> &arguments) {
        std::optional<int> index; // a folder's name first: names may be numbers too
        for (std::size_t i = 0; !index && i < folders_.size(); ++i)
            if (folderPath(folders_[i]) == arguments[0])
                index = static_cast<int>(i);
        if (!index)
            index = number(arguments[0]);
        if (!index) {
            std::cerr << "trfview: no folder " << arguments[0] << "\n";
            return false;
        }
        rows_[0] = entries_.getFolderMsgList(*index);
        std::cout << "rows: " << rows_[0] << "\n";
        printRows(0);
        return true;
    }

    bool sort(const std::vector<std::string> &arguments) {
        std::optional<int> key = number(arguments[0]), list = listOf(arguments[1]);
        if (!key || !list)
            return badArgument("sort");
        std::cout << "sorted: " << entries_.sortItems(*key, *list) << "\n";
        printRows(*list);
        return true;
    }

    bool search(const std::vector<std::string> &arguments) {
        std::optional<int> mode = number(arguments[1]), scope = number(arguments[2]),
                           caseSensitive = number(arguments[3]);
        if (!mode || !scope || !caseSensitive)
            return badArgument("search");
        std::vector<char> text(arguments[0].begin(), arguments[0].end());
        text.push_back('\0');
        rows_[1] = entries_.searchMessages(text.data(), *mode, *scope, *caseSensitive, 0, nullptr);
        std::cout << "found: " << rows_[1] << "\n";
        printRows(1);
        return true;
    }

    bool render(const std::vector<std::string> &arguments) {
        std::optional<int> row = number(arguments[0]), list = listOf(arguments[1]);
        if (!row || !list)
            return badArgument("render");
        char subject[QP_TRF_SUBJECT_TEXT_SIZE] = "";
        std::string page = pagePath(), work = workDir_;
        int rendered = entries_.fetchItemText(*row, page.data(), subject, work.data(), *list);
        std::cout << "rendered: " << rendered << "\n";
        if (rendered != 1)
            return true;
        std::cout << "subject: " << subject << "\npage: " << page << "\n";
        std::ifstream in(page, std::ios::binary);
        std::cout << in.rdbuf();
        std::cout << "end of page\n";
        return true;
    }

    bool tfsearch(const std::vector<std::string> &arguments) {
        auto text = [](const std::string &value) {
            std::vector<char> buffer(value.begin(), value.end());
            buffer.push_back('\0');
            return buffer;
        };
        std::vector<char> source = text(file_), output = text(arguments[1]), password = text(password_),
                          filter = text(arguments[0]);
        std::cout << "searched: "
                  << entries_.tfSearch(source.data(), output.data(), password.data(), filter.data(), nullptr) << "\n";
        std::fill(password.begin(), password.end(), '\0');
        std::vector<char> finished = text("finished"), examined(QP_TRF_COUNT_TEXT_SIZE, '\0');
        std::cout << "matched: " << entries_.tfSearch(finished.data(), examined.data(), nullptr, nullptr, nullptr)
                  << "\nexamined: " << examined.data() << "\n";
        return true;
    }

    bool clean(const std::vector<std::string> &) {
        std::string page = pagePath(), work = workDir_;
        std::cout << "cleaned: " << entries_.fetchItemText(-1, page.data(), nullptr, work.data(), 0) << "\n";
        return true;
    }

private:
    std::string pagePath() const { return workDir_ + "page.html"; }

    static std::optional<int> listOf(const std::string &text) {
        std::optional<int> list = number(text);
        return list && (*list == 0 || *list == 1) ? list : std::nullopt;
    }
    static bool badArgument(const char *command) {
        std::cerr << "trfview: wrong arguments for " << command << "\n";
        return false;
    }

    void printRows(int list) {
        for (int row = 0; row < rows_[list]; ++row) {
            char party[QP_TRF_ROW_TEXT_SIZE] = "", title[QP_TRF_ROW_TEXT_SIZE] = "";
            char date[QP_TRF_DATE_TEXT_SIZE] = "", size[QP_TRF_SIZE_TEXT_SIZE] = "";
            int attachments = 0;
            (void)entries_.fetchItemData(row, party, title, date, size, &attachments, list);
            std::cout << row << "\t" << date << "\t" << size << "\t" << attachments << "\t" << party << "\t" << title
                      << "\n";
        }
    }

    ViewerEntries entries_;
    std::string workDir_, logPath_;
    std::string file_, password_; // the file logged on to, for a search report
    std::vector<std::string> folders_;
    int rows_[2] = {0, 0}; // rows of the message list and of the search results, as last given
    std::size_t logLinesShown_ = 0;
};

// The commands: name, number of arguments, what it takes, what it does.
struct Command {
    std::string_view name;
    std::size_t argumentCount;
    std::string_view arguments;
    bool (Viewer::*run)(const std::vector<std::string> &);
};

const Command kCommands[] = {
    {"folders", 0, "", &Viewer::folders},
    {"list", 1, "FOLDER", &Viewer::list},
    {"sort", 2, "KEY LIST", &Viewer::sort},
    {"search", 4, "TEXT MODE SCOPE CASE", &Viewer::search},
    {"render", 2, "ROW LIST", &Viewer::render},
    {"clean", 0, "", &Viewer::clean},
    {"tfsearch", 2, "FILTER OUTPUT", &Viewer::tfsearch},
};

int usage() {
    std::cerr << kUsage;
    for (const Command &command : kCommands)
        std::cerr << "  " << command.name << (command.arguments.empty() ? "" : " ") << command.arguments << "\n";
    return 2;
}

struct Step {
    const Command *command;
    std::vector<std::string> arguments;
};

// The first line of `in`, without its line end.
std::string firstLine(std::istream &in) {
    std::string line;
    std::getline(in, line);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

template <typename Entry>
bool bind(qp::platform::DynamicPluginLoader &loader, qp::platform::PluginHandle plugin, const char *name,
          Entry &entry) {
    entry = reinterpret_cast<Entry>(loader.symbol(plugin, name));
    if (!entry)
        std::cerr << "trfview: qptrf.so has no entry point " << name << "\n";
    return entry != nullptr;
}

} // namespace

int main(int argc, char **argv) {
    std::vector<std::string> words(argv + 1, argv + argc);
    std::optional<std::string> passwordFile, workOption;
    std::size_t at = 0;
    for (; at + 1 < words.size() && (words[at] == "--password-file" || words[at] == "--work"); at += 2)
        (words[at] == "--work" ? workOption : passwordFile) = words[at + 1];
    if (at >= words.size())
        return usage();
    const std::string file = words[at++];
    std::vector<Step> steps;
    while (at < words.size()) {
        const Command *found = nullptr;
        for (const Command &command : kCommands)
            if (command.name == words[at])
                found = &command;
        if (!found || at + found->argumentCount >= words.size()) {
            std::cerr << "trfview: " << (found ? "missing arguments for " : "unknown command ") << words[at] << "\n";
            return usage();
        }
        steps.push_back({found,
                         {words.begin() + static_cast<std::ptrdiff_t>(at) + 1,
                          words.begin() + static_cast<std::ptrdiff_t>(at + 1 + found->argumentCount)}});
        at += 1 + found->argumentCount;
    }
    if (steps.empty())
        return usage();

    std::string password;
    if (passwordFile) {
        std::ifstream in(*passwordFile);
        if (!in) {
            std::cerr << "trfview: cannot read the password file " << *passwordFile << "\n";
            return 1;
        }
        password = firstLine(in);
    } else {
        password = firstLine(std::cin);
    }

    // The job's own folders: its log and, unless --work names one, the work folder.
    std::error_code error;
    std::string temporary = (std::filesystem::temp_directory_path(error) / "trfview-XXXXXX").string();
    if (!mkdtemp(temporary.data())) {
        std::cerr << "trfview: cannot make a temporary folder\n";
        return 1;
    }
    temporary += "/";
    std::string workDir = workOption ? *workOption : temporary + "work/";
    if (workDir.back() != '/')
        workDir += '/';
    std::filesystem::create_directories(workDir, error);

    std::string programFolder = qp::platform::folders().programFolder();
    std::vector<char> system(256, '\0'), work(256, '\0');
    if (temporary.size() >= system.size() || workDir.size() >= work.size()) {
        std::cerr << "trfview: the folder paths are too long\n";
        std::filesystem::remove_all(temporary, error);
        return 1;
    }
    std::copy(temporary.begin(), temporary.end(), system.begin());
    std::copy(workDir.begin(), workDir.end(), work.begin());
    char parameters[] = "/LTEXT";
    com_Initialize(system.data(), work.data(), parameters, programFolder.c_str());

    int exitCode = 0;
    qp::platform::DynamicPluginLoader loader;
    auto plugin = loader.open(programFolder + "qptrf.so");
    ViewerEntries entries;
    if (!plugin) {
        std::cerr << "trfview: cannot load " << programFolder << "qptrf.so: " << plugin.message() << "\n";
        exitCode = 1;
    } else if (!bind(loader, *plugin, "Logon", entries.logon) || !bind(loader, *plugin, "Logoff", entries.logoff) ||
               !bind(loader, *plugin, "GetFolderNames", entries.getFolderNames) ||
               !bind(loader, *plugin, "GetFolderMsgList", entries.getFolderMsgList) ||
               !bind(loader, *plugin, "FetchItemData", entries.fetchItemData) ||
               !bind(loader, *plugin, "SortItems", entries.sortItems) ||
               !bind(loader, *plugin, "SearchMessages", entries.searchMessages) ||
               !bind(loader, *plugin, "FetchItemText", entries.fetchItemText) ||
               !bind(loader, *plugin, "TFSearch", entries.tfSearch)) {
        exitCode = 1;
    } else {
        Viewer viewer(entries, workDir, temporary + "qplog.txt");
        bool loggedOn = viewer.logOn(file, password);
        viewer.showLog();
        if (!loggedOn)
            exitCode = 1;
        for (std::size_t i = 0; loggedOn && i < steps.size() && exitCode == 0; ++i) {
            if (!(viewer.*steps[i].command->run)(steps[i].arguments))
                exitCode = 1;
            std::cout.flush();
            viewer.showLog();
        }
        if (loggedOn)
            viewer.logOff();
    }
    std::fill(password.begin(), password.end(), '\0');
    com_Terminate();
    if (plugin)
        loader.close(*plugin);
    std::filesystem::remove_all(temporary, error);
    return exitCode;
}
