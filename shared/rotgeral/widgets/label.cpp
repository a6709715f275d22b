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
    if (!autoSize && m_givenSize.isValid() && size() == m_adjustedSize)
        resize(m_givenSize);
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
    if (!m_autoSize)
        return;
    // A size that is not ours was given by the program: the one to go back to.
    if (size() != m_adjustedSize)
        m_givenSize = size();
    m_adjustedSize = sizeHint();
    resize(m_adjustedSize);
}
