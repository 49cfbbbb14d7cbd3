// ombrelix-kept-helper: another process on a store folder, for tests of the kept marks.
//   FOLDER PREFIX SOURCE keep|release FIRST LAST   marks (releases) events FIRST..LAST
//   FOLDER PREFIX SOURCE list                      prints the kept numbers, one a line
//   FOLDER PREFIX SOURCE retain QUOTA_MB           brings the camera under QUOTA_MB
// Exits 0 when all went well, 1 otherwise (the reason on standard error).

#include "actions/KeptEvents.h"
#include "actions/Retention.h"
#include "platform/Diagnostics.h"
#include "platform/StandardErrorSink.h"
#include "platform/SystemClock.h"
#include "platform/SystemPlatform.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: ombrelix-kept-helper FOLDER PREFIX SOURCE COMMAND ...\n");
        return 1;
    }
    const std::string folder = argv[1];
    const std::string prefix = argv[2];
    const int32_t source = std::atoi(argv[3]);
    const std::string command = argv[4];
    if ((command == "keep" || command == "release") && argc == 7) {
        for (int32_t event = std::atoi(argv[5]); event <= std::atoi(argv[6]); ++event) {
            std::string error;
            if (!SetEventKept(folder, prefix, source, event, command == "keep", error)) {
                std::fprintf(stderr, "%s\n", error.c_str());
                return 1;
            }
        }
        return 0;
    }
    if (command == "list") {
        CKeptEvents kept;
        std::string error;
        if (!kept.Refresh(folder, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        for (const int32_t event : kept.Of(prefix, source)) {
            std::printf("%d\n", event);
        }
        return 0;
    }
    if (command == "retain" && argc == 6) {
        CCameraSettings settings;
        FillNewCameraDefaults(settings, folder);
        SetText(settings.m_szStoreDir, folder);
        SetText(settings.m_szNamePrefix, prefix);
        settings.m_nVideoSource = source;
        settings.SetExtension(QuotaMegabytesKey, argv[5]);
        const CSystemClock clock;
        const CSystemPlatform platform;
        const CStandardErrorSink sink;
        CFailureTracker failures(sink, "helper");
        CStoreRetention retention(clock, platform, failures);
        retention.RunToEnd(settings);
        return failures.OpenCount() == 0 || retention.Warning() ? 0 : 1;
    }
    std::fprintf(stderr, "unknown command %s\n", command.c_str());
    return 1;
}
