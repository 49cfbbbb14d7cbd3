#pragma once

#include <cstdint>
#include <vector>

// The converter's reader of a bitmap file held in memory, apart from the program so that a
// fuzz target reads files exactly as jcv does.

// A validated view of a bitmap file's pixels.
struct CBitmapPicture {
    const uint8_t* pRows = nullptr; // first row in memory order
    int width = 0;
    int height = 0; // always positive
    int pitch = 0;
    bool bottomUp = true;
};

// The largest side a JPEG can have (its dimensions are 16-bit).
constexpr int MaxDimension = 65500;

// True when file is an uncompressed 24-bit bitmap whose headers and pixels all lie inside
// it (either row order, sides from 1 to MaxDimension); picture then points into file.
bool ParseBitmap(const std::vector<uint8_t>& file, CBitmapPicture& picture);
