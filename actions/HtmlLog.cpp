#include "actions/HtmlLog.h"

#include "actions/EventLog.h"
#include "actions/EventName.h"
#include "actions/LogFile.h"
#include "camera/DetectionSettings.h"
#include "platform/AtomicFile.h"
#include "platform/Diagnostics.h"
#include "platform/Folders.h"
#include "platform/Text.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* SharedHtmlLogName = "log.html";
constexpr const char* FailureWhat = HtmlLogFailure;
constexpr mode_t NewLogMode = 0644;
constexpr int ThumbnailWidth = 160;

constexpr std::string_view Prologue =
    "<!DOCTYPE html>\n"
    "<html lang=\"en\">\n"
    "<head>\n"
    "<meta charset=\"utf-8\"/>\n"
    "<title>Ombrelix event log</title>\n"
    "<style>table{border-collapse:collapse}th,td{border:1px solid #999;padding:2px 6px;"
    "font-family:monospace}img{display:block}</style>\n"
    "</head>\n"
    "<body>\n"
    "<table>\n";
constexpr std::string_view Tail = "</table>\n</body>\n</html>\n";

std::string Row(const std::vector<std::string>& cells, const char* tag, const std::string& last) {
    std::string row = "<tr>";
    for (const std::string& cell : cells) {
        row += std::string("<") + tag + ">" + MarkupEscape(cell) + "</" + tag + ">";
    }
    return row + last + "</tr>\n";
}

std::string ThumbnailCell(const std::string& picture, const std::string& stem) {
    if (picture.empty()) {
        return "<td></td>";
    }
    const std::string link = MarkupEscape(PercentEncode(picture));
    return "<td><a href=\"" + link + "\"><img src=\"" + link + "\" alt=\"" + MarkupEscape(stem) +
           "\" width=\"" + std::to_string(ThumbnailWidth) + "\" loading=\"lazy\"/></a></td>";
}

bool ReadAt(int fd, off_t at, std::string& text) {
    return ::pread(fd, text.data(), text.size(), at) == static_cast<ssize_t>(text.size());
}

bool WriteAt(int fd, off_t at, std::string_view text) {
    return ::lseek(fd, at, SEEK_SET) == at && WriteAll(fd, text.data(), text.size());
}

// An exclusive advisory lock on an open file, released with the object.
class CFileLock {
public:
    explicit CFileLock(int fd) : m_nFd(fd) {
        while (::flock(m_nFd, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~CFileLock() { ::flock(m_nFd, LOCK_UN); }
    CFileLock(const CFileLock&) = delete;
    CFileLock& operator=(const CFileLock&) = delete;

private:
    int m_nFd;
};

// Where the new text goes and what precedes the rows: a new file gets the prologue, a
// file that ends with our tail has it overwritten, and a file that does not (not ours,
// or cut short) gets a table of its own after whatever it holds.
struct CAppendPlan {
    off_t nAt = 0;
    std::string strText;
};

CAppendPlan PlanAppend(int fd, off_t size, const std::string& header, const std::string& row,
                       bool bHeader) {
    const off_t tailSize = static_cast<off_t>(Tail.size());
    std::string lastBytes(Tail.size(), '\0');
    if (size == 0) {
        return {0, std::string(Prologue) + header + row + std::string(Tail)};
    }
    const std::string rows = (bHeader ? header : std::string()) + row;
    if (size >= tailSize && ReadAt(fd, size - tailSize, lastBytes) && lastBytes == Tail) {
        return {size - tailSize, rows + std::string(Tail)};
    }
    return {size, "\n<table>\n" + header + row + std::string(Tail)};
}

// Text of a cell as HtmlEscape wrote it, back to what it says.
std::string HtmlUnescape(std::string_view text) {
    static constexpr std::pair<std::string_view, char> Entities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}};
    std::string plain;
    for (size_t i = 0; i < text.size(); ++i) {
        bool replaced = false;
        for (const auto& [entity, c] : Entities) {
            if (text.substr(i).starts_with(entity)) {
                plain += c;
                i += entity.size() - 1;
                replaced = true;
                break;
            }
        }
        if (!replaced) {
            plain += text[i];
        }
    }
    return plain;
}

// The rows of one camera's gone events in an open HTML log, found by reading the rows in
// order from a point on, a chunk at a time, and merging their event numbers with the gone
// ones (both ascend).
class CGoneRows {
public:
    CGoneRows(int fd, off_t size, std::string_view prefix, int32_t source,
              const std::vector<int32_t>& events)
        : m_nFd(fd), m_nSize(size), m_strPrefix(prefix),
          m_strSuffix("-" + SourceNumberText(source)), m_events(events) {}

