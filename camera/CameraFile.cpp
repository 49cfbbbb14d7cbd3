#include "camera/CameraFile.h"

#include "camera/NamePrefix.h"
#include "platform/AtomicFile.h"
#include "platform/CameraFileLock.h"
#include "platform/Text.h"
#include "platform/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <variant>
#include <vector>

namespace {

using IntField = int32_t CCameraSettings::*;
using RealField = double CCameraSettings::*;
using TextField = char (CCameraSettings::*)[TextSize];
using Field = std::variant<IntField, RealField, TextField>;

// Lines 1 to 62, in file order.
const Field kFileLines[] = {
    &CCameraSettings::m_bImageSegmentation,
    &CCameraSettings::m_bDstAlgorithm,
    &CCameraSettings::m_bVonDegnerAlgorithm,
    &CCameraSettings::m_bStoreLog,
    &CCameraSettings::m_bKeepFirst,
    &CCameraSettings::m_bKeepLast,
    &CCameraSettings::m_bSaveDib,
    &CCameraSettings::m_bSaveBmp,
    &CCameraSettings::m_bSaveJpeg,
    &CCameraSettings::m_szStoreDir,
    &CCameraSettings::m_szNamePrefix,
    &CCameraSettings::m_bLeaveFree,
    &CCameraSettings::m_bOnlyKeep,
    &CCameraSettings::m_nKeepCount,
    &CCameraSettings::m_bMotionDetection,
    &CCameraSettings::m_bSchedule,
    &CCameraSettings::m_bMotionFtp,
    &CCameraSettings::m_bMotionStore,
    &CCameraSettings::m_bScheduleStore,
    &CCameraSettings::m_bScheduleFtp,
    &CCameraSettings::m_bMotionEmail,
    &CCameraSettings::m_bScheduleEmail,
    &CCameraSettings::m_bMotionProcess,
    &CCameraSettings::m_bScheduleProcess,
    &CCameraSettings::m_nDetectionLevel,
    &CCameraSettings::m_nCaptureFrequency,
    &CCameraSettings::m_szProgram,
    &CCameraSettings::m_bParamBmp,
    &CCameraSettings::m_bParamDib,
    &CCameraSettings::m_bParamJpg,
    &CCameraSettings::m_bParamLog,
    &CCameraSettings::m_bLogTimeDate,
    &CCameraSettings::m_bLogCameraNumber,
    &CCameraSettings::m_bLogDetectionColor,
    &CCameraSettings::m_bLogHtml,
    &CCameraSettings::m_bLogTxt,
    &CCameraSettings::m_bLogSequence,
    &CCameraSettings::m_bLogDetectionPosition,
    &CCameraSettings::m_bLogCause,
    &CCameraSettings::m_nWindowX0,
    &CCameraSettings::m_nWindowY0,
    &CCameraSettings::m_nWindowX1,
    &CCameraSettings::m_nWindowY1,
    &CCameraSettings::m_nRedPercent,
    &CCameraSettings::m_nGreenPercent,
    &CCameraSettings::m_nBluePercent,
    &CCameraSettings::m_nIntensityPercent,
    &CCameraSettings::m_szFtpServer,
    &CCameraSettings::m_szFtpDir,
    &CCameraSettings::m_szFtpUser,
    &CCameraSettings::m_szFtpPassword,
    &CCameraSettings::m_szMailFrom,
    &CCameraSettings::m_szMailSubject,
    &CCameraSettings::m_szMailTo,
    &CCameraSettings::m_szMailCc,
    &CCameraSettings::m_bFtpAnonymous,
    &CCameraSettings::m_bFtpUserName,
    &CCameraSettings::m_dLeaveMegabytes,
    &CCameraSettings::m_dDetectionTime,
    &CCameraSettings::m_nVideoSource,
    &CCameraSettings::m_bBlackWhite,
    &CCameraSettings::m_nMarginLevel,
};
static_assert(std::size(kFileLines) == 62);

// One line read into a buffer of LineBufferSize bytes: at most LineBufferSize - 1
// characters, ending after a line feed. A carriage return right before the line feed
// is dropped, so CR LF and LF files read alike. False at the end of the file.
constexpr int LineBufferSize = TextSize;
constexpr int FixedDecimals = 6;
constexpr size_t RealBufferSize = 400; // the longest "%f" of a double is 316 characters
constexpr mode_t CameraFileMode = 0600;

class CLineReader {
public:
    explicit CLineReader(FILE* file) : m_pFile(file) {}

