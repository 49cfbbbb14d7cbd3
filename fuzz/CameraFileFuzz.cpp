// Camera files: any bytes are read (or refused) without a fault, and a file written from
// what was read reads back to the same record, so a second save changes nothing.

#include "camera/CameraFile.h"
#include "fuzz/FuzzFile.h"

namespace {

std::string WrittenText(const CCameraSettings& settings, const CFuzzFolder& folder) {
    const std::string path = folder.File("written.cam");
    std::string error;
    FUZZ_CHECK(WriteCameraFile(settings, path, &error));
    return CFuzzFolder::Read(path);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const CFuzzFolder folder;
    const std::string input = folder.Write("input.cam", data, size);
    CCameraSettings settings;
    FillNewCameraDefaults(settings, folder.Path());
    CCameraFileNote note;
    if (!ReadCameraFile(settings, input, &note)) {
        FUZZ_CHECK(note.eKind == CCameraFileNote::EKind::NotACameraFile);
        return 0;
    }
    const std::string first = WrittenText(settings, folder);
    CCameraSettings back;
    FillNewCameraDefaults(back, folder.Path());
    FUZZ_CHECK(ReadCameraFile(back, folder.File("written.cam"), &note));
    FUZZ_CHECK(note.eKind == CCameraFileNote::EKind::None);
    FUZZ_CHECK(WrittenText(back, folder) == first);
    return 0;
}
