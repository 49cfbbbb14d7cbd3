#pragma once

#include "camera/CameraFile.h"
#include "tests/TempDir.h"
#include "tests/service/HeadlessChild.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

namespace headless_test {

// Waits up to limit for condition.
inline bool Eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

inline size_t CountFiles(const std::string& folder, const std::string& extension) {
    size_t count = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        count += entry.path().extension() == extension;
    }
    return count;
}

// A camera on source 0 that fires on every change and stores DIB files and a log.
// adjust may change more settings before the file is written.
inline std::string WriteCamera(const CTempDir& dir, const std::string& name, int margin,
                               const std::function<void(CCameraSettings&)>& adjust = {}) {
    const std::string images = dir.File(name + "-images");
    fs::create_directories(images);
    CCameraSettings settings;
    FillNewCameraDefaults(settings, images);
    SetText(settings.m_szStoreDir, images);
    settings.m_nVideoSource = 0;
    settings.m_nMarginLevel = margin;
    settings.m_nDetectionLevel = 0;
    settings.m_bMotionDetection = 1;
    settings.m_bSaveDib = 1;
    settings.m_bStoreLog = 1;
    settings.m_bLogTxt = 1;
    if (adjust) {
        adjust(settings);
    }
    const std::string path = dir.File(name + ".cam");
    EXPECT_TRUE(WriteCameraFile(settings, path));
    return path;
}

} // namespace headless_test