    bool Drop(off_t& from, std::string& error) {
        std::string text;
        off_t textAt = from; // the file offset of text[0]
        size_t next = 0;     // the first gone event not yet passed
        while (next < m_events.size()) {
            const size_t rowStart = text.find("<tr>");
            const size_t rowEnd =
                rowStart == std::string::npos ? std::string::npos : text.find("</tr>", rowStart);
            if (rowEnd == std::string::npos) {
                // Keep what may be the start of a row and read on.
                const size_t keep = rowStart == std::string::npos ? 0 : text.size() - rowStart;
                textAt += static_cast<off_t>(text.size() - keep);
                text.erase(0, text.size() - keep);
                if (!ReadMore(textAt + static_cast<off_t>(text.size()), text, error)) {
                    return error.empty();
                }
                continue;
            }
            const std::string_view row(text.data() + rowStart, rowEnd - rowStart);
            const int32_t event = RowEvent(row);
            while (event > 0 && next < m_events.size() && m_events[next] < event) {
                ++next; // no row of it after from
            }
            if (event > 0 && next < m_events.size() && m_events[next] == event) {
                if (!Blank(textAt + static_cast<off_t>(rowStart), row, error)) {
                    return false;
                }
                ++next;
            }
            if (next < m_events.size() || event <= 0 || event <= m_events.back()) {
                from = textAt + static_cast<off_t>(rowEnd); // later gone rows come after it
            }
            text.erase(0, rowEnd);
            textAt += static_cast<off_t>(rowEnd);
        }
        return true;
    }

private:
    static constexpr size_t ChunkBytes = 64 * 1024;

    bool ReadMore(off_t at, std::string& text, std::string& error) const {
        if (at >= m_nSize) {
            return false;
        }
        std::string chunk(std::min<size_t>(ChunkBytes, size_t(m_nSize - at)), '\0');
        const ssize_t n = ::pread(m_nFd, chunk.data(), chunk.size(), at);
        if (n <= 0) {
            error = n < 0 ? std::strerror(errno) : std::string();
            return false;
        }
        text.append(chunk.data(), static_cast<size_t>(n));
        return true;
    }

    // The event of a row of this camera (its file-name cell), else 0.
    int32_t RowEvent(std::string_view row) const {
        for (size_t at = row.find("<td>"); at != std::string_view::npos;
             at = row.find("<td>", at + 1)) {
            const size_t end = row.find("</td>", at);
            if (end == std::string_view::npos) {
                return 0;
            }
            const std::string cell = HtmlUnescape(row.substr(at + 4, end - at - 4));
            if (const int32_t event = EventOfStem(cell, m_strPrefix, m_strSuffix); event > 0) {
                return event;
            }
        }
        return 0;
    }

    // Blanks the row's picture link: the cell stays, empty.
    bool Blank(off_t rowAt, std::string_view row, std::string& error) const {
        const size_t link = row.find("<a href=\"");
        const size_t end = link == std::string_view::npos ? link : row.find("</a>", link);
        if (end == std::string_view::npos) {
            return true; // no picture in the row (any more)
        }
        const std::string blanks(end + 4 - link, ' ');
        if (::pwrite(m_nFd, blanks.data(), blanks.size(), rowAt + static_cast<off_t>(link)) !=
            static_cast<ssize_t>(blanks.size())) {
            error = std::strerror(errno);
            return false;
        }
        return true;
    }

