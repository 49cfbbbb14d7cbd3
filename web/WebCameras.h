#pragma once

#include "engine/ShownFrame.h"

#include <cstdint>
#include <string>
#include <vector>

// One camera the process runs, as the web view shows it.
struct CWebCamera {
    std::string strName;           // unique in the process: "front", "front-2", ...
    std::string strDiagnosticName; // the name its diagnostics carry ("front" for both)
    std::string strStoreFolder;    // where its event files are, as the camera file says
    std::string strPrefix;         // the naming prefix of its files
    int32_t nSource = 0;           // its video source row (the "-NN" of its file names)

    bool operator==(const CWebCamera&) const = default;
};

// What the web server needs of the cameras the process runs. Implemented by the shells'
// camera set; called from the server's threads, so every call is thread-safe.
class IWebCameras {
public:
    virtual ~IWebCameras() = default;

    // The cameras running now, in start order.
    virtual std::vector<CWebCamera> Cameras() const = 0;
    // The camera's latest processed frame with its readout; null when it has none (yet) or
    // no camera has that name. A new frame is a new object, so a pointer compare tells.
    virtual ShownFramePtr LatestFrame(const std::string& name) const = 0;
    // Someone watches the camera live (true) or nobody any more (false): a camera that keeps
    // no frames for a window (headless) keeps them while it is watched.
    virtual void SetWatched(const std::string& name, bool watched) = 0;
};

// Names for cameras in start order as the web view lists them: each diagnostics name
// once, the second and later of one name as "NAME-2", "NAME-3", ... (skipping a name that
// is taken by another camera already).
std::vector<std::string> UniqueCameraNames(const std::vector<std::string>& names);
