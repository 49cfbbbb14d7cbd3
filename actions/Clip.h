#pragma once

#include "actions/Mp4File.h"
#include "actions/PacketRing.h"

#include <cstdint>
#include <string>
#include <vector>

// One clip being written: a fragmented MP4 under a hidden name of this run beside its final
// name, so a run that is killed leaves what it had recorded (up to its last fragment) for
// the next run to place. Once complete it is copied into its finished form and given its
// final name, never over a file there, so a viewer or an uploader never sees half a clip.
// Packets up to the clip's end are written at once; later ones wait in case motion moves
// the end, and are dropped when it does not.
class CClip {
public:
    // The presentation starts at the first keyframe written (packets copied from a camera).
    static constexpr int64_t OriginAtFirstKey = INT64_MIN;

    // final is the clip's path; ptsOrigin the pts (in the stream's time base) at which its
    // presentation starts, or OriginAtFirstKey.
    bool Open(const std::string& final, const CMp4Stream& stream, int64_t startMs,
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
    // Finishes the file and gives it its final name.
    bool Place(std::string& error);
    // The hidden file is gone: the clip's event was deleted while it was recorded.
    bool Deleted() const;
    void Abandon();

    // Places a clip that an ended run was recording (part, one of its hidden files) under
    // final, in finished form when what it holds can be read, else as it is; never over a
    // file there. False, with the part left where it is, when it cannot be placed.
    static bool PlaceLeftover(const std::string& part, const std::string& final,
                              std::string& error);
    // Places every clip that ended runs left in folder (see PlaceLeftover).
    static void PlaceLeftovers(const std::string& folder);

private:
    bool WritePacket(const AVPacket& packet, std::string& error);

    CMp4File m_file;
    std::string m_strFinal;
    int64_t m_nStartMs = 0;
    int64_t m_nPtsOrigin = 0;
    bool m_bStarted = false; // the first packet written was a keyframe
    std::vector<CTimedPacket> m_waiting;
};
