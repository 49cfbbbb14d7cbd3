#include "actions/ProgramLauncher.h"

#include "actions/EventName.h"
#include "platform/Diagnostics.h"
#include "platform/Platform.h"

#include <cerrno>
#include <cstring>

namespace {

constexpr const char* StartFailure = "cannot start program";

} // namespace

CProgramLauncher::CProgramLauncher(const IPlatform& platform, CFailureTracker& failures)
    : m_platform(platform), m_failures(failures) {}

void CProgramLauncher::OnSettings(const std::shared_ptr<const CCameraSettings>& pSettings) {
    m_pSettings = pSettings;
}

std::string CProgramLauncher::Parameters(const CCameraSettings& s, int32_t event) {
    // The names carry no directory: they resolve against the current directory, where the
    // program starts.
    const std::string name = EventFileStem(s, event);
    std::string parameters;
    if (s.m_bParamBmp == 1) {
        parameters += name + ".bmp ";
    }
    if (s.m_bParamDib == 1) {
        parameters += name + ".dib ";
    }
    if (s.m_bParamJpg == 1) {
        parameters += name + ".jpg ";
    }
    if (s.m_bParamLog == 1) {
        parameters += "log" + SourceNumberText(s.m_nVideoSource) + ".txt ";
    }
    return parameters;
}

void CProgramLauncher::OnEvent(CEvent& event) {
    if (!m_pSettings) {
        return;
    }
    const CCameraSettings& s = *m_pSettings;
    const bool wanted = (event.eCause == ECause::Motion && s.m_bMotionProcess == 1) ||
                        (event.eCause == ECause::Capture && s.m_bScheduleProcess == 1);
    if (!wanted || s.m_szProgram[0] == '\0') {
        return;
    }
    errno = 0;
    if (m_platform.ShellOpen(s.m_szProgram, Parameters(s, event.nSequence))) {
        m_failures.Succeed(StartFailure, s.m_szProgram);
    } else {
        m_failures.Fail(StartFailure, s.m_szProgram, std::strerror(errno != 0 ? errno : ENOENT));
    }
}
