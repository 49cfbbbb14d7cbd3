#pragma once

#include "engine/ShownFrame.h"

#include <cstdint>
#include <string>
#include <vector>

// One camera the process runs, as the web view shows it.
struct CWebCamera {
    std::string strName;        // unique in the process ("front", "front-2"), as its
                                // diagnostics name it
    std::string strStoreFolder; // where its event files are, as the camera file says
    std::string strPrefix;      // the naming prefix of its files
    int32_t nSource = 0;        // its video source row (the "-NN" of its file names)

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
