#pragma once

// Answers the message boxes a test provokes, the way a user would: it waits for each one to
// appear, records what the user saw, and answers it with the next step of its script: a key
// pressed on the box, or any action on it (a click on one of its buttons). When the script runs
// out it presses Enter. Other modal windows (a lookup list) are left to the test.
//
// For each box it records its text, icon, buttons (left to right), default and escape buttons,
// the time since the watch started and, when given the form, where the form's focus stood and
// whether the busy animation was still up.
#include "rotgeral/core/eventmodel.h"
#include "rotgeral/core/rotigeral.h"
#include "rotgeral/core/routines.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <initializer_list>

class MessageWatch : public QObject
{
public:
    struct Seen
    {
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QStringList buttons; // the captions, left to right
        QString defaultButton; // its caption
        QString escapeButton;
        bool busy = false; // the busy animation was shown meanwhile
        QWidget *active = nullptr; // the form's active control while the box was up
        QString activeName; // its object name
        qint64 at = 0; // ms from the watch's start to the box
    };
    // One answer acts on one box.
    using Answer = std::function<void(QMessageBox *)>;

    static Answer click(QMessageBox::StandardButton which)
    {
        return [which](QMessageBox *box) {
            QTest::mouseClick(box->button(which), Qt::LeftButton);
        };
    }
    static Answer key(int key)
    {
        return [key](QMessageBox *box) {
            QWidget *target = box->focusWidget() ? box->focusWidget() : box;
            QTest::keyClick(target, Qt::Key(key));
        };
    }

    // Answers with `keys` in turn.
    explicit MessageWatch(const QList<int> &keys = {}) : MessageWatch(nullptr, keys) {}
    explicit MessageWatch(std::initializer_list<Answer> answers) : m_answers(answers) { begin(); }
    // Also records where the focus of `form` stood.
    explicit MessageWatch(const TfrmRotiGeral *form, const QList<int> &keys = {}) : m_form(form)
    {
        for (int k : keys)
            m_answers.append(key(k));
        begin();
    }

    int count() const { return int(m_seen.size()); }
    const QList<Seen> &seen() const { return m_seen; }
    QStringList texts() const
    {
        QStringList out;
        for (const Seen &s : m_seen)
            out << s.text;
        return out;
    }
    QString last() const { return m_seen.isEmpty() ? QString() : m_seen.last().text; }
    QString all() const { return texts().join(QStringLiteral(" | ")); }
    // One more key at the end of the script.
    void push(int k) { m_answers.append(key(k)); }

    // Runs when a box is seen, before it is answered: what the screen looks like while the
    // message is up can be recorded there.
    std::function<void(QMessageBox *box)> onShown;

private:
    void begin()
    {
        connect(&m_timer, &QTimer::timeout, this, &MessageWatch::poll);
        m_timer.start(20);
        m_clock.start();
    }

    QWidget *formActive() const
    {
        TWinControl *control = m_form ? m_form->ActiveControl() : nullptr;
        return control ? control->widget() : nullptr;
    }

    void poll()
    {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || box == m_last)
            return;
        m_last = box;
        Seen seen;
        seen.text = box->text();
        seen.icon = box->icon();
        QList<QAbstractButton *> buttons = box->buttons();
        std::sort(buttons.begin(), buttons.end(), [](QAbstractButton *a, QAbstractButton *b) {
            return a->mapToGlobal(QPoint()).x() < b->mapToGlobal(QPoint()).x();
        });
        for (QAbstractButton *b : buttons)
            seen.buttons << b->text().remove(QLatin1Char('&'));
        if (box->defaultButton())
            seen.defaultButton = box->defaultButton()->text().remove(QLatin1Char('&'));
        if (box->escapeButton())
            seen.escapeButton = box->escapeButton()->text().remove(QLatin1Char('&'));
        seen.busy = ShowAviVisible();
        seen.active = formActive();
        seen.activeName = seen.active ? seen.active->objectName() : QString();
        seen.at = m_clock.elapsed();
        m_seen.append(seen);
        if (onShown)
            onShown(box);
        const Answer answer = m_answers.isEmpty() ? key(Qt::Key_Return) : m_answers.takeFirst();
        QPointer<QMessageBox> target = box;
        QTimer::singleShot(30, box, [target, answer] {
            if (target)
                answer(target);
        });
    }

    QPointer<const TfrmRotiGeral> m_form;
    QTimer m_timer;
    QElapsedTimer m_clock;
    QList<Answer> m_answers;
    QList<Seen> m_seen;
    QPointer<QMessageBox> m_last;
};
