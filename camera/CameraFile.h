#pragma once

#include "camera/CameraSettings.h"

#include <string>

// The camera file: 62 fixed lines, the period count, two lines per period, then, when the
// record holds any, the extension block: ExtensionMarker and one key=value line per key.
constexpr const char* ExtensionMarker = "[ombrelix]";

// Upper bound on the (0, 0) periods a reader appends for a count the file does not hold;
// the periods the file does hold are all read.
constexpr int32_t MaxMissingPeriods = 10000;

// Writes the record to path: the whole text under a temporary name, then renamed into
// place (created owner-only; an existing file keeps its mode). Returns false, with the
// old file left as it was and the reason in *pError, when it cannot be written.
bool WriteCameraFile(const CCameraSettings& settings, const std::string& path,
                     std::string* pError = nullptr);

// Reads path into the record. Returns false, leaving the record unchanged, when path
// cannot be opened or is not a regular file; errno then tells why (EISDIR for a folder,
// ENODEV for a pipe or device). Values missing from a short file follow the
// short-file rules.
bool ReadCameraFile(CCameraSettings& settings, const std::string& path);

// The text-to-number conversions of the camera file and the settings pages: leading
// blanks skipped, an optional sign, the digits up to the first other character; text
// without digits gives 0. Integers saturate at the 32-bit range.
int32_t ParseInteger(const char* text);
double ParseReal(const char* text);
