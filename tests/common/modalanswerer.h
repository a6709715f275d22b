#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QTest>
#include <QTimer>

#include <functional>

// Answers the message boxes a test provokes, the way a user would: it waits for each one to
// appear, records its text, and presses the next key of its script on it (Enter when the
// script runs out). Other modal windows (a lookup list) are left to the test.
class ModalAnswerer : public QObject
{
public:
    explicit ModalAnswerer(QList<int> keys = {}) : m_keys(std::move(keys))
    {
        connect(&m_timer, &QTimer::timeout, this, &ModalAnswerer::poll);
        m_timer.start(20);
    }

    const QStringList &texts() const { return m_texts; }
    int count() const { return int(m_texts.size()); }
    void push(int key) { m_keys.append(key); }

    // Runs when a box is seen, before it is answered: what the screen looks like while the
    // message is up (its focus, the busy animation) can be recorded there.
    std::function<void(QMessageBox *box)> onShown;

private:
    void poll()
    {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || modal == m_last)
            return;
        auto *box = qobject_cast<QMessageBox *>(modal);
        if (!box || !box->isVisible())
            return;
        m_last = modal;
        m_texts.append(box->text());
        if (onShown)
            onShown(box);
        const int key = m_keys.isEmpty() ? Qt::Key_Return : m_keys.takeFirst();
        QPointer<QWidget> target = modal;
        QTimer::singleShot(30, modal, [target, key] {
            if (!target)
                return;
            QWidget *w = target->focusWidget() ? target->focusWidget() : target.data();
            QTest::keyClick(w, Qt::Key(key));
        });
    }

    QTimer m_timer;
    QList<int> m_keys;
    QStringList m_texts;
    QPointer<QWidget> m_last;
};
