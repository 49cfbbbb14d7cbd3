#include "platform/MailClient.h"

#include "platform/Folders.h"
#include "platform/Platform.h"
#include "platform/Process.h"
#include "platform/Text.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* ShellOpenCommandTail = "\\shell\\open\\command";
constexpr size_t MaxHandlerOutput = 4096;

// Output of a program started directly with fixed arguments; empty when it fails.
std::string ProgramOutput(const std::string& program, const std::vector<std::string>& arguments) {
    CProcess process(program, arguments);
    process.CaptureOutput(MaxHandlerOutput);
    if (!process.Start()) {
        return {};
    }
    CProcessEnd end = process.Wait();
    return ExitedCleanly(end.nStatus) ? std::move(end.strOutput) : std::string();
}

bool IsDesktopId(const std::string& id) {
    return id.ends_with(".desktop") && id.front() != '.' &&
           std::all_of(id.begin(), id.end(), [](unsigned char c) {
               return std::isalnum(c) || c == '.' || c == '-' || c == '_';
           });
}

std::vector<std::string> ApplicationFolders() {
    std::vector<std::string> folders{UserDataDirectory() + "/applications"};
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    std::string list = dirs != nullptr && dirs[0] != '\0' ? dirs : "/usr/local/share:/usr/share";
    size_t start = 0;
    while (start <= list.size()) {
        const auto end = std::min(list.find(':', start), list.size());
        if (end > start) {
            folders.push_back(list.substr(start, end - start) + "/applications");
        }
        start = end + 1;
    }
    return folders;
}

// The Exec value of a desktop file's main group, its string escapes resolved.
std::string ExecLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    bool inMainGroup = false;
    while (std::getline(in, line)) {
        line = Trim(line);
        if (line.starts_with('[')) {
            inMainGroup = line == "[Desktop Entry]";
        } else if (inMainGroup && line.starts_with("Exec")) {
            const auto equals = line.find('=');
            if (equals == std::string::npos || Trim(line.substr(4, equals - 4)) != "") {
                continue;
            }
            std::string value;
            const std::string raw = Trim(line.substr(equals + 1));
            for (size_t i = 0; i < raw.size(); ++i) {
                if (raw[i] == '\\' && i + 1 < raw.size()) {
                    const char next = raw[++i];
                    value += next == 's' ? ' ' : next == 't' ? '\t' : next == 'n' ? ' ' : next;
                } else {
                    value += raw[i];
                }
            }
            return value;
        }
    }
    return {};
}

// Desktop field codes to the registry's shape: the URL codes become %1, the others go.
std::string RegistryShape(const std::string& exec) {
    std::string value;
    for (size_t i = 0; i < exec.size(); ++i) {
        if (exec[i] != '%') {
            value += exec[i];
            continue;
        }
        const char code = i + 1 < exec.size() ? exec[++i] : '\0';
        if (code == 'u' || code == 'U' || code == 'f' || code == 'F') {
            value += "%1";
        }
    }
    return Trim(value);
}

} // namespace

std::string DefaultHandlerCommand(const std::string& mimeType) {
    const std::string id = Trim(ProgramOutput("xdg-mime", {"query", "default", mimeType}));
    if (id.empty() || !IsDesktopId(id)) {
        return {};
    }
    for (const std::string& folder : ApplicationFolders()) {
        const std::string path = folder + "/" + id;
        if (::access(path.c_str(), R_OK) == 0) {
            return RegistryShape(ExecLine(path));
        }
    }
    return {};
}

void ReadClassesRootValue(const char* key, char* buffer, size_t size) {
    if (size == 0) {
        return;
    }
    buffer[0] = '\0';
    const std::string name = key;
    const size_t tail = std::strlen(ShellOpenCommandTail);
    if (name.size() <= tail || !name.ends_with(ShellOpenCommandTail)) {
        return;
    }
    const std::string scheme = name.substr(0, name.size() - tail);
    if (!std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) {
            return std::isalnum(c) || c == '+' || c == '-' || c == '.';
        })) {
        return;
    }
    const std::string value = DefaultHandlerCommand("x-scheme-handler/" + scheme);
    const size_t count = std::min(value.size(), size - 1);
    std::memcpy(buffer, value.data(), count);
    buffer[count] = '\0';
}

void SplitMailCommand(const std::string& value, const std::string& url, std::string& program,
                      std::string& parameters) {
    program.clear();
    parameters.clear();
    bool inQuotes = false;
    bool splitDone = false;
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '"') {
            inQuotes = !inQuotes;
        } else if (c == '%') {
            parameters += url;
            ++i;
        } else if (c == ' ' && !inQuotes && !splitDone) {
            splitDone = true;
        } else {
            (splitDone ? parameters : program) += c;
        }
    }
}

void LaunchMailClient(const IPlatform& platform, const std::string& url) {
    char value[300];
    ReadClassesRootValue("mailto\\shell\\open\\command", value, sizeof value);
    if (value[0] == '\0') {
        return;
    }
    std::string program;
    std::string parameters;
    SplitMailCommand(value, url, program, parameters);
    if (!program.empty()) {
        platform.ShellOpen(program, parameters);
    }
}

void OpenWebPage(const IPlatform& platform, const std::string& url) {
    const std::string command = DefaultHandlerCommand("text/html");
    if (command.empty()) {
        return;
    }
    std::string program;
    std::string parameters;
    SplitMailCommand(command, url, program, parameters);
    // A handler that names no place for the address gets it as its last parameter.
    if (command.find('%') == std::string::npos) {
        parameters += (parameters.empty() ? "" : " ") + url;
    }
    if (!program.empty()) {
        platform.ShellOpen(program, parameters);
    }
}
