#pragma once

#include "camera/CameraSettings.h"

#include <cstdint>

// The clip and timelapse keys of a camera's extension block, read and clamped.
struct CClipSettings {
    bool bClip = false;      // "clip": record each motion event
    int64_t nPreMs = 0;      // "clip_pre": seconds before the event's first motion tick
    int64_t nPostMs = 0;     // "clip_post": seconds after the last motion tick
    int nFps = 0;            // "clip_fps": frames per second of the clip
    int64_t nMaxMs = 0;      // "clip_max": a longer clip is placed and a new one begins
    bool bTimelapse = false; // "timelapse": scheduled captures into one video per day
    bool bParamClip = false; // "param_clip": start the user's program with the clip's path
    // "clip_copy_hevc": an H.265 main stream is copied into the clips as it is (players but
    // no browser play them) rather than encoded to H.264.
    bool bCopyHevc = false;

    bool operator==(const CClipSettings&) const = default;
};

constexpr int MaxClipFps = 30;
constexpr int32_t MaxClipSeconds = 3600;
constexpr int32_t MinClipMaxSeconds = 1;

CClipSettings ReadClipSettings(const CCameraSettings& settings);
