#pragma once

#include <QFrame>
#include <QString>

// The platform's panel: a container with an outer bevel and an optional caption drawn in its
// middle.
class TPanel : public QFrame
{
    Q_OBJECT
    Q_PROPERTY(QString Caption READ Caption WRITE setCaption)
    Q_PROPERTY(TPanelBevel BevelOuter READ BevelOuter WRITE setBevelOuter)

public:
    enum TPanelBevel { bvNone, bvLowered, bvRaised, bvSpace };
    Q_ENUM(TPanelBevel)

    explicit TPanel(QWidget *parent = nullptr);

    QString Caption() const { return m_caption; }
    void setCaption(const QString &caption);

    TPanelBevel BevelOuter() const { return m_bevelOuter; }
    void setBevelOuter(TPanelBevel bevel);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_caption;
    TPanelBevel m_bevelOuter = bvRaised;
};
