#pragma once

#include "camera/CameraSettings.h"

#include <string>
#include <string_view>

// The name a camera goes by in diagnostics, overlays, mail and messages: its extension key
// "name" when set, else its camera file's name without folder and ".cam", else (a camera
// never saved) "camera<windowNumber>".
std::string CameraName(const CCameraSettings& settings, const std::string& filePath,
                       int windowNumber);