    int m_nFd;
    off_t m_nSize;
    std::string m_strPrefix;
    std::string m_strSuffix;
    const std::vector<int32_t>& m_events;
};

} // namespace

std::string PercentEncode(std::string_view text) {
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                                byte == '_' || byte == '~';
        if (unreserved) {
            encoded += c;
        } else {
            encoded += '%';
            encoded += Hex[byte >> 4];
            encoded += Hex[byte & 0x0F];
        }
    }
    return encoded;
}

std::vector<std::string> LogHeaderCells(const CCameraSettings& s) {
    std::vector<std::string> cells = SplitLogLine(CEventLog::HeaderLine(s));
    // "Time-Date" is followed by two tabs: the empty cell between them is no column.
    std::erase(cells, std::string());
    return cells;
}

std::vector<std::string> SplitLogLine(std::string_view line) {
    std::vector<std::string> cells;
    size_t start = 0;
    while (start < line.size()) {
        const size_t tab = line.find('\t', start);
        const size_t end = tab == std::string_view::npos ? line.size() : tab;
        cells.emplace_back(line.substr(start, end - start));
        start = end + 1;
    }
    return cells;
}

std::string HtmlLogPicture(const CCameraSettings& s, const CEvent& event) {
    const std::string stem = EventFileStem(s, event.nSequence);
    const auto named = [](const std::string& path) {
        const size_t slash = path.rfind(PathSeparator);
        return slash == std::string::npos ? path : path.substr(slash + 1);
    };
    const auto written = [&](const std::string& name) {
        return std::any_of(event.aFiles.begin(), event.aFiles.end(),
                           [&](const std::string& path) { return named(path) == name; });
    };
    if (!event.strComingJpeg.empty() && named(event.strComingJpeg) == stem + ".jpg") {
        return stem + ".jpg";
    }
    for (const char* extension : {".jpg", ".bmp"}) {
        if (written(stem + extension)) {
            return stem + extension;
        }
    }
    return {};
}

bool AppendHtmlLogRows(const std::string& path, const std::string& header, const std::string& row,
                       bool bHeader, std::string& error) {
    const CUniqueFd file = OpenLogFile(path, O_RDWR | O_CREAT, NewLogMode);
    const int fd = file.Get();
    if (!file.IsValid()) {
        error = LogFileError(errno);
        return false;
    }
    bool written = false;
    {
        const CFileLock lock(fd);
        struct stat info {};
        if (::fstat(fd, &info) == 0) {
            const CAppendPlan plan = PlanAppend(fd, info.st_size, header, row, bHeader);
            written = WriteAt(fd, plan.nAt, plan.strText);
            if (!written) {
                error = std::strerror(errno);
                // Back to the file as it was: cut the partial text, put the tail back.
                const std::string old(plan.nAt < info.st_size ? Tail : std::string_view());
                if (::ftruncate(fd, plan.nAt) == 0) {
                    WriteAt(fd, plan.nAt, old);
                }
            }
        } else {
            error = std::strerror(errno);
        }
    }
    return written;
}

bool DropHtmlLogPictures(const std::string& path, std::string_view prefix, int32_t source,
                         const std::vector<int32_t>& events, off_t& from, std::string& error) {
    if (events.empty()) {
        return true;
    }
    const CUniqueFd file = OpenLogFile(path, O_RDWR, NewLogMode);
    const int fd = file.Get();
    if (!file.IsValid()) {
        error = LogFileError(errno);
        return errno == ENOENT;
    }
    bool ok = true;
    {
        const CFileLock lock(fd);
        struct stat info {};
        ok = ::fstat(fd, &info) == 0;
        if (!ok) {
            error = std::strerror(errno);
        } else {
            if (from > info.st_size) {
                from = 0; // a new file under the name
            }
            ok = CGoneRows(fd, info.st_size, prefix, source, events).Drop(from, error);
        }
    }
    return ok;
}

