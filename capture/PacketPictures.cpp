#include "capture/PacketPictures.h"

#include <algorithm>

namespace {

constexpr int PictureBitCount = 24;

} // namespace

bool CPacketPictures::Decode(const SStreamPacket& packet, const PictureHook& picture,
                             std::string& error) {
    if (packet.pStream != m_pStream) {
        Reset();
        m_pStream = packet.pStream;
        m_bFailed = !m_decoder.Open(*m_pStream->pCodec, error);
        if (m_bFailed) {
            return false;
        }
    }
    if (m_bFailed) {
        return true; // said once for this stream
    }
    m_times.emplace_back(packet.packet.pts, packet.nMs);
    while (m_times.size() > KeptTimes) {
        m_times.pop_front();
    }
    m_decoder.Send(&packet.packet);
    for (;;) {
        int64_t pts = AV_NOPTS_VALUE;
        int failure = 0;
        if (m_decoder.Receive(m_picture, PictureBitCount, pts, failure) !=
            CPictureDecoder::EResult::Picture) {
            return true; // a damaged packet costs its picture only
        }
        const auto found = std::find_if(m_times.begin(), m_times.end(),
                                        [pts](const auto& time) { return time.first == pts; });
        const int64_t ms = found != m_times.end() ? found->second : packet.nMs;
        picture(m_picture.header, m_picture.pixels.Data(), ms);
    }
}

void CPacketPictures::Reset() {
    m_decoder.Reset();
    m_pStream.reset();
    m_bFailed = false;
    m_times.clear();
}
