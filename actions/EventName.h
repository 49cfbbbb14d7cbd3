#pragma once

#include "camera/CameraSettings.h"
#include "camera/NamePrefix.h"
#include "platform/Folders.h"
#include "platform/RunOwner.h"

#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

// An event number as file names carry it: at least six digits ("000012").
inline std::string EventNumberText(int32_t event) {
    char text[16];
    std::snprintf(text, sizeof text, "%06d", static_cast<int>(event));
    return text;
}

// A source number as file names carry it: at least two digits ("00").
inline std::string SourceNumberText(int32_t source) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d", static_cast<int>(source));
    return text;
}

// The stem every file of an event is named after: the naming prefix, the event number in
// at least six digits, "-", the source number in at least two ("img000012-00").
inline std::string EventFileStem(const CCameraSettings& s, int32_t event) {
    return s.m_szNamePrefix + EventNumberText(event) + "-" + SourceNumberText(s.m_nVideoSource);
}

// What a diagnostic says of a naming prefix that would lead out of the store folder.
constexpr const char* PrefixFailure = "naming prefix refused";

// The names of an event's files stay in the store folder: false, with the reason, when the
// naming prefix would lead out of it. The Store page refuses such a prefix and a camera
// file's reader changes it; this holds for every other way a setting comes in too.
inline bool EventNamesStayInFolder(const CCameraSettings& s, std::string& reason) {
    if (NamePrefixStaysInFolder(s.m_szNamePrefix)) {
        return true;
    }
    reason = "\"" + std::string(s.m_szNamePrefix) + "\" would put files outside the folder";
    return false;
}

// "<dir>/<stem>", with one separator whether or not the folder setting ends with one.
inline std::string EventBaseName(const CCameraSettings& s, int32_t event) {
    return JoinPath(s.m_szStoreDir, EventFileStem(s, event));
}

// The kind of this run's hidden file that holds a clip while it is recorded (see
// platform/RunOwner.h): a run that ends without placing it leaves it for the next run to
// place under its final name.
constexpr const char* ClipPartKind = "part";
// The end of the hidden file that keeps an event's number taken while its JPEG is
// converted: ".<stem>.jpg.pending", holding the tag of the run that made it.
constexpr const char* JpegMarkerEnd = ".jpg.pending";

// The hidden name of this run a file is written under until it is complete, in its folder:
// ".<name>.<run>.<kind>" (a clip of an event, the copy of a day's timelapse).
inline std::string HiddenPartPath(const std::string& path, const char* kind = ClipPartKind) {
    const size_t slash = path.rfind(PathSeparator);
    const size_t name = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(0, name) + CRunOwner::Process().OwnedName(path.substr(name), kind);
}

// The folder part of a path the store made ("." for a bare name).
inline std::string FolderOfPath(const std::string& path) {
    const size_t slash = path.rfind(PathSeparator);
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

// The store folder as diagnostics name it: the setting as typed, "/" when it is empty.
inline std::string StoreFolderName(const CCameraSettings& s) {
    return s.m_szStoreDir[0] != '\0' ? std::string(s.m_szStoreDir) : std::string(1, PathSeparator);
}

// The event number of a stem of the camera's naming ("<prefix><number>-<suffix>", suffix
// being "-" and the source number), spelt only as the store spells it: six digits at least,
// no extra leading zeros. 0 when stem is not one of the camera's.
inline int32_t EventOfStem(std::string_view stem, std::string_view prefix,
                           std::string_view suffix) {
    if (!stem.starts_with(prefix) || !stem.ends_with(suffix) ||
        stem.size() < prefix.size() + suffix.size()) {
        return 0;
    }
    stem.remove_prefix(prefix.size());
    stem.remove_suffix(suffix.size());
    int32_t event = 0;
    const auto [end, error] = std::from_chars(stem.data(), stem.data() + stem.size(), event);
    if (error != std::errc() || end != stem.data() + stem.size() || event <= 0) {
        return 0;
    }
    return EventNumberText(event) == stem ? event : 0;
}
