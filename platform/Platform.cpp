#include "platform/Platform.h"

#include "platform/Diagnostics.h"

#include <cstdio>

int64_t CPlatform::Now() const {
    return static_cast<int64_t>(std::time(nullptr));
}

std::tm CPlatform::LocalTime(int64_t time) const {
    const std::time_t t = static_cast<std::time_t>(time);
    std::tm local{};
    localtime_r(&t, &local);
    return local;
}

void CPlatform::MessageBox(const std::string& text) const {
    std::fprintf(stderr, "Ombrelix: %s\n", text.c_str());
}

void CPlatform::Report(const CDiagnostic& diagnostic) const {
    // One fprintf per line: lines of several threads never interleave.
    std::fprintf(stderr, "%s\n", diagnostic.Line().c_str());
}

CPlatform& CPlatform::System() {
    static CPlatform platform;
    return platform;
}
