#pragma once

#include "event/EventAction.h"
#include "platform/Bitmap.h"

#include <cstdint>
#include <string>
#include <vector>

// What an action with a queue of its own keeps of one event: the numbers, the texts and a
// copy of the frame, since CEvent's frame is valid for the call only. The picture is
// encoded later, on the action's thread, so the camera's worker only copies.
struct CEventCopy {
    ECause eCause = ECause::Motion;
    int32_t nSequence = 0;
    int64_t nTime = 0;
    int nX = 0, nY = 0;
    int nRed = 0, nGreen = 0, nBlue = 0;
    double dChangedPercent = 0.0;
    CEventBox box;
    CEventObject object;
    int32_t nPeriod = 0; // CEvent::Period()
    BITMAPINFOHEADER info{};
    std::vector<uint8_t> aBits; // empty when the event came without a frame
    std::vector<std::string> aFiles;
    std::string strLogLine;

    // withFrame false: the numbers and texts only (aBits stays empty).
    static CEventCopy From(const CEvent& event, bool withFrame = true);
    // The frame as JPEG; false (jpeg empty) when there is no frame or it cannot be encoded.
    bool EncodeJpeg(std::vector<uint8_t>& jpeg) const;
};
