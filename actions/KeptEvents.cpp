#include "actions/KeptEvents.h"

#include "actions/FolderLock.h"
#include "platform/AtomicFile.h"
#include "platform/Folders.h"
#include "platform/UniqueFd.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A file of marks larger than this is not one the program wrote (half a million marks).
constexpr off_t MaxKeptFileBytes = 16 << 20;
constexpr size_t ReadChunk = 64 * 1024;

bool ParseNumber(std::string_view text, int32_t& value) {
    if (text.empty()) {
        return false;
    }
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && value >= 0;
}

// One line as a mark; false for anything else. The prefix is what comes before the last
// two tabs, so a prefix holding a tab still reads back.
bool ParseLine(std::string_view line, std::tuple<std::string, int32_t, int32_t>& mark) {
    if (line.ends_with('\r')) {
        line.remove_suffix(1);
    }
    const size_t last = line.rfind('\t');
    if (last == std::string_view::npos || last == 0) {
        return false;
    }
    const size_t middle = line.rfind('\t', last - 1);
    if (middle == std::string_view::npos) {
        return false;
    }
    int32_t source = 0;
    int32_t sequence = 0;
    if (!ParseNumber(line.substr(middle + 1, last - middle - 1), source) ||
        !ParseNumber(line.substr(last + 1), sequence) || sequence <= 0) {
        return false;
    }
    mark = {std::string(line.substr(0, middle)), source, sequence};
    return true;
}

std::string MarkLine(const std::string& prefix, int32_t source, int32_t sequence) {
    return prefix + "\t" + std::to_string(source) + "\t" + std::to_string(sequence) + "\n";
}

// The file's text; false with errno's text when it is there but cannot be read. A missing
// file reads as empty.
bool ReadKeptFile(const std::string& path, std::string& text, struct stat* pInfo,
                  std::string& error) {
    text.clear();
    const CUniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.IsValid()) {
        if (errno == ENOENT) {
            if (pInfo != nullptr) {
                *pInfo = {};
            }
            return true;
        }
        error = path + ": " + std::strerror(errno);
        return false;
    }
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(info.st_mode) || info.st_size > MaxKeptFileBytes) {
        error = path + ": not a file of kept events";
        return false;
    }
    for (;;) {
        const size_t at = text.size();
        text.resize(at + ReadChunk);
        const ssize_t n = ::read(fd.Get(), text.data() + at, ReadChunk);
        if (n < 0 && errno == EINTR) {
            text.resize(at);
            continue;
        }
        if (n < 0) {
            error = path + ": " + std::strerror(errno);
            return false;
        }
        text.resize(at + size_t(n));
        if (n == 0) {
            break;
        }
    }
    if (pInfo != nullptr) {
        *pInfo = info;
    }
    return true;
}

} // namespace

bool CKeptEvents::CFileState::operator==(const CFileState& other) const {
    return nDevice == other.nDevice && nInode == other.nInode && nSize == other.nSize &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
}

std::vector<std::tuple<std::string, int32_t, int32_t>> ParseKeptEvents(std::string_view text) {
    std::vector<std::tuple<std::string, int32_t, int32_t>> marks;
    while (!text.empty()) {
        const size_t end = std::min(text.find('\n'), text.size());
        std::tuple<std::string, int32_t, int32_t> mark;
        if (ParseLine(text.substr(0, end), mark)) {
            marks.push_back(std::move(mark));
        }
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return marks;
}

bool CKeptEvents::Refresh(const std::string& folder, std::string& error, bool bAlways) {
    const std::string path = JoinPath(folder, KeptFileName);
    struct stat info {};
    CFileState now;
    if (::stat(path.c_str(), &info) == 0) {
        now = {info.st_dev, info.st_ino, info.st_size, info.st_mtim};
    } else if (errno != ENOENT) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    if (!bAlways && m_bRead && folder == m_strFolder && now == m_file) {
        return true;
    }
    std::string text;
    if (!ReadKeptFile(path, text, &info, error)) {
        m_bRead = false;
        return false;
    }
    std::set<Mark, std::less<>> marks;
    for (auto& mark : ParseKeptEvents(text)) {
        marks.insert(std::move(mark));
    }
    if (marks != m_marks) {
        m_marks = std::move(marks);
        ++m_nGeneration;
    }
    m_strFolder = folder;
    m_file = info.st_ino != 0 ? CFileState{info.st_dev, info.st_ino, info.st_size, info.st_mtim}
                              : CFileState{};
    m_bRead = true;
    return true;
}

bool CKeptEvents::Contains(std::string_view prefix, int32_t source, int32_t sequence) const {
    return m_marks.count(std::make_tuple(std::string(prefix), source, sequence)) != 0;
}

std::set<int32_t> CKeptEvents::Of(std::string_view prefix, int32_t source) const {
    std::set<int32_t> numbers;
    const std::string key(prefix);
    for (auto at = m_marks.lower_bound(std::make_tuple(key, source, int32_t(0)));
         at != m_marks.end() && std::get<0>(*at) == key && std::get<1>(*at) == source; ++at) {
        numbers.insert(std::get<2>(*at));
    }
    return numbers;
}

bool SetEventKept(const std::string& folder, const std::string& prefix, int32_t source,
                  int32_t sequence, bool bKeep, std::string& error) {
    if (prefix.find_first_of("\r\n") != std::string::npos) {
        error = "a naming prefix holding a line break cannot be marked";
        return false;
    }
    if (sequence <= 0 || source < 0) {
        error = "no such event";
        return false;
    }
    const std::string path = JoinPath(folder, KeptFileName);
    // Every process that changes or acts on the marks holds this lock meanwhile: a mark
    // made is seen by the next removal, and two marks made at once both stay.
    const CFolderLock lock(folder + "/");
    std::string text;
    if (!ReadKeptFile(path, text, nullptr, error)) {
        return false;
    }
    const auto wanted = std::make_tuple(prefix, source, sequence);
    std::string kept;
    bool found = false;
    bool changed = false;
    std::string_view rest(text);
    while (!rest.empty()) {
        const size_t end = std::min(rest.find('\n'), rest.size());
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        std::tuple<std::string, int32_t, int32_t> mark;
        const bool isMark = ParseLine(line, mark);
        if (isMark && mark == wanted && (!bKeep || found)) {
            changed = true; // released, or a second line of the same mark
            continue;
        }
        if (line.empty() || line == "\r") {
            changed = true;
            continue;
        }
        found = found || (isMark && mark == wanted);
        kept.append(line);
        kept += '\n';
    }
    if (bKeep && !found) {
        kept += MarkLine(prefix, source, sequence);
        changed = true;
    }
    if (!changed) {
        return true;
    }
    if (!WriteOwnedFileAtomically(path, kept, KeptFileMode, EPlace::Replace, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}
