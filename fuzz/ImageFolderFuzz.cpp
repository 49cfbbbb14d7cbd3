// The BMP files of an images: folder: any file is listed, sized, scaled into every format
// and read again without a fault.

#include "drivers/PixelBuffer.h"
#include "drivers/VirtualDrivers.h"
#include "fuzz/FuzzFile.h"
#include "platform/FrameFormat.h"
#include "platform/SystemClock.h"

#include <iterator>

namespace {

// A few formats of the probe list's kinds, small so that each input runs fast.
constexpr SFrameSize Formats[] = {{7, 5}, {4, 3}, {1, 1}};
constexpr int BitCounts[] = {24, 16};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const CFuzzFolder folder;
    folder.Write("picture.bmp", data, size);
    std::vector<CDiagnostic> problems;
    ParseVirtualDrivers("images:" + folder.Path(), &problems);
    static const CSystemClock clock; // the folder's pictures keep no time
    CImageFolderDriver driver(folder.Path());
    const std::unique_ptr<ICaptureDevice> device = driver.Open(clock);
    FUZZ_CHECK(device != nullptr); // the folder holds a .bmp file
    std::vector<SFrameSize> sizes(std::begin(Formats), std::end(Formats));
    for (const SFrameSize& own : device->FrameSizes()) {
        if (own.nWidth <= 64 && own.nHeight <= 64) {
            sizes.push_back(own);
        }
    }
    for (const SFrameSize& format : sizes) {
        for (const int bits : BitCounts) {
            const BITMAPINFOHEADER header = MakeFrameHeader(format.nWidth, format.nHeight, bits);
            if (device->SetFormat(&header, sizeof header) != 1) {
                continue;
            }
            SDevicePicture picture;
            if (device->GrabFrame(picture)) {
                FUZZ_CHECK(picture.pixels.Size() == FramePixelBytes(header));
                // Every byte of the picture can be read.
                volatile uint8_t sum = 0;
                for (size_t i = 0; i < picture.pixels.Size(); ++i) {
                    sum = sum + picture.pixels.Data()[i];
                }
            }
        }
    }
    return 0;
}
