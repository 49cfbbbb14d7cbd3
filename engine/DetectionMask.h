#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One rectangle the detection ignores, in the coordinates of the camera window's corners
// (column from the left, row from the top of the picture as shown); the corners are not
// ordered and the rectangle covers columns min..max-1 and rows min..max-1.
struct CMaskRect {
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;

    bool operator==(const CMaskRect&) const = default;
};

// The extension key "mask": "x0,y0,x1,y1;..." Entries that are not four integers are
// skipped; an empty text is no mask.
std::vector<CMaskRect> ParseMask(const std::string& text);
std::string FormatMask(const std::vector<CMaskRect>& rects);

// The counted-pixel bit map of a frame (see CPassMaps), built from the mask text and kept
// until the text or the frame's size changes.
class CDetectionMask {
public:
    // Makes the map fit the text and a bottom-up frame of width x height pixels, pixels in
    // all (pixels beyond width x height are never masked).
    void Update(const std::string& text, int32_t width, int32_t height, uint32_t pixels);

    // Null when no pixel is masked, so the pass runs without a map.
    const uint8_t* Counted() const { return m_nMaskedPixels == 0 ? nullptr : m_aCounted.data(); }
    uint32_t MaskedPixels() const { return m_nMaskedPixels; }

private:
    void Build(int32_t width, int32_t height, uint32_t pixels);

    std::string m_szText;
    int32_t m_nWidth = -1;
    int32_t m_nHeight = -1;
    uint32_t m_nPixels = 0;
    std::vector<uint8_t> m_aCounted;
    uint32_t m_nMaskedPixels = 0;
};
