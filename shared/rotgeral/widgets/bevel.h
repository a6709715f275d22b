/*
 * Keeps a shape and a style, both exposed as Qt properties, that together decide what is painted;
 * a new instance is a lowered box.
 */
#pragma once

#include <QFrame>

// The platform's bevel: a drawn 3-D box, frame or single line, with no behaviour.
class TBevel : public QFrame
{
    Q_OBJECT
    Q_PROPERTY(TBevelShape Shape READ Shape WRITE setShape)
    Q_PROPERTY(TBevelStyle Style READ Style WRITE setStyle)

public:
    enum TBevelShape { bsBox, bsFrame, bsTopLine, bsBottomLine, bsLeftLine, bsRightLine, bsSpacer };
    Q_ENUM(TBevelShape)
    enum TBevelStyle { bsLowered, bsRaised };
    Q_ENUM(TBevelStyle)

    explicit TBevel(QWidget *parent = nullptr);

    TBevelShape Shape() const { return m_shape; }
    void setShape(TBevelShape shape);
    TBevelStyle Style() const { return m_style; }
    // This name hides QWidget's setStyle(QStyle *), so the using declaration is needed to keep
    // both overloads callable.
    void setStyle(TBevelStyle style);
    using QWidget::setStyle;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    TBevelShape m_shape = bsBox;
    TBevelStyle m_style = bsLowered;
};
