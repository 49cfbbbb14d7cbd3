#pragma once

#include "drivers/CaptureDriver.h"

#include <optional>

// One grab of a device, as the driver tests read it: the picture, or none when nothing came.
inline std::optional<SDevicePicture> GrabPicture(ICaptureDevice& device) {
    SDevicePicture picture;
    if (!device.GrabFrame(picture)) {
        return std::nullopt;
    }
    return picture;
}
