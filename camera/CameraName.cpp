#include "camera/CameraName.h"

namespace {

constexpr std::string_view CameraFileExtension = ".cam";
constexpr const char* UnsavedCameraName = "camera";

} // namespace

std::string CameraName(const CCameraSettings& settings, const std::string& filePath,
                       int windowNumber) {
    std::string name = settings.Extension("name");
    if (!name.empty()) {
        return name;
    }
    name = filePath.substr(filePath.rfind(PathSeparator) + 1);
    if (name.ends_with(CameraFileExtension)) {
        name.resize(name.size() - CameraFileExtension.size());
    }
    if (!name.empty()) {
        return name;
    }
    return UnsavedCameraName + std::to_string(windowNumber);
}
