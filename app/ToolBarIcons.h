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
// The application's window icon: a camera lens.
QIcon ApplicationIcon();
