#pragma once

#include <QImage>
#include <QString>

// The first picture of a video clip, decoded through the same FFmpeg input as network
// cameras; a null image when the file cannot be read.
QImage FirstClipPicture(const QString& path);
