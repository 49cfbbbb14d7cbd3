#include "engine/CameraEngine.h"

#include "actions/EventName.h"
#include "platform/Platform.h"

#include <cstdio>
#include <string>

void CCameraEngine::RunUserProgram() {
    const CCameraSettings& s = *m_pSettings;
    if (s.m_szProgram[0] == '\0') {
        return;
    }
    // The names carry no directory: they resolve against the current directory, where the
    // program starts. Each one ends with a blank.
    const std::string name = EventFileStem(s, m_nSequence);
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
        char log[32];
        std::snprintf(log, sizeof log, "log%02d.txt ", static_cast<int>(s.m_nVideoSource));
        parameters += log;
    }
    m_pPlatform->ShellOpen(s.m_szProgram, parameters);
}
