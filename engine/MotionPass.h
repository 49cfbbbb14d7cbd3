#pragma once

#include "camera/CameraSettings.h"
#include "engine/DetectionMask.h"
#include "engine/PixelPass.h"
#include "platform/Bitmap.h"

#include <cstdint>
#include <vector>

// Clusters of changed pixels are gathered on a grid of cells this many pixels wide and
// high; a cell takes part when at least ClusterMinPixels of its pixels changed.
constexpr uint32_t ClusterCellSize = 16;
constexpr uint32_t ClusterMinPixels = 6;

// The motion side of one tick: the pixel pass with the camera's detection mask and image
// segmentation, and the numbers its decision and readout are made of.
class CMotionPass {
public:
    // Runs the pass with its reference update over nBytes of a frame described by info.
    // With segmentation on, a changed pixel counts only when a pixel of its 3 x 3 block
    // changed too; masked pixels neither count nor give the strongest change. pCounted (a
    // counted-pixel map, see CPassMaps) leaves out more pixels for this tick the same way,
    // such as the cells that flap.
    CPassResult Run(const CCameraSettings& settings, const BITMAPINFOHEADER& info, uint8_t* pWork,
                    uint8_t* pReference, uint32_t nBytes, const uint8_t* pCounted = nullptr);

    // The camera's mask for a frame of this format as a counted-pixel map, null when no pixel
    // is masked; valid until the next call or pass.
    const uint8_t* MaskMap(const CCameraSettings& settings, const BITMAPINFOHEADER& info,
                           uint32_t nBytes);

    // Whether the last pass's changed pixels cover more than level percent of the pixels
    // that are counted (the whole frame without a mask), in unsigned 32-bit arithmetic.
    bool AboveLevel(int32_t level) const;
    // The share of the counted pixels that changed in the last pass, in percent.
    double ChangedPercent() const;

    uint32_t Changed() const { return m_nChanged; }
    uint32_t CountedBytes() const { return m_nCountedBytes; }
    // The smallest box holding the pixels that counted as changed in the last pass (after
    // the mask and segmentation), rows from the top of the picture as shown; empty when none
    // and when the pass was not asked for it.
    const CPixelBox& Box() const { return m_box; }

    // What the passes work out beyond their count: the box (on unless turned off; it costs
    // a plain pass a tenth more) and the map of the changed pixels that Clusters reads.
    void SetExtras(bool bBox, bool bChangedMap);
    bool BoxWanted() const { return m_bBox; }
    // The clusters of the last pass's changed pixels (cells of ClusterCellSize that touch,
    // corners too), largest first (by changed pixels), as boxes as shown; each box is the
    // cluster's cells within the frame. Empty without the changed map (SetExtras).
    std::vector<CPixelBox> Clusters() const;

private:
    CDetectionMask m_mask;
    std::vector<uint8_t> m_aChanged;
    std::vector<uint8_t> m_aCounted; // the mask and the tick's own exclusions together
    CPixelBox m_box;
    uint32_t m_nChanged = 0;
    uint32_t m_nBytesPerPixel = 0;
    uint32_t m_nCountedBytes = 0;
    bool m_bBox = true;
    bool m_bChangedMap = false;
    bool m_bMapValid = false; // m_aChanged holds the last pass's changed pixels
    BITMAPINFOHEADER m_mapInfo{};
    uint32_t m_nMapPixels = 0;
};

// Changed pixels of a changed map (see CPassMaps) that have a changed neighbour among the
// eight around them; rows of width pixels, pixels in all. pBox, when given, receives the box
// of those pixels in stored rows.
uint32_t CountWithChangedNeighbour(const uint8_t* pChanged, uint32_t width, uint32_t pixels,
                                   CPixelBox* pBox = nullptr);

// A box of stored rows as shown: a bottom-up frame (positive height) turns it upside down.
CPixelBox ShownBox(const CPixelBox& stored, const BITMAPINFOHEADER& info);
