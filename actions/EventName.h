#pragma once

#include "camera/CameraSettings.h"

#include <cstdio>
#include <string>

// The stem every file of an event is named after: the naming prefix, the event number in
// at least six digits, "-", the source number in at least two ("img000012-00").
inline std::string EventFileStem(const CCameraSettings& s, int32_t event) {
    char number[32];
    std::snprintf(number, sizeof number, "%06d-%02d", static_cast<int>(event),
                  static_cast<int>(s.m_nVideoSource));
    return s.m_szNamePrefix + std::string(number);
}