    bool ReadLine(char (&buffer)[LineBufferSize]) {
        int length = 0;
        while (length < LineBufferSize - 1) {
            int c = std::getc(m_pFile);
            if (c == EOF) {
                break;
            }
            if (c == '\r') {
                int next = std::getc(m_pFile);
                if (next == '\n') {
                    c = '\n';
                } else if (next != EOF) {
                    std::ungetc(next, m_pFile);
                }
            }
            buffer[length++] = static_cast<char>(c);
            if (c == '\n') {
                break;
            }
        }
        buffer[length] = '\0';
        return length > 0;
    }

private:
    FILE* m_pFile;
};

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Skips leading blanks and an optional sign, as the standard conversions do.
const char* SkipBlanksAndSign(const char* text, bool& negative) {
    while (IsBlank(*text)) {
        ++text;
    }
    negative = *text == '-';
    if (*text == '+' || *text == '-') {
        ++text;
    }
    return text;
}

bool StartsWithNumber(const char* line) {
    while (IsBlank(*line)) {
        ++line;
    }
    return (*line >= '0' && *line <= '9') || *line == '+' || *line == '-';
}

bool IsBlankLine(const char* line) {
    while (IsBlank(*line)) {
        ++line;
    }
    return *line == '\0';
}

// The line quoted in a refusal: cut, its line end dropped and control characters escaped.
std::string QuotedLine(const char* line) {
    std::string text(line, std::strcspn(line, "\r\n"));
    const std::string cut = CutText(text, QuotedTextMax);
    return "\"" + EscapeControls(cut) + (cut.size() < text.size() ? "...\"" : "\"");
}

constexpr const char* NotACameraFileText = "not a camera file";

struct CFixedLine {
    char text[LineBufferSize];
};

// Why the fixed lines read (present of them) are no camera file's; empty when they could be.
// A camera file's first lines are its switches and counts, so a file with no number among
// its first CheckedLines lines is some other file.
std::string RefusalOf(const std::vector<CFixedLine>& lines, int present) {
    if (present == 0) {
        return "the file is empty";
    }
    const int checked = std::min(present, CheckedLines);
    int quoted = 0; // the first line with something on it
    for (int k = 0; k < checked; ++k) {
        if (StartsWithNumber(lines[size_t(k)].text)) {
            return {};
        }
        if (quoted == 0 && !IsBlankLine(lines[size_t(k)].text)) {
            quoted = k + 1;
        }
    }
    quoted = std::max(quoted, 1);
    return "line " + std::to_string(quoted) + ": " + QuotedLine(lines[size_t(quoted - 1)].text);
}

void StoreLine(CCameraSettings& s, const Field& field, const char* line, bool present) {
    if (const auto* f = std::get_if<IntField>(&field)) {
        s.*(*f) = present ? ParseInteger(line) : 0;
    } else if (const auto* f = std::get_if<RealField>(&field)) {
        s.*(*f) = present ? ParseReal(line) : 0.0;
    } else if (present) {
        char(&text)[TextSize] = s.*std::get<TextField>(field);
        const size_t length = std::strcspn(line, "\r\n");
        std::memcpy(text, line, length);
        text[length] = '\0';
    }
}

// Kinds of line after the fixed lines: a value, the end of the file, the extension block's
// first line.
enum class ELine { Value, End, Block };

bool IsExtensionMarker(const char* line) {
    const size_t length = std::strcspn(line, "\r\n");
    return length == std::strlen(ExtensionMarker) &&
           std::strncmp(line, ExtensionMarker, length) == 0;
}

ELine ReadValueLine(CLineReader& reader, char (&line)[LineBufferSize]) {
    if (!reader.ReadLine(line)) {
        return ELine::End;
    }
    return IsExtensionMarker(line) ? ELine::Block : ELine::Value;
}

// The key=value lines of the block, each read whole; blank lines and lines without '='
// carry nothing and are dropped.
void ReadExtensionBlock(CCameraSettings& s, FILE* file) {
    std::string entry;
    int c = 0;
    do {
        c = std::getc(file);
        if (c != '\n' && c != EOF) {
            entry += static_cast<char>(c);
            continue;
        }
        if (!entry.empty() && entry.back() == '\r') {
            entry.pop_back();
        }
        const size_t equals = entry.find('=');
        if (equals != std::string::npos) {
            s.SetExtension(entry.substr(0, equals), entry.substr(equals + 1));
        }
        entry.clear();
    } while (c != EOF);
}

// Opens path for reading only when it is a regular file: a folder, a device or a pipe is
// refused like a file that cannot be opened (and a pipe never blocks the open).
FilePtr OpenRegularFile(const std::string& path) {
    CUniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.IsValid()) {
        return nullptr;
    }
    struct stat status {};
    if (::fstat(fd.Get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        // errno tells the caller why: a folder, or another kind of file.
        const int reason = S_ISDIR(status.st_mode) ? EISDIR : ENODEV;
        fd.Reset();
        errno = reason;
        return nullptr;
    }
    FilePtr file(::fdopen(fd.Get(), "rb"));
    if (file) {
        fd.Release(); // the stream owns it now
    }
    return file;
}

void AppendInteger(std::string& out, int64_t value) {
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
    out += '\n';
}

// "%f" with six decimals; a value so large that this would not fit one line is written in
// exponent form, which every reader converts back the same way.
void AppendReal(std::string& out, double value) {
    char buffer[RealBufferSize];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed,
                                FixedDecimals);
    if (result.ec != std::errc() || result.ptr - buffer > MaxTextLength) {
        result =
            std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    }
    out.append(buffer, result.ec == std::errc() ? result.ptr : buffer);
    out += '\n';
}

