#pragma once

#include <QIcon>

// Size of one tool bar button image.
constexpr int ToolBarImageWidth = 34;
constexpr int ToolBarImageHeight = 37;

enum class ToolBarImage {
    New,
    Open,
    Save,
    VideoSource,
    VideoFilter,
    Trigger,
    Schedule,
    StoreImages,
    Internet,
    Process,
    Help,
};

// The tool bar's button images, drawn with simple shapes.
QIcon ToolBarIcon(ToolBarImage image);
// The sizes of the application's icon, as the desktop's icon theme holds them.
constexpr int ApplicationIconSizes[] = {48, 128, 256};
// The application's window icon: the icon of its desktop menu entry.
QIcon ApplicationIcon();
