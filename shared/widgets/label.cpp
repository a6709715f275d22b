/*
 * Keeps an auto-sized label as large as its content: a new text, a font change or switching
 * auto-size on resizes it to its hint.
 */
#include "label.h"

#include <QEvent>

TLabel::TLabel(QWidget *parent) : QLabel(parent) {}

void TLabel::setText(const QString &text)
{
    QLabel::setText(text);
    adjustBounds();
}

void TLabel::setAutoSize(bool autoSize)
{
    m_autoSize = autoSize;
    adjustBounds();
}

void TLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        adjustBounds();
}

void TLabel::adjustBounds()
{
    if (m_autoSize)
        resize(sizeHint());
}
