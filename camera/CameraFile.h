#pragma once

#include "camera/CameraSettings.h"

#include <string>

// The camera file: 62 fixed lines, the period count, then two lines per period.

// Upper bound on the periods a reader appends, whatever count a file claims.
constexpr int32_t MaxSchedulePeriods = 10000;

// Writes the record to path (created owner-only; an existing file keeps its mode).
// Returns false when the file cannot be opened or written; nothing is written then.
bool WriteCameraFile(const CCameraSettings& settings, const std::string& path);

// Reads path into the record. Returns false, leaving the record unchanged, when the
// file cannot be opened. Values missing from a short file follow the short-file rules.
bool ReadCameraFile(CCameraSettings& settings, const std::string& path);

// The text-to-number conversions of the camera file and the settings pages: leading
// blanks skipped, an optional sign, the digits up to the first other character; text
// without digits gives 0. Integers saturate at the 32-bit range.
int32_t ParseInteger(const char* text);
double ParseReal(const char* text);