std::vector<std::string> HtmlLogPaths(const CCameraSettings& settings) {
    const std::string folder = JoinPath(settings.m_szStoreDir, "");
    return {folder + "log" + SourceNumberText(settings.m_nVideoSource) + ".html",
            folder + SharedHtmlLogName};
}

CHtmlLog::CHtmlLog(CFailureTracker& failures) : m_failures(failures) {}

void CHtmlLog::OnSettings(const std::shared_ptr<const CCameraSettings>& pSettings) {
    m_pSettings = pSettings;
}

std::string CHtmlLog::HeaderRow(const CCameraSettings& settings) {
    std::vector<std::string> cells = LogHeaderCells(settings);
    if (!ReadDetectionSettings(settings).aObjects.empty()) {
        cells.push_back(ObjectColumn);
    }
    return Row(cells, "th", "<th>Picture</th>");
}

std::string HtmlLogObjectCell(const CEventObject& object) {
    if (object.Empty()) {
        return {};
    }
    char text[160];
    std::snprintf(text, sizeof text, " %.2f at %d, %d (%d x %d)", double(object.fScore),
                  object.box.nX, object.box.nY, object.box.nWidth, object.box.nHeight);
    return object.strLabel + text;
}

std::string CHtmlLog::EventRow(const CCameraSettings& settings, const CEvent& event) {
    std::vector<std::string> cells = SplitLogLine(event.strLogLine);
    if (!ReadDetectionSettings(settings).aObjects.empty()) {
        cells.push_back(HtmlLogObjectCell(event.object));
    }
    return Row(
        cells, "td",
        ThumbnailCell(HtmlLogPicture(settings, event), EventFileStem(settings, event.nSequence)));
}

bool CHtmlLog::DropGonePictures(const CCameraSettings& s, const std::vector<int32_t>& events,
                                const std::vector<std::string>& paths, std::string& error) {
    std::vector<int32_t> sorted = events;
    std::sort(sorted.begin(), sorted.end());
    bool ok = true;
    for (const std::string& path : paths) {
        ok = DropHtmlLogPictures(path, s.m_szNamePrefix, s.m_nVideoSource, sorted,
                                 m_searchFrom[path], error) &&
             ok;
    }
    return ok;
}

void CHtmlLog::OnEvent(CEvent& event) {
    if (!m_pSettings || m_pSettings->m_bStoreLog != 1 || m_pSettings->m_bLogHtml != 1) {
        return;
    }
    const CCameraSettings& s = *m_pSettings;
    const std::vector<std::string> paths = HtmlLogPaths(s);

    std::string error;
    bool ok = DropGonePictures(s, event.aGoneEvents, paths, error);
    if (event.strLogLine.empty()) {
        if (!ok) {
            m_failures.Fail(FailureWhat, StoreFolderName(s), error);
        }
        return;
    }
    const std::string header = HeaderRow(s);
    const std::string row = EventRow(s, event);
    m_nComingEvent = event.nSequence;
    m_strComingJpeg = event.strComingJpeg;
    const bool bHeader = !m_bLogStarted;
    m_bLogStarted = true;
    for (const std::string& path : paths) {
        ok = AppendHtmlLogRows(path, header, row, bHeader, error) && ok;
    }
    if (ok) {
        m_failures.Succeed(FailureWhat, StoreFolderName(s));
    } else {
        m_failures.Fail(FailureWhat, StoreFolderName(s), error);
    }
}

void CHtmlLog::Close() {
    std::error_code error;
    if (!m_pSettings || m_strComingJpeg.empty() ||
        std::filesystem::exists(m_strComingJpeg, error)) {
        return;
    }
    const CCameraSettings& s = *m_pSettings;
    std::string reason;
    if (!DropGonePictures(s, {m_nComingEvent}, HtmlLogPaths(s), reason)) {
        m_failures.Fail(FailureWhat, StoreFolderName(s), reason);
    }
    m_strComingJpeg.clear();
}
