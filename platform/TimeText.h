#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

// A calendar time (seconds since 1970, UTC) as this machine's local time, by its time zone.
inline std::tm MachineLocalTime(int64_t time) {
    const std::time_t t = static_cast<std::time_t>(time);
    std::tm local{};
    localtime_r(&t, &local);
    return local;
}

// The UTC offset of a local time: "+0100" (mail headers) or, with colon, "+01:00" (ISO 8601).
inline std::string UtcOffsetText(const std::tm& local, bool colon) {
    constexpr long SecondsPerMinute = 60;
    constexpr long MinutesPerHour = 60;
    constexpr long MaxHours = 99;
    const long minutes = local.tm_gmtoff / SecondsPerMinute;
    const long magnitude = minutes < 0 ? -minutes : minutes;
    const int hours = static_cast<int>(magnitude / MinutesPerHour % (MaxHours + 1));
    const int rest = static_cast<int>(magnitude % MinutesPerHour);
    char text[16];
    std::snprintf(text, sizeof text, colon ? "%c%02d:%02d" : "%c%02d%02d", minutes < 0 ? '-' : '+',
                  hours, rest);
    return text;
}
