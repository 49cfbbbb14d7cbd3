#include "app/ToolBarIcons.h"

#include "app/Installer.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

void DrawPage(QPainter& p) {
    p.setBrush(Qt::white);
    p.drawPolygon(QPolygon({{8, 4}, {21, 4}, {27, 10}, {27, 32}, {8, 32}}));
    p.drawPolyline(QPolygon({{21, 4}, {21, 10}, {27, 10}}));
}

void DrawCamera(QPainter& p, const QColor& body) {
    p.setBrush(body);
    p.drawRoundedRect(QRect(4, 12, 26, 17), 3, 3);
    p.drawRect(QRect(10, 8, 8, 4));
    p.setBrush(QColor(40, 40, 90));
    p.drawEllipse(QPoint(17, 20), 6, 6);
    p.setBrush(QColor(150, 190, 255));
    p.drawEllipse(QPoint(17, 20), 2, 2);
}

void DrawImage(QPainter& p, ToolBarImage image) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 1));
    switch (image) {
    case ToolBarImage::New:
        DrawPage(p);
        p.setPen(QPen(QColor(230, 170, 0), 2));
        p.drawLine(22, 24, 30, 32);
        p.drawLine(30, 24, 22, 32);
        break;
    case ToolBarImage::Open:
        p.setBrush(QColor(240, 200, 80));
        p.drawRect(QRect(4, 12, 24, 18));
        p.setBrush(QColor(255, 225, 120));
        p.drawPolygon(QPolygon({{4, 30}, {10, 18}, {32, 18}, {28, 30}}));
        break;
    case ToolBarImage::Save:
        p.setBrush(QColor(60, 80, 160));
        p.drawRect(QRect(5, 6, 24, 25));
        p.setBrush(Qt::white);
        p.drawRect(QRect(9, 6, 16, 9));
        p.setBrush(QColor(200, 200, 200));
        p.drawRect(QRect(10, 21, 14, 10));
        break;
    case ToolBarImage::VideoSource:
        DrawCamera(p, QColor(170, 170, 170));
        break;
    case ToolBarImage::VideoFilter:
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 0, 0, 170));
        p.drawEllipse(QPoint(13, 14), 8, 8);
        p.setBrush(QColor(0, 200, 0, 170));
        p.drawEllipse(QPoint(21, 14), 8, 8);
        p.setBrush(QColor(0, 0, 255, 170));
        p.drawEllipse(QPoint(17, 22), 8, 8);
        break;
    case ToolBarImage::Trigger:
        p.setBrush(QColor(255, 220, 0));
        p.drawPolygon(QPolygon({{20, 3}, {8, 20}, {16, 20}, {12, 34}, {27, 15}, {18, 15}}));
        break;
    case ToolBarImage::Schedule:
        p.setBrush(Qt::white);
        p.drawEllipse(QPoint(17, 18), 13, 13);
        p.setPen(QPen(Qt::black, 2));
        p.drawLine(17, 18, 17, 9);
        p.drawLine(17, 18, 24, 21);
        break;
    case ToolBarImage::StoreImages:
        p.setBrush(QColor(240, 200, 80));
        p.drawRect(QRect(3, 10, 28, 21));
        p.setBrush(QColor(120, 180, 230));
        p.drawRect(QRect(9, 14, 16, 12));
        p.setBrush(QColor(40, 140, 40));
        p.drawPolygon(QPolygon({{9, 26}, {15, 18}, {20, 23}, {25, 19}, {25, 26}}));
        break;
    case ToolBarImage::Internet:
        p.setBrush(QColor(120, 180, 240));
        p.drawEllipse(QPoint(17, 18), 13, 13);
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPoint(17, 18), 6, 13);
        p.drawLine(4, 18, 30, 18);
        p.drawLine(17, 5, 17, 31);
        break;
    case ToolBarImage::Process:
        p.setBrush(QColor(30, 30, 30));
        p.drawRect(QRect(3, 7, 28, 22));
        p.setPen(QPen(QColor(0, 255, 0), 2));
        p.drawPolyline(QPolygon({{7, 12}, {12, 17}, {7, 22}}));
        p.drawLine(14, 23, 24, 23);
        break;
    case ToolBarImage::Help: {
        p.setBrush(QColor(255, 255, 200));
        p.drawEllipse(QPoint(17, 18), 13, 13);
        QFont font;
        font.setPixelSize(20);
        font.setBold(true);
        p.setFont(font);
        p.setPen(QColor(0, 0, 160));
        p.drawText(QRect(4, 5, 26, 26), Qt::AlignCenter, QStringLiteral("?"));
        break;
    }
    }
}

} // namespace

QIcon ToolBarIcon(ToolBarImage image) {
    QPixmap pixmap(ToolBarImageWidth, ToolBarImageHeight);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    DrawImage(painter, image);
    painter.end();
    return QIcon(pixmap);
}

QIcon ApplicationIcon() {
    // The icon the desktop shows for Ombrelix's menu entry, in the sizes it is installed in.
    InitInstallResources();
    QIcon icon;
    for (const int size : ApplicationIconSizes) {
        icon.addFile(QStringLiteral(":/res/app-%1.png").arg(size), QSize(size, size));
    }
    return icon;
}
