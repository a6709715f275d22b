#pragma once

// Finding text drawn in pure red (255, 0, 0) in a picture: the core of each glyph is that
// colour, its smoothed edges are blends with the background.
#include <QImage>

namespace screendriver {

inline bool pureRed(QRgb pixel)
{
    return qRed(pixel) >= 248 && qGreen(pixel) <= 8 && qBlue(pixel) <= 8;
}

inline int redPixels(const QImage &image, const QRect &area)
{
    int red = 0;
    const QRect inside = area & image.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x)
            red += pureRed(image.pixel(x, y)) ? 1 : 0;
    }
    return red;
}

} // namespace screendriver
