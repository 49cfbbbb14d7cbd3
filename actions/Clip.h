#pragma once

#include "actions/Mp4File.h"
#include "actions/PacketRing.h"

#include <cstdint>
#include <string>
#include <vector>

// One clip being written: an MP4 under a hidden temporary name beside its final name,
// renamed into place only when complete, so a viewer or an uploader never sees half a clip.
// Packets up to the clip's end are written at once; later ones wait in case motion moves
// the end, and are dropped when it does not.
class CClip {
public:
    // final is the clip's path; ptsOrigin the encoder pts at which its presentation starts.
    bool Open(const std::string& final, const AVCodecContext& encoder, int64_t startMs,
              int64_t ptsOrigin, std::string& error);
    bool IsOpen() const { return m_file.IsOpen(); }
    // Some frame has been written (a clip begins with a keyframe).
    bool HasFrames() const { return m_bStarted; }
    int64_t StartMs() const { return m_nStartMs; }
    const std::string& FinalPath() const { return m_strFinal; }

    // A packet of the camera's stream; it is written when at or before endMs.
    bool Add(const CTimedPacket& packet, int64_t endMs, std::string& error);
    // The end moved later: waiting packets up to it are written.
    bool Extend(int64_t endMs, std::string& error);
    // Finishes the file and renames it to its final name.
    bool Place(std::string& error);
    // The hidden file is gone: the clip's event was deleted while it was recorded.
    bool Deleted() const;
    void Abandon();

    // Removes the hidden files of clips that a killed run of this camera left in folder:
    // ".<prefix><number>-<source>.mp4.part", all but the one named like keep.
    static void RemoveLeftovers(const std::string& folder, const std::string& prefix,
                                int32_t source, const std::string& keep);

private:
    bool WritePacket(const AVPacket& packet, std::string& error);

    CMp4File m_file;
    std::string m_strFinal;
    int64_t m_nStartMs = 0;
    int64_t m_nPtsOrigin = 0;
    bool m_bStarted = false; // the first packet written was a keyframe
    std::vector<CTimedPacket> m_waiting;
};
