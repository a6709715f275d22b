/*
 * Maps the panel's bevel onto a QFrame style and draws the caption over the frame that QFrame
 * paints.
 */
#include "panel.h"

#include <QPainter>

TPanel::TPanel(QWidget *parent) : QFrame(parent)
{
    // The member already starts as bvRaised, but the frame style is set only by this call.
    setBevelOuter(bvRaised);
}

void TPanel::setCaption(const QString &caption)
{
    m_caption = caption;
    update();
}

void TPanel::setBevelOuter(TPanelBevel bevel)
{
    m_bevelOuter = bevel;
    switch (bevel) {
    case bvNone:
    case bvSpace:
        setFrameStyle(QFrame::NoFrame);
        break;
    case bvLowered:
        setFrameStyle(QFrame::Panel | QFrame::Sunken);
        break;
    case bvRaised:
        setFrameStyle(QFrame::Panel | QFrame::Raised);
        break;
    }
    setLineWidth(1);
}

void TPanel::paintEvent(QPaintEvent *event)
{
    QFrame::paintEvent(event);
    if (m_caption.isEmpty())
        return;
    QPainter p(this);
    p.setPen(palette().color(QPalette::WindowText));
    // An ampersand in the caption underlines the next letter.
    p.drawText(contentsRect(), Qt::AlignCenter | Qt::TextShowMnemonic, m_caption);
}
