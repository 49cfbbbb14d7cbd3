#pragma once

#include "platform/FfmpegHandles.h"

#include <string>

// Reads the H.264 packets of the first video stream of an MP4 file, in file order, in the
// start-code form the encoder makes (so they can go into a stream the encoder continues).
class CMp4Reader {
public:
    // False when the file cannot be read or holds no H.264 stream.
    bool Open(const std::string& path, std::string& error);
    int Width() const;
    int Height() const;
    // The next packet of the stream into packet; false at the end or on an error.
    bool Next(AVPacket& packet);

private:
    CInputPtr m_pFormat;
    CBitstreamFilterPtr m_pToAnnexB;
    int m_nStream = -1;
};
