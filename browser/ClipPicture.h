#pragma once

#include <QImage>
#include <QString>

class IClock;

// The first picture of a video clip, decoded through the same FFmpeg input as network
// cameras (given up after its stall time on clock); a null image when the file cannot be
// read.
QImage FirstClipPicture(const QString& path, const IClock& clock);

// The length of a video clip in milliseconds (its container's duration, else its video
// stream's); -1 when the file cannot be read or tells none.
int64_t ClipLengthMs(const QString& path);
