#include "browser/EventNames.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>

namespace {

constexpr size_t MinSequenceDigits = 6;

struct CExtension {
    uint8_t nFile;
    std::string_view strName;
};
// In the order a picture is chosen for a thumbnail.
constexpr std::array<CExtension, 4> Extensions = {{
    {EventFile::Jpeg, ".jpg"},
    {EventFile::Bmp, ".bmp"},
    {EventFile::Dib, ".dib"},
    {EventFile::Clip, ".mp4"},
}};

bool AllDigits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

CEventNames::CEventNames(const CCameraSettings& camera)
    : m_camera(camera), m_strFolder(std::string(camera.m_szStoreDir) + PathSeparator),
      m_strPrefix(camera.m_szNamePrefix) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "-%02d", static_cast<int>(camera.m_nVideoSource));
    m_strSuffix = suffix;
}

std::optional<int32_t> CEventNames::Sequence(std::string_view stem) const {
    if (stem.size() < m_strPrefix.size() + MinSequenceDigits + m_strSuffix.size() ||
        !stem.starts_with(m_strPrefix) || !stem.ends_with(m_strSuffix)) {
        return std::nullopt;
    }
    const std::string_view digits =
        stem.substr(m_strPrefix.size(), stem.size() - m_strPrefix.size() - m_strSuffix.size());
    int32_t sequence = 0;
    if (!AllDigits(digits) ||
        std::from_chars(digits.data(), digits.data() + digits.size(), sequence).ec != std::errc()) {
        return std::nullopt;
    }
    return sequence;
}

std::string_view CEventNames::Extension(uint8_t file) {
    for (const CExtension& extension : Extensions) {
        if (extension.nFile == file) {
            return extension.strName;
        }
    }
    return {};
}

std::string CEventNames::Path(int32_t sequence, uint8_t file) const {
    const std::string_view extension = Extension(file);
    return extension.empty() ? std::string()
                             : m_strFolder + Stem(sequence) + std::string(extension);
}

uint8_t CEventNames::Picture(uint8_t files) {
    for (const CExtension& extension : Extensions) {
        if ((files & extension.nFile & EventFile::Pictures) != 0) {
            return extension.nFile;
        }
    }
    return 0;
}

uint8_t CEventNames::FileToOpen(uint8_t files) {
    return (files & EventFile::Clip) != 0 ? EventFile::Clip : Picture(files);
}

std::string CEventNames::LogPath() const {
    char name[32];
    std::snprintf(name, sizeof name, "log%02d.txt", static_cast<int>(m_camera.m_nVideoSource));
    return m_strFolder + name;
}
