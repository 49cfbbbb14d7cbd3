#include "browser/EventNames.h"

#include "actions/PeriodLog.h"
#include "camera/DetectionSettings.h"
#include "platform/Folders.h"

#include <array>

namespace {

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

} // namespace

CEventNames::CEventNames(const CCameraSettings& camera)
    : m_camera(camera), m_strFolder(JoinPath(camera.m_szStoreDir, "")),
      m_strPrefix(camera.m_szNamePrefix),
      m_strSuffix("-" + SourceNumberText(camera.m_nVideoSource)) {}

std::optional<int32_t> CEventNames::Sequence(std::string_view stem) const {
    const int32_t sequence = EventOfStem(stem, m_strPrefix, m_strSuffix);
    return sequence > 0 ? std::optional<int32_t>(sequence) : std::nullopt;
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

uint8_t CEventNames::ThumbnailSource(uint8_t files) {
    const uint8_t picture = Picture(files);
    return picture != 0 ? picture : static_cast<uint8_t>(files & EventFile::Clip);
}

uint8_t CEventNames::FileToOpen(uint8_t files) {
    return (files & EventFile::Clip) != 0 ? EventFile::Clip : Picture(files);
}

std::string CEventNames::PeriodLogPath() const {
    return ::PeriodLogPath(m_camera);
}

bool CEventNames::Periods() const {
    return ReadDetectionSettings(m_camera).bPeriods;
}

std::string CEventNames::LogPath() const {
    return m_strFolder + "log" + SourceNumberText(m_camera.m_nVideoSource) + ".txt";
}
