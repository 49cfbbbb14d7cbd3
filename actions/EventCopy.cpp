#include "actions/EventCopy.h"

#include "actions/FrameJpeg.h"
#include "platform/FrameFormat.h"

CEventCopy CEventCopy::From(const CEvent& event, bool withFrame) {
    CEventCopy copy;
    copy.eCause = event.eCause;
    copy.nSequence = event.nSequence;
    copy.nTime = event.nTime;
    copy.nX = event.nX;
    copy.nY = event.nY;
    copy.nRed = event.nRed;
    copy.nGreen = event.nGreen;
    copy.nBlue = event.nBlue;
    copy.dChangedPercent = event.dChangedPercent;
    copy.box = event.box;
    copy.object = event.object;
    copy.nPeriod = event.Period();
    copy.aFiles = event.aFiles;
    copy.strLogLine = event.strLogLine;
    if (withFrame && event.pInfo && event.pBits) {
        copy.info = *event.pInfo;
        // Never read past what the caller says the buffer holds.
        uint32_t size = FramePixelBytes(copy.info);
        if (copy.info.biSizeImage != 0 && copy.info.biSizeImage < size) {
            size = copy.info.biSizeImage;
        }
        copy.aBits.assign(event.pBits, event.pBits + size);
    }
    return copy;
}

bool CEventCopy::EncodeJpeg(std::vector<uint8_t>& jpeg) const {
    if (aBits.empty()) {
        jpeg.clear();
        return false;
    }
    return CFrameJpeg::Encode(info, aBits.data(), aBits.size(), jpeg);
}
