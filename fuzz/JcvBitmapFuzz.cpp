// The converter's bitmap reader: any bytes are accepted or refused without a fault, and
// every row it hands the JPEG encoder lies whole inside the file.

#include "fuzz/FuzzFile.h"
#include "tools/jcv/BitmapReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact copy: a row that ran past the file's end would read past the buffer.
    const std::vector<uint8_t> file(data, data + size);
    CBitmapPicture picture;
    if (!ParseBitmap(file, picture)) {
        return 0;
    }
    FUZZ_CHECK(picture.width > 0 && picture.width <= MaxDimension);
    FUZZ_CHECK(picture.height > 0 && picture.height <= MaxDimension);
    FUZZ_CHECK(picture.pitch >= picture.width * 3);
    volatile uint8_t sum = 0;
    for (int row = 0; row < picture.height; ++row) {
        const uint8_t* line = picture.pRows + size_t(row) * size_t(picture.pitch);
        sum = sum + line[0] + line[picture.width * 3 - 1];
    }
    return 0;
}
