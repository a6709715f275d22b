#pragma once

#include <QLabel>

// The platform's label. With AutoSize (the default) it sizes itself to its caption and font,
// keeping its top-left corner; a fixed-size label keeps the size it was given. Turning AutoSize
// off after a caption already resized the label (a form resource sets the caption first)
// gives the label back the size it was given before.
class TLabel : public QLabel
{
    Q_OBJECT
    Q_PROPERTY(bool AutoSize READ AutoSize WRITE setAutoSize)
    Q_PROPERTY(QString Caption READ Caption WRITE setCaption)

public:
    explicit TLabel(QWidget *parent = nullptr);

    QString Caption() const { return text(); }
    void setCaption(const QString &caption) { setText(caption); }
    // Hides QLabel::setText so that a caption set either way resizes the label.
    void setText(const QString &text);

    bool AutoSize() const { return m_autoSize; }
    void setAutoSize(bool autoSize);

protected:
    void changeEvent(QEvent *event) override;

private:
    void adjustBounds();

    bool m_autoSize = true;
    QSize m_givenSize; // the size before the first automatic resize
    QSize m_adjustedSize; // the size the last automatic resize produced
};
