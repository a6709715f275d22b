#pragma once

#include "rotgeral/widgets/graphics.h" // TColor: 0x00BBGGRR, so 255 is pure red; system colours too

#include <QColor>
#include <QFont>
#include <QRect>
#include <QString>

class QPainter;

struct TFont
{
    TColor Color = 0;
    QFont font; // face, size and style
};

struct TBrush
{
    TColor Color = 0xFFFFFF;
};

// A drawing surface over a painter, with the platform's pen-less text drawing: the text is
// placed by its top-left corner and clipped to a rectangle.
class TCanvas
{
public:
    explicit TCanvas(QPainter *painter);

    TFont Font;
    TBrush Brush;

    // Fills the rectangle with the brush colour.
    void FillRect(const QRect &rect);
    // Fills the rectangle with the brush colour and draws the text in the font colour with its
    // top-left corner at (x, y), clipped to the rectangle.
    void TextRect(const QRect &rect, int x, int y, const QString &text);
    int TextWidth(const QString &text) const;
    int TextHeight(const QString &text) const;

    QPainter *painter() const { return m_painter; }

private:
    QPainter *m_painter;
};
