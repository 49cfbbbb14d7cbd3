#include "platform/SystemPlatform.h"

#include "platform/Folders.h"
#include "platform/Process.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

bool IsExecutableFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// A name with a directory part is taken as it is; a bare name is looked for in the current
// directory, beside the application, then along PATH. Empty when nothing executable is found.
std::string FindProgram(const std::string& file) {
    if (file.find('/') != std::string::npos) {
        return IsExecutableFile(file) ? file : std::string();
    }
    std::vector<std::string> directories{"."};
    const std::string application = ApplicationDirectory();
    if (!application.empty()) {
        directories.push_back(application);
    }
    if (const char* path = std::getenv("PATH")) {
        std::string list = path;
        size_t start = 0;
        while (start <= list.size()) {
            const size_t end = std::min(list.find(':', start), list.size());
            const std::string entry = list.substr(start, end - start);
            directories.push_back(entry.empty() ? "." : entry);
            start = end + 1;
        }
    }
    for (const std::string& directory : directories) {
        const std::string candidate = directory + '/' + file;
        if (IsExecutableFile(candidate)) {
            return candidate;
        }
    }
    return {};
}

std::vector<std::string> SplitAtBlanks(const std::string& text) {
    std::vector<std::string> parts;
    std::string part;
    for (const char c : text) {
        if (c == ' ' || c == '\t') {
            if (!part.empty()) {
                parts.push_back(part);
                part.clear();
            }
        } else {
            part += c;
        }
    }
    if (!part.empty()) {
        parts.push_back(part);
    }
    return parts;
}

} // namespace

bool CSystemPlatform::StartProgram(const std::string& file,
                                   const std::vector<std::string>& arguments,
                                   std::function<void(int status)> onExit) const {
    const std::string program = FindProgram(file);
    if (program.empty()) {
        // A named file that is there but cannot be run says so, not "no such file".
        const bool present =
            file.find('/') != std::string::npos && ::access(file.c_str(), F_OK) == 0;
        errno = present ? EACCES : ENOENT;
        return false;
    }
    CProcess process(program, arguments);
    process.SetArgumentZero(file);
    if (onExit) {
        process.OnExit(
            [onExit = std::move(onExit)](const CProcessEnd& end) { onExit(end.nStatus); });
    }
    return process.Start();
}

bool CSystemPlatform::ShellOpen(const std::string& file, const std::string& parameters) const {
    return StartProgram(file, SplitAtBlanks(parameters), {});
}
