#pragma once

#include "drivers/NetworkPicture.h"
#include "drivers/PacketFeed.h"
#include "drivers/PictureDecoder.h"
#include "platform/Bitmap.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>

// Decodes a source's main-stream packets into pictures in the Frame layout (24-bit BGR,
// bottom row first, fitted to the program's largest frame), for a reader that needs that
// stream's pictures rather than its packets: clips of a stream an MP4 file cannot take as
// it is. A new stream (a reconnection) opens a new decoder. One thread at a time.
class CPacketPictures {
public:
    using PictureHook =
        std::function<void(const BITMAPINFOHEADER& info, const uint8_t* pBits, int64_t ms)>;

    // Decodes the packet; each whole picture it completes goes to picture, with the
    // capture time of the packet it was sent in. False with the reason when the stream
    // cannot be decoded (it is tried again with the next stream).
    bool Decode(const SStreamPacket& packet, const PictureHook& picture, std::string& error);
    void Reset();

private:
    static constexpr size_t KeptTimes = 64; // far more pictures than any decoder holds back

    CPictureDecoder m_decoder;
    std::shared_ptr<const CStreamInfo> m_pStream;
    bool m_bFailed = false;
    std::deque<std::pair<int64_t, int64_t>> m_times; // pts and capture time of recent packets
    CNetworkPicture m_picture;
};