void AppendLine(std::string& out, const CCameraSettings& s, const Field& field) {
    if (const auto* f = std::get_if<IntField>(&field)) {
        AppendInteger(out, s.*(*f));
    } else if (const auto* f = std::get_if<RealField>(&field)) {
        AppendReal(out, s.*(*f));
    } else {
        // A line break or a 199th character would shift every later line.
        const char(&text)[TextSize] = s.*std::get<TextField>(field);
        const size_t length = std::strcspn(text, "\r\n");
        out.append(text, std::min(length, size_t(MaxTextLength)));
        out += '\n';
    }
}

} // namespace

int32_t ParseInteger(const char* text) {
    bool negative = false;
    text = SkipBlanksAndSign(text, negative);
    int64_t value = 0;
    constexpr int64_t limit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = std::min(value * 10 + (*text - '0'), limit);
    }
    value = negative ? -value : value;
    return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

double ParseReal(const char* text) {
    // Locale-independent, so a camera file means the same under every user locale.
    bool negative = false;
    text = SkipBlanksAndSign(text, negative);
    double value = 0.0;
    const char* end = text + std::strlen(text);
    auto result = std::from_chars(text, end, value, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range) {
        value = std::strtod(text, nullptr);
    } else if (result.ec != std::errc()) {
        value = 0.0;
    }
    return negative ? -value : value;
}

std::string CCameraFileNote::Text(const std::string& path) const {
    return strWhat + ": " + path + (strDetail.empty() ? "" : ": " + strDetail);
}

