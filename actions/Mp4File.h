#pragma once

#include "platform/FfmpegHandles.h"

#include <string>

// One MP4 file holding one H.264 stream, written packet by packet. movflags chooses the
// layout: "+faststart" (header moved to the front when finished) for clips,
// "+frag_keyframe+empty_moov" (playable while it grows) for timelapses.
class CMp4File {
public:
    // A packet's duration when it has none: one period of the encoder's time base.
    static constexpr int64_t OneFrame = 1;

    CMp4File() = default;
    ~CMp4File();
    CMp4File(const CMp4File&) = delete;
    CMp4File& operator=(const CMp4File&) = delete;

    // Creates path (replacing a file of that name) for the stream the encoder makes.
    bool Open(const std::string& path, const AVCodecContext& encoder, const char* movflags,
              std::string& error);
    bool IsOpen() const { return m_pFormat != nullptr; }
    const std::string& Path() const { return m_strPath; }

    // Writes a packet whose timestamps count encoder time-base periods from ptsOrigin; a
    // packet before the origin is kept but cut from the start of the presentation.
    bool Write(const AVPacket& packet, int64_t ptsOrigin, std::string& error);
    // Hands everything written so far to the file (a fragment of a fragmented file).
    bool Flush(std::string& error);
    // Writes the trailer and closes; the file is complete when this returns true. A failed
    // file is left where it is.
    bool Finish(std::string& error);
    // Closes without finishing and removes the file.
    void Abandon();

private:
    void Close();

    AVFormatContext* m_pFormat = nullptr;
    AVRational m_encoderTimeBase{1, 1};
    std::string m_strPath;
};
