#include "actions/HtmlLog.h"

#include "actions/EventLog.h"
#include "actions/EventName.h"
#include "platform/AtomicFile.h"
#include "platform/Diagnostics.h"
#include "platform/Folders.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* SharedHtmlLogName = "log.html";
constexpr const char* FailureWhat = "cannot write HTML log";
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
        row += std::string("<") + tag + ">" + HtmlEscape(cell) + "</" + tag + ">";
    }
    return row + last + "</tr>\n";
}

std::string ThumbnailCell(const std::string& picture, const std::string& stem) {
    if (picture.empty()) {
        return "<td></td>";
    }
    const std::string link = HtmlEscape(PercentEncode(picture));
    return "<td><a href=\"" + link + "\"><img src=\"" + link + "\" alt=\"" + HtmlEscape(stem) +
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

} // namespace

std::string HtmlEscape(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        case '\'':
            escaped += "&#39;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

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

std::string HtmlLogPicture(const CCameraSettings& s, int32_t sequence) {
    const std::string stem = EventFileStem(s, sequence);
    if (s.m_bSaveJpeg == 1) {
        return stem + ".jpg";
    }
    if (s.m_bSaveBmp == 1) {
        return stem + ".bmp";
    }
    return {};
}

bool AppendHtmlLogRows(const std::string& path, const std::string& header, const std::string& row,
                       bool bHeader, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, NewLogMode);
    if (fd < 0) {
        error = std::strerror(errno);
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
    ::close(fd);
    return written;
}

CHtmlLog::CHtmlLog(CFailureTracker& failures) : m_failures(failures) {}

void CHtmlLog::OnSettings(const std::shared_ptr<const CCameraSettings>& pSettings) {
    m_pSettings = pSettings;
}

std::string CHtmlLog::HeaderRow(const CCameraSettings& settings) {
    return Row(LogHeaderCells(settings), "th", "<th>Picture</th>");
}

std::string CHtmlLog::EventRow(const CCameraSettings& settings, const CEvent& event) {
    return Row(SplitLogLine(event.strLogLine), "td",
               ThumbnailCell(HtmlLogPicture(settings, event.nSequence),
                             EventFileStem(settings, event.nSequence)));
}

void CHtmlLog::OnEvent(CEvent& event) {
    if (!m_pSettings || m_pSettings->m_bStoreLog != 1 || m_pSettings->m_bLogHtml != 1 ||
        event.strLogLine.empty()) {
        return;
    }
    const CCameraSettings& s = *m_pSettings;
    const std::string folder = JoinPath(s.m_szStoreDir, "");
    const std::string cameraName = "log" + SourceNumberText(s.m_nVideoSource) + ".html";

    const std::string header = HeaderRow(s);
    const std::string row = EventRow(s, event);
    const bool bHeader = !m_bLogStarted;
    m_bLogStarted = true;
    std::string error;
    bool ok = true;
    for (const std::string& path : {folder + cameraName, folder + SharedHtmlLogName}) {
        ok = AppendHtmlLogRows(path, header, row, bHeader, error) && ok;
    }
    if (ok) {
        m_failures.Succeed(FailureWhat, StoreFolderName(s));
    } else {
        m_failures.Fail(FailureWhat, StoreFolderName(s), error);
    }
}
