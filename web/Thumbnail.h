#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A small JPEG of an event's picture, for lists on a phone: the stored JPEG or bitmap
// (BMP/DIB as the store writes them) scaled down to at most maxWidth pixels across. False
// for a file that is not such a picture.
bool MakeThumbnail(const std::string& path, bool jpeg, int maxWidth, std::vector<uint8_t>& out);
