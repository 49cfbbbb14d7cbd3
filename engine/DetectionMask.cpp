#include "engine/DetectionMask.h"

#include "engine/PixelPass.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <sstream>

namespace {

constexpr char RectSeparator = ';';
constexpr char CornerSeparator = ',';
constexpr int CornerValues = 4;

// Four integers separated by commas, nothing else but blanks.
bool ParseRect(const std::string& entry, CMaskRect& rect) {
    int32_t* values[CornerValues] = {&rect.x0, &rect.y0, &rect.x1, &rect.y1};
    const char* p = entry.c_str();
    for (int k = 0; k < CornerValues; ++k) {
        char* end = nullptr;
        const long value = std::strtol(p, &end, 10);
        if (end == p || value < INT32_MIN || value > INT32_MAX) {
            return false;
        }
        *values[k] = int32_t(value);
        p = end;
        while (*p == ' ') {
            ++p;
        }
        if (k + 1 < CornerValues) {
            if (*p != CornerSeparator) {
                return false;
            }
            ++p;
        }
    }
    return *p == '\0';
}

} // namespace

std::vector<CMaskRect> ParseMask(const std::string& text) {
    std::vector<CMaskRect> rects;
    std::istringstream entries(text);
    std::string entry;
    while (std::getline(entries, entry, RectSeparator)) {
        CMaskRect rect;
        if (ParseRect(entry, rect)) {
            rects.push_back(rect);
        }
    }
    return rects;
}

std::string FormatMask(const std::vector<CMaskRect>& rects) {
    std::string text;
    for (const CMaskRect& r : rects) {
        if (!text.empty()) {
            text += RectSeparator;
        }
        for (const int32_t value : {r.x0, r.y0, r.x1, r.y1}) {
            text += std::to_string(value);
            text += CornerSeparator;
        }
        text.pop_back();
    }
    return text;
}

void CDetectionMask::Update(const std::string& text, int32_t width, int32_t height,
                            uint32_t pixels) {
    if (text == m_szText && width == m_nWidth && height == m_nHeight && pixels == m_nPixels) {
        return;
    }
    m_szText = text;
    m_nWidth = width;
    m_nHeight = height;
    m_nPixels = pixels;
    Build(width, height, pixels);
}

void CDetectionMask::Build(int32_t width, int32_t height, uint32_t pixels) {
    m_aCounted.assign(ChangedMapBytes(pixels), 0xFF);
    m_nMaskedPixels = 0;
    if (width <= 0 || height <= 0) {
        return;
    }
    const auto clampTo = [](int32_t value, int32_t limit) { return std::clamp(value, 0, limit); };
    for (const CMaskRect& r : ParseMask(m_szText)) {
        const int32_t left = clampTo(std::min(r.x0, r.x1), width);
        const int32_t right = clampTo(std::max(r.x0, r.x1), width);
        const int32_t top = clampTo(std::min(r.y0, r.y1), height);
        const int32_t bottom = clampTo(std::max(r.y0, r.y1), height);
        for (int32_t y = top; y < bottom; ++y) {
            // Rows as shown, top first; the frame stores the bottom row first.
            const uint64_t rowStart = uint64_t(height - 1 - y) * uint64_t(width);
            for (int32_t x = left; x < right; ++x) {
                const uint64_t p = rowStart + uint64_t(x);
                if (p >= pixels) {
                    continue;
                }
                uint8_t& byte = m_aCounted[p / 8];
                const uint8_t bit = uint8_t(1u << (p % 8));
                if ((byte & bit) != 0) {
                    byte = uint8_t(byte & ~bit);
                    ++m_nMaskedPixels;
                }
            }
        }
    }
}
