#include "platform/CaptureDriver.h"

#include "platform/V4l2Driver.h"
#include "platform/VirtualDrivers.h"

#include <cstdlib>
#include <mutex>
#include <optional>

namespace {

constexpr const char* VirtualDriversVariable = "OMBRELIX_VIDEO_DRIVERS";

struct SDriverSet {
    std::mutex mutex; // capture threads look drivers up while tests install others
    std::optional<std::vector<std::shared_ptr<ICaptureDriver>>> installed;
    // The default set and the environment value it was built from.
    std::vector<std::shared_ptr<ICaptureDriver>> defaults;
    std::optional<std::string> defaultsFrom;
};

SDriverSet& Drivers() {
    static SDriverSet set;
    return set;
}

} // namespace

std::vector<std::shared_ptr<ICaptureDriver>> DefaultCaptureDrivers(const char* virtualList) {
    std::vector<std::shared_ptr<ICaptureDriver>> drivers =
        ParseVirtualDrivers(virtualList != nullptr ? virtualList : "");
    // The V4L2 devices follow the virtual drivers: /dev/video0 takes the next index.
    for (int device = 0; drivers.size() < static_cast<size_t>(MaxCaptureDrivers); ++device) {
        drivers.push_back(std::make_shared<CV4l2Driver>("/dev/video" + std::to_string(device)));
    }
    drivers.resize(MaxCaptureDrivers);
    return drivers;
}

void InstallCaptureDrivers(std::vector<std::shared_ptr<ICaptureDriver>> drivers) {
    SDriverSet& set = Drivers();
    std::lock_guard lock(set.mutex);
    set.installed = std::move(drivers);
}

void RestoreDefaultCaptureDrivers() {
    SDriverSet& set = Drivers();
    std::lock_guard lock(set.mutex);
    set.installed.reset();
    set.defaults.clear();
    set.defaultsFrom.reset();
}

namespace {

// The set in use; the caller holds the set's lock.
const std::vector<std::shared_ptr<ICaptureDriver>>& CurrentDrivers(SDriverSet& set) {
    const std::vector<std::shared_ptr<ICaptureDriver>>* drivers = nullptr;
    if (set.installed) {
        drivers = &*set.installed;
    } else {
        const char* value = std::getenv(VirtualDriversVariable);
        const std::string text = value != nullptr ? value : "";
        if (set.defaultsFrom != text) {
            set.defaults = DefaultCaptureDrivers(value);
            set.defaultsFrom = text;
        }
        drivers = &set.defaults;
    }
    return *drivers;
}

} // namespace

int CaptureDriverCount() {
    SDriverSet& set = Drivers();
    std::lock_guard lock(set.mutex);
    return static_cast<int>(CurrentDrivers(set).size());
}

std::shared_ptr<ICaptureDriver> CaptureDriverAt(int index) {
    SDriverSet& set = Drivers();
    std::lock_guard lock(set.mutex);
    const std::vector<std::shared_ptr<ICaptureDriver>>* drivers = &CurrentDrivers(set);
    if (index < 0 || static_cast<size_t>(index) >= drivers->size()) {
        return nullptr;
    }
    return (*drivers)[static_cast<size_t>(index)];
}
