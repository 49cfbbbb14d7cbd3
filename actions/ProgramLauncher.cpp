#include "actions/ProgramLauncher.h"

#include "actions/EventName.h"
#include "platform/Diagnostics.h"
#include "platform/Platform.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {

constexpr const char* StartFailure = "cannot start program";
constexpr const char* ParameterFailure = "program parameter left out";

bool Wanted(const CCameraSettings& s, ECause cause) {
    return (cause == ECause::Motion && s.m_bMotionProcess == 1) ||
           (cause == ECause::Capture && s.m_bScheduleProcess == 1);
}

std::string NameOf(const std::string& path) {
    const size_t slash = path.rfind(PathSeparator);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string CameraLogName(const CCameraSettings& s) {
    return "log" + SourceNumberText(s.m_nVideoSource) + ".txt";
}

} // namespace

CProgramLauncher::CProgramLauncher(const IPlatform& platform, CFailureTracker& failures)
    : m_platform(platform), m_failures(failures) {}

void CProgramLauncher::OnSettings(const std::shared_ptr<const CCameraSettings>& pSettings) {
    m_pSettings = pSettings;
}

std::string CProgramLauncher::AsArgument(const std::string& name) {
    return name.starts_with('-') ? "./" + name : name;
}

bool CProgramLauncher::TakesJpeg(const CCameraSettings& s, ECause cause) {
    return s.m_bParamJpg == 1 && s.m_szProgram[0] != '\0' && Wanted(s, cause);
}

std::vector<std::string> CProgramLauncher::Arguments(const CCameraSettings& s,
                                                     const CEvent& event) {
    // The names carry no directory: they resolve against the current directory, where the
    // program starts.
    const std::string stem = EventFileStem(s, event.nSequence);
    const auto written = [&](const std::string& name) {
        return std::any_of(event.aFiles.begin(), event.aFiles.end(),
                           [&](const std::string& path) { return NameOf(path) == name; });
    };
    std::vector<std::string> arguments;
    const std::pair<int32_t, const char*> pictures[] = {
        {s.m_bParamBmp, ".bmp"}, {s.m_bParamDib, ".dib"}, {s.m_bParamJpg, ".jpg"}};
    for (const auto& [ticked, extension] : pictures) {
        if (ticked == 1 && written(stem + extension)) {
            arguments.push_back(AsArgument(stem + extension));
        }
    }
    struct stat info {};
    const std::string log = JoinPath(s.m_szStoreDir, CameraLogName(s));
    if (s.m_bParamLog == 1 && ::stat(log.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        arguments.push_back(CameraLogName(s));
    }
    return arguments;
}

void CProgramLauncher::CheckParameters(const CCameraSettings& s) {
    std::string missing;
    const std::tuple<int32_t, int32_t, const char*> formats[] = {
        {s.m_bParamBmp, s.m_bSaveBmp, "BMP"},
        {s.m_bParamDib, s.m_bSaveDib, "DIB"},
        {s.m_bParamJpg, s.m_bSaveJpeg, "JPEG"},
        {s.m_bParamLog, s.m_bStoreLog, "log"}};
    for (const auto& [ticked, stored, name] : formats) {
        if (ticked == 1 && stored != 1) {
            missing += (missing.empty() ? "" : ", ") + std::string(name);
        }
    }
    if (missing.empty()) {
        m_failures.Succeed(ParameterFailure, s.m_szProgram);
    } else {
        m_failures.Fail(ParameterFailure, s.m_szProgram,
                        "ticked but not stored by the camera: " + missing);
    }
}

void CProgramLauncher::OnEvent(CEvent& event) {
    if (!m_pSettings) {
        return;
    }
    const CCameraSettings& s = *m_pSettings;
    if (!Wanted(s, event.eCause) || s.m_szProgram[0] == '\0') {
        return;
    }
    CheckParameters(s);
    errno = 0;
    if (m_platform.StartProgram(s.m_szProgram, Arguments(s, event), {})) {
        m_failures.Succeed(StartFailure, s.m_szProgram);
    } else {
        m_failures.Fail(StartFailure, s.m_szProgram, std::strerror(errno != 0 ? errno : ENOENT));
    }
}
