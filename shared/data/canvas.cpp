/*
 * Paints text and filled rectangles through a QPainter it does not own, using the canvas's own
 * font and colours. Colours are integers with red in the lowest byte.
 */
#include "canvas.h"

#include <QFontMetrics>
#include <QPainter>

QColor colorFromTColor(TColor color)
{
    // 0xFF8000 gives red 0, green 128 and blue 255; bits above the 24th are ignored.
    return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
}

TColor tcolorFromColor(const QColor &color)
{
    const QColor rgb = color.toRgb();
    return TColor(rgb.red() | (rgb.green() << 8) | (rgb.blue() << 16));
}

TCanvas::TCanvas(QPainter *painter) : m_painter(painter)
{
    Font.font = painter->font();
    Font.Color = tcolorFromColor(painter->pen().color());
}

void TCanvas::FillRect(const QRect &rect)
{
    m_painter->fillRect(rect, colorFromTColor(Brush.Color));
}

void TCanvas::TextRect(const QRect &rect, int x, int y, const QString &text)
{
    // Keeps the clip, font and pen set here from reaching later drawing.
    m_painter->save();
    m_painter->fillRect(rect, colorFromTColor(Brush.Color));
    m_painter->setClipRect(rect, Qt::IntersectClip);
    m_painter->setFont(Font.font);
    m_painter->setPen(colorFromTColor(Font.Color));
    const QFontMetrics metrics(Font.font, m_painter->device());
    // drawText() takes the baseline, while y is the text's top: with y 2 and an ascent of 11, it
    // draws at 13.
    m_painter->drawText(QPoint(x, y + metrics.ascent()), text);
    m_painter->restore();
}

int TCanvas::TextWidth(const QString &text) const
{
    return QFontMetrics(Font.font).horizontalAdvance(text);
}

int TCanvas::TextHeight(const QString &text) const
{
    return QFontMetrics(Font.font).boundingRect(text).height();
}