bool WriteCameraFile(const CCameraSettings& s, const std::string& path, std::string* pError,
                     CCameraFileLock* pLock) {
    std::string text;
    text.reserve(4096);
    for (const Field& field : kFileLines) {
        AppendLine(text, s, field);
    }
    AppendInteger(text, static_cast<int64_t>(s.m_schedule.size()));
    for (const CapturePeriod& period : s.m_schedule) {
        AppendInteger(text, period.m_start);
        AppendInteger(text, period.m_stop);
    }
    if (!s.m_aExtension.empty()) {
        text += ExtensionMarker;
        text += '\n';
        for (const auto& [key, value] : s.m_aExtension) {
            text += key + '=' + value + '\n';
        }
    }

    // Written whole under a temporary name and renamed into place, so a failed save keeps
    // the old file (and its FTP password). Owner-only, as a file with a password must be.
    std::string error;
    const bool bWritten =
        pLock != nullptr
            ? pLock->Write(
                  path, [&text](int fd) { return WriteAll(fd, text.data(), text.size()); },
                  CameraFileMode, error)
            : WriteFileAtomically(path, text, CameraFileMode, error, EFileMode::Always);
    if (!bWritten && pError != nullptr) {
        *pError = error;
    }
    return bWritten;
}

bool ReadCameraFile(CCameraSettings& s, const std::string& path, CCameraFileNote* pNote) {
    CCameraFileNote note;
    FilePtr file = OpenRegularFile(path);
    if (!file) {
        const int reason = errno; // what the caller reads, kept across the note's copy
        if (pNote != nullptr) {
            *pNote = note;
        }
        errno = reason;
        return false;
    }
    CLineReader reader(file.get());
    constexpr int fixed = static_cast<int>(std::size(kFileLines));
    std::vector<CFixedLine> lines(size_t{fixed});
    int present = 0;
    while (present < fixed && reader.ReadLine(lines[size_t(present)].text)) {
        ++present;
    }
    if (std::string refusal = RefusalOf(lines, present); !refusal.empty()) {
        note = {CCameraFileNote::EKind::NotACameraFile, NotACameraFileText, std::move(refusal), ""};
        if (pNote != nullptr) {
            *pNote = std::move(note);
        }
        errno = EINVAL;
        return false;
    }
    if (present < fixed) {
        note = {CCameraFileNote::EKind::EndsEarly,
                "camera file ends at line " + std::to_string(present) + "; later settings are 0",
                "", ""};
    }
    for (int k = 0; k < fixed; ++k) {
        StoreLine(s, kFileLines[k], lines[size_t(k)].text, k < present);
    }
    if (!NamePrefixStaysInFolder(s.m_szNamePrefix)) {
        const std::string kept = PrefixKeptInFolder(s.m_szNamePrefix);
        note.strPrefixChange = "\"" + std::string(s.m_szNamePrefix) +
                               "\" would leave the store folder, read as \"" + kept + "\"";
        SetText(s.m_szNamePrefix, kept);
    }
    if (pNote != nullptr) {
        *pNote = std::move(note);
    }

    char line[LineBufferSize];

    s.m_schedule.clear();
    s.m_aExtension.clear();
    ELine kind = ReadValueLine(reader, line);
    const int32_t count = kind == ELine::Value ? ParseInteger(line) : 0;
    int32_t k = 0;
    for (; k < count && kind == ELine::Value; ++k) {
        CapturePeriod period;
        kind = ReadValueLine(reader, line);
        if (kind != ELine::Value) {
            break;
        }
        period.m_start = ParseInteger(line);
        kind = ReadValueLine(reader, line);
        period.m_stop = kind == ELine::Value ? ParseInteger(line) : 0;
        s.m_schedule.push_back(period);
    }
    // Periods the count promises but the file lacks read as (0, 0), within a bound.
    const int32_t missing = std::min(count - k, MaxMissingPeriods);
    s.m_schedule.insert(s.m_schedule.end(), size_t(std::max(missing, 0)), CapturePeriod{});

    while (kind == ELine::Value) {
        kind = ReadValueLine(reader, line);
    }
    if (kind == ELine::Block) {
        ReadExtensionBlock(s, file.get());
    }
    return true;
}
