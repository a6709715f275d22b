#pragma once

#include "rotgeral/core/routines.h"

#include <QString>
#include <QTimer>
#include <QWidget>

// The busy animation's window: small, frameless, never active, centred over the main form,
// a spinner painted in code beside a text that says what is going on. ActiveShowAvi and
// DeactiveShowAvi (core/routines.h) show and hide the one instance; its object name is
// "busyAnimation".
class BusyAnimation : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(int frame READ frame)
    Q_PROPERTY(QString text READ text)
    Q_PROPERTY(int kind READ kind)

public:
    explicit BusyAnimation(QWidget *anchor);

    // The text shown for a kind: 0 connecting, 1 processing, 6 loading, "Aguarde..." otherwise.
    static QString textFor(TShowAvi kind);

    void setKind(TShowAvi kind);
    // Replaces the kind's text (how far the work has got); the window widens to fit it.
    void setText(const QString &text);
    TShowAvi kind() const { return m_kind; }
    QString text() const { return m_text; }
    // Advances with each step of the animation.
    int frame() const { return m_frame; }
    int paintCount() const { return m_paints; }

    // Centres the window over its anchor (or the screen) and starts animating.
    void start();
    void stop();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QTimer m_timer;
    TShowAvi m_kind = 0;
    QString m_text;
    int m_frame = 0;
    int m_paints = 0;
};
