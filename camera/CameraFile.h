#pragma once

#include "camera/CameraSettings.h"

#include <string>

class CCameraFileLock;

// The camera file: 62 fixed lines, the period count, two lines per period, then, when the
// record holds any, the extension block: ExtensionMarker and one key=value line per key.
constexpr const char* ExtensionMarker = "[ombrelix]";

// Upper bound on the (0, 0) periods a reader appends for a count the file does not hold;
// the periods the file does hold are all read.
constexpr int32_t MaxMissingPeriods = 10000;

// The fixed lines of which at least one starts with a number (after blanks) in a camera
// file: the nine switches and counts of lines 1 to 9 come before the two text lines.
constexpr int CheckedLines = 11;
// The longest piece of a refused file's line that its reason quotes.
constexpr size_t QuotedTextMax = 40;

// Writes the record to path: the whole text under a temporary name, then renamed into
// place, owner-only whatever mode an earlier file had (it holds the FTP password). With a
// lock, the lock moves to the new file (CCameraFileLock::Write), and a file another run
// holds is not replaced. Returns false, with the old file left as it was and the reason in
// *pError, when it cannot be written.
bool WriteCameraFile(const CCameraSettings& settings, const std::string& path,
                     std::string* pError = nullptr, CCameraFileLock* pLock = nullptr);

// What a diagnostic says of a camera file whose naming prefix the reader changed.
constexpr const char* NamePrefixChanged = "naming prefix changed";

// What reading a camera file found besides its values.
struct CCameraFileNote {
    enum class EKind {
        None,
        NotACameraFile, // refused: empty, or no number in the first CheckedLines lines
        EndsEarly,      // read, but the file ends before its last fixed line
    };
    EKind eKind = EKind::None;
    std::string strWhat;   // "not a camera file", "camera file ends at line K; later ..."
    std::string strDetail; // where: `line K: "TEXT"`, "the file is empty"; else empty
    // A naming prefix that would put files outside the store folder, read with "_" in place
    // of each "/" and of a whole "." or ".." (camera/NamePrefix.h): what to say once, as
    // `"../x" would leave the store folder, read as ".._x"`; else empty.
    std::string strPrefixChange;

    // "WHAT: PATH" and ": DETAIL" when there is one, as a message or diagnostic says it.
    std::string Text(const std::string& path) const;
};

// Reads path into the record. Returns false, leaving the record unchanged, when path
// cannot be opened or is not a regular file; errno then tells why (EISDIR for a folder,
// ENODEV for a pipe or device). Also false, errno EINVAL and the reason in *pNote, for a
// file that is not a camera file. Values missing from a short file follow the short-file
// rules, and *pNote says where the file ended.
bool ReadCameraFile(CCameraSettings& settings, const std::string& path,
                    CCameraFileNote* pNote = nullptr);

// The text-to-number conversions of the camera file and the settings pages: leading
// blanks skipped, an optional sign, the digits up to the first other character; text
// without digits gives 0. Integers saturate at the 32-bit range.
int32_t ParseInteger(const char* text);
double ParseReal(const char* text);
