#include "camera/CameraFile.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <unistd.h>
#include <variant>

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

void AppendInteger(std::string& out, int64_t value) {
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
    out += '\n';
}

void AppendLine(std::string& out, const CCameraSettings& s, const Field& field) {
    if (const auto* f = std::get_if<IntField>(&field)) {
        AppendInteger(out, s.*(*f));
    } else if (const auto* f = std::get_if<RealField>(&field)) {
        char buffer[400];
        auto result =
            std::to_chars(buffer, buffer + sizeof buffer, s.*(*f), std::chars_format::fixed, 6);
        out.append(buffer, result.ec == std::errc() ? result.ptr : buffer);
        out += '\n';
    } else {
        const char(&text)[TextSize] = s.*std::get<TextField>(field);
        out.append(text, strnlen(text, TextSize));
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

bool WriteCameraFile(const CCameraSettings& s, const std::string& path) {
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

    // The file holds the FTP password: owner-only when created, mode kept when rewritten.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    const char* data = text.data();
    size_t left = text.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            ::close(fd);
            return false;
        }
        data += written;
        left -= static_cast<size_t>(written);
    }
    return ::close(fd) == 0;
}

bool ReadCameraFile(CCameraSettings& s, const std::string& path) {
    FilePtr file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        return false;
    }
    CLineReader reader(file.get());
    char line[LineBufferSize];
    for (const Field& field : kFileLines) {
        const bool present = reader.ReadLine(line);
        StoreLine(s, field, line, present);
    }

    const int32_t count = reader.ReadLine(line) ? ParseInteger(line) : 0;
    s.m_schedule.clear();
    for (int32_t k = 0; k < std::min(count, MaxSchedulePeriods); ++k) {
        CapturePeriod period;
        period.m_start = reader.ReadLine(line) ? ParseInteger(line) : 0;
        period.m_stop = reader.ReadLine(line) ? ParseInteger(line) : 0;
        s.m_schedule.push_back(period);
    }
    return true;
}
