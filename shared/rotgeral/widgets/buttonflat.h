#pragma once

#include "rotgeral/core/eventmodel.h"

#include <QPixmap>
#include <QToolButton>

// A flat button that never takes the input focus: clicking it leaves the form's active control
// as it was, so its handler runs while that control still holds the focus.
class TButtonFlat : public QToolButton
{
    Q_OBJECT
    Q_PROPERTY(QString Caption READ Caption WRITE setCaption)
    Q_PROPERTY(QPixmap Glyph READ Glyph WRITE setGlyph)
    Q_PROPERTY(TButtonLayout Layout READ Layout WRITE setLayout)

public:
    enum TButtonLayout { blGlyphLeft, blGlyphTop };
    Q_ENUM(TButtonLayout)

    explicit TButtonFlat(QWidget *parent = nullptr);

    QString Caption() const { return text(); }
    void setCaption(const QString &caption) { setText(caption); }

    QPixmap Glyph() const { return m_glyph; }
    void setGlyph(const QPixmap &glyph);

    TButtonLayout Layout() const { return m_layout; }
    void setLayout(TButtonLayout layout);
    using QWidget::setLayout;

    // Runs OnClick as a click would, whether or not the button is enabled: the handler is the
    // one that tests the enabled state. A mouse click on a disabled button does nothing.
    void Click();

    TNotifyEvent OnClick;

private:
    void updateStyle();

    QPixmap m_glyph;
    TButtonLayout m_layout = blGlyphLeft;
};
