#include "drivers/NetworkPicture.h"

#include <algorithm>
#include <cstdint>

void FitNetworkPicture(int width, int height, int& fitWidth, int& fitHeight) {
    int64_t w = std::max(width, 1);
    int64_t h = std::max(height, 1);
    if (w > NetworkMaxWidth || h > NetworkMaxHeight) {
        // Scale by the tighter of the two limits, compared without rounding.
        if (w * NetworkMaxHeight >= h * NetworkMaxWidth) {
            h = std::max<int64_t>(1, h * NetworkMaxWidth / w);
            w = NetworkMaxWidth;
        } else {
            w = std::max<int64_t>(1, w * NetworkMaxHeight / h);
            h = NetworkMaxHeight;
        }
    }
    fitWidth = static_cast<int>(
        std::max<int64_t>(NetworkWidthMultiple, w / NetworkWidthMultiple * NetworkWidthMultiple));
    fitHeight = static_cast<int>(h);
}
