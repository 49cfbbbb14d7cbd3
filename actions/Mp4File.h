#pragma once

#include "platform/FfmpegHandles.h"

#include <cstdint>
#include <string>

// What the one stream of an MP4 file carries: the codec parameters of its packets and the
// clock their timestamps count in. From an encoder (ForEncoder), or from a stream read
// elsewhere, such as a camera's packets copied as they come.
struct CMp4Stream {
    const AVCodecParameters* pCodec = nullptr;
    AVRational timeBase{1, 1};
    AVRational frameRate{0, 1};
};

// How an MP4 file is laid out.
enum class EMp4Layout {
    // The index in front, written when the file is finished: every player plays and seeks
    // it, also when it reads it as it comes. A clip's final form.
    Finished,
    // Fragments of at most FragmentSeconds, each handed to the file system as soon as it is
    // cut: what was written plays even when the program is killed before the end.
    Fragmented,
};

// One MP4 file holding one video stream, written packet by packet. The writer only takes
// packets: it does not care whether they come from an encoder or from a camera.
class CMp4File {
public:
    // A packet's duration when it has none: one period of the stream's time base.
    static constexpr int64_t OneFrame = 1;
    // The longest fragment of a fragmented file: what a kill may cost at most.
    static constexpr int FragmentSeconds = 2;

    CMp4File() = default;
    ~CMp4File();
    CMp4File(const CMp4File&) = delete;
    CMp4File& operator=(const CMp4File&) = delete;

    // Creates path (replacing a file of that name) for the stream.
    bool Open(const std::string& path, const CMp4Stream& stream, EMp4Layout layout,
              std::string& error);
    // The same for the packets an encoder makes.
    bool Open(const std::string& path, const AVCodecContext& encoder, EMp4Layout layout,
              std::string& error);
    bool IsOpen() const { return m_pFormat != nullptr; }
    const std::string& Path() const { return m_strPath; }

    // Writes a packet whose timestamps count stream time-base periods from ptsOrigin; a
    // packet before the origin is kept but cut from the start of the presentation.
    bool Write(const AVPacket& packet, int64_t ptsOrigin, std::string& error);
    // Hands everything written so far to the file (a fragment of a fragmented file).
    bool Flush(std::string& error);
    // Writes the trailer and closes; the file is complete when this returns true. A failed
    // file is left where it is.
    bool Finish(std::string& error);
    // Closes without finishing and removes the file.
    void Abandon();

    // True when an MP4 file takes the stream's packets as they are; false with FFmpeg's
    // reason when its writer refuses the stream. Nothing is written anywhere.
    static bool Accepts(const CMp4Stream& stream, std::string& error);

    // Copies the video stream of the MP4 file from into a new file to, laid out as
    // Finished, packet for packet (nothing is decoded). A fragment cut short at the end of
    // from (a file whose writer was killed) ends the copy. False, with to removed, when
    // from holds no whole frame or to cannot be written.
    static bool CopyFinished(const std::string& from, const std::string& to, std::string& error);

private:
    void Close();

    AVFormatContext* m_pFormat = nullptr;
    AVRational m_timeBase{1, 1};
    std::string m_strPath;
};
