/*
 * Fills rectangles and draws clipped text through a painter it borrows and never deletes, reading
 * the public Font and Brush at each call, so a change to either takes effect from the next one.
 */
#include "canvas.h"

#include <QFontMetrics>
#include <QPainter>

TCanvas::TCanvas(QPainter *painter) : m_painter(painter)
{
    Font.font = painter->font();
    Font.Color = fromQColor(painter->pen().color());
}

void TCanvas::FillRect(const QRect &rect)
{
    m_painter->fillRect(rect, toQColor(Brush.Color));
}

void TCanvas::TextRect(const QRect &rect, int x, int y, const QString &text)
{
    m_painter->save();
    m_painter->fillRect(rect, toQColor(Brush.Color));
    m_painter->setClipRect(rect, Qt::IntersectClip);
    m_painter->setFont(Font.font);
    m_painter->setPen(toQColor(Font.Color));
    // drawText places the baseline, so the ascent is added: y 10 with an ascent of 12 draws at 22.
    const QFontMetrics metrics(Font.font, m_painter->device());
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
