#include "drivers/CaptureDriver.h"

#include "drivers/NetworkDriver.h"
#include "drivers/V4l2Driver.h"
#include "drivers/VirtualDrivers.h"
#include "platform/AppConfig.h"
#include "platform/ConfigFile.h"
#include "platform/DiagnosticSink.h"
#include "platform/Diagnostics.h"
#include "platform/UniqueFd.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <unistd.h>

namespace {

constexpr const char* VirtualDriversVariable = "OMBRELIX_VIDEO_DRIVERS";

struct SDriverSet {
    std::mutex mutex; // capture threads look drivers up while tests install others
    std::optional<std::vector<std::shared_ptr<ICaptureDriver>>> installed;
    // The default set and the environment value it was built from.
    std::vector<std::shared_ptr<ICaptureDriver>> defaults;
    std::optional<std::string> defaultsFrom;
    std::vector<CNetworkSource> defaultsNetwork;
    std::optional<std::string> reportedFrom; // the value whose problems were reported
};

SDriverSet& Drivers() {
    static SDriverSet set;
    return set;
}

// The network cameras listed in the machine's ombrelix.conf, as its owner has it loaded
// (read again only when the file changed: drivers are looked up on every hot-plug scan).
// The caller holds the set's lock.
const std::vector<CNetworkSource>& ConfiguredNetworkSources() {
    struct SCache {
        std::shared_ptr<const CAppConfig> pConfig;
        std::vector<CNetworkSource> aSources;
    };
    static SCache cache;
    std::shared_ptr<const CAppConfig> pConfig = CConfigFile::Machine().Current();
    if (pConfig != cache.pConfig) {
        cache.aSources = ReadNetworkSources(*pConfig);
        cache.pConfig = std::move(pConfig);
    }
    return cache.aSources;
}

} // namespace

std::vector<std::shared_ptr<ICaptureDriver>>
DefaultCaptureDrivers(const char* virtualList, const std::vector<CNetworkSource>& configured,
                      std::vector<CDiagnostic>* pProblems) {
    std::vector<std::shared_ptr<ICaptureDriver>> drivers =
        ParseVirtualDrivers(virtualList != nullptr ? virtualList : "", pProblems);
    // The V4L2 devices follow the virtual drivers: /dev/video0 takes the next index.
    for (int device = 0; drivers.size() < static_cast<size_t>(MaxCaptureDrivers); ++device) {
        drivers.push_back(std::make_shared<CV4l2Driver>("/dev/video" + std::to_string(device)));
    }
    drivers.resize(MaxCaptureDrivers);
    // Network cameras take the indices after the local ones: "url:" items, then the list.
    std::vector<CNetworkSource> network =
        ParseNetworkItems(virtualList != nullptr ? virtualList : "");
    network.insert(network.end(), configured.begin(), configured.end());
    for (CNetworkSource& source : network) {
        drivers.push_back(
            std::make_shared<CNetworkDriver>(std::move(source), NetworkDiagnostics()));
    }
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
    set.defaultsNetwork.clear();
}

namespace {

// The installed set, or the default one, rebuilt when the environment or the configured
// network cameras changed since it was made. The caller holds the set's lock.
const std::vector<std::shared_ptr<ICaptureDriver>>& CurrentDrivers(SDriverSet& set) {
    if (set.installed) {
        return *set.installed;
    }
    const char* value = std::getenv(VirtualDriversVariable);
    const std::vector<CNetworkSource>& configured = ConfiguredNetworkSources();
    const std::string text = value != nullptr ? value : "";
    if (set.defaultsFrom != text || set.defaultsNetwork != configured) {
        std::vector<CDiagnostic> problems;
        set.defaults = DefaultCaptureDrivers(value, configured, &problems);
        set.defaultsFrom = text;
        set.defaultsNetwork = configured;
        // Once for each value, not again when only ombrelix.conf changed.
        if (set.reportedFrom != text) {
            set.reportedFrom = text;
            for (const CDiagnostic& problem : problems) {
                NetworkDiagnostics().Report(problem);
            }
        }
    }
    return set.defaults;
}

} // namespace

std::shared_ptr<ICaptureDriver> CaptureDriverAt(int index) {
    SDriverSet& set = Drivers();
    std::lock_guard lock(set.mutex);
    const std::vector<std::shared_ptr<ICaptureDriver>>& drivers = CurrentDrivers(set);
    if (index < 0 || static_cast<size_t>(index) >= drivers.size()) {
        return nullptr;
    }
    return drivers[static_cast<size_t>(index)];
}

int CaptureDriverCount() {
    SDriverSet& set = Drivers();
    std::lock_guard lock(set.mutex);
    return static_cast<int>(CurrentDrivers(set).size());
}

std::string NoVideoSourceHint() {
    std::string hint = "no video source found: plug in a webcam, check that you may open "
                       "/dev/video* (the video group), or add a network camera in "
                       "File > Preferences (the [sources] of ombrelix.conf)";
    for (int device = 0; device < MaxCaptureDrivers; ++device) {
        const std::string node = "/dev/video" + std::to_string(device);
        const CUniqueFd fd(::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
        if (!fd.IsValid() && errno != ENOENT) {
            hint += "; " + node + ": " + std::strerror(errno);
        }
    }
    return hint;
}
