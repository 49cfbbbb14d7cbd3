#include "actions/ClipSettings.h"

#include <algorithm>

namespace {

constexpr int64_t MsPerSecond = 1000;

int64_t SecondsAsMs(const CCameraSettings& s, const char* key, int32_t low) {
    return MsPerSecond * std::clamp(s.ExtensionInt(key), low, MaxClipSeconds);
}

} // namespace

CClipSettings ReadClipSettings(const CCameraSettings& s) {
    CClipSettings clip;
    clip.bClip = s.ExtensionInt("clip") == 1;
    clip.nPreMs = SecondsAsMs(s, "clip_pre", 0);
    clip.nPostMs = SecondsAsMs(s, "clip_post", 0);
    clip.nMaxMs = SecondsAsMs(s, "clip_max", MinClipMaxSeconds);
    // Without a value the clip takes the source's frames as they come, up to the cap.
    clip.nFps = std::clamp(s.ExtensionInt("clip_fps", MaxClipFps), 1, MaxClipFps);
    clip.bTimelapse = s.ExtensionInt("timelapse") == 1;
    clip.bParamClip = s.ExtensionInt("param_clip") == 1;
    clip.bCopyHevc = s.ExtensionInt("clip_copy_hevc") == 1;
    return clip;
}
