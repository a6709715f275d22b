#pragma once

// The moves a user makes on the screen to reach the invoice list, shared by the list, the
// cancellation and the end-to-end tests. Each helper waits for what the move brings; on a
// time-out it records the failure and returns (check QTest::currentTestFailed() after it).
#include "screen/cli_zeb08800.h"

#include "core/routines.h"
#include "redpixels.h"

#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>

namespace screendriver {

// The object name of the form's active control.
inline QString active(const TfrmCancApurac *form)
{
    TWinControl *control = form->ActiveControl();
    return control ? control->widget()->objectName() : QString();
}

// Types the acronym and leaves the field with Tab: the company becomes the selected one and
// the period its last closing date; the focus goes on to the calculation number.
inline void selectCompany(TfrmCancApurac *form, const QString &acronym)
{
    form->medSgCia->SetFocus();
    QTRY_VERIFY(form->medSgCia->hasFocus());
    QTest::keyClicks(form->medSgCia, acronym);
    QTest::keyClick(form->medSgCia, Qt::Key_Tab);
    QTRY_COMPARE(active(form), QStringLiteral("medNrApuracao"));
    QTRY_VERIFY(form->medNrApuracao->hasFocus());
}

// A click on the grid below its rows (it enters the grid without choosing a row).
inline void clickGrid(TfrmCancApurac *form)
{
    QWidget *viewport = form->dbgNotas->viewport();
    QTest::mouseClick(viewport, Qt::LeftButton, {},
                      QPoint(viewport->width() - 4, viewport->height() - 4));
}

inline void clickConfirm(TfrmCancApurac *form)
{
    QTest::mouseClick(form->sbtConfirma, Qt::LeftButton);
}

// Leaves the grid for the calculation-number field with a click.
inline void leaveGrid(TfrmCancApurac *form)
{
    QTest::mouseClick(form->medNrApuracao, Qt::LeftButton);
    QTRY_COMPARE(active(form), QStringLiteral("medNrApuracao"));
}

// Waits until no server call is under way and the grid holds the focus with `rows` invoices.
inline void waitForList(TfrmCancApurac *form, int rows)
{
    QTRY_COMPARE(form->cdsNotasApuradas->RecordCount(), qsizetype(rows));
    QTRY_VERIFY(!ShowAviVisible());
    QTRY_VERIFY(form->dbgNotas->hasFocus());
    QTRY_COMPARE(active(form), QStringLiteral("dbgNotas"));
}

// Answers the next message boxes as a user does with the mouse or the keyboard, and records
// what each one showed (its text, icon, buttons and default button).
class BoxAnswerer : public QObject
{
public:
    struct Seen
    {
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QStringList buttons;   // the captions, left to right
        QString defaultButton; // its caption
        QString escapeButton;
    };
    // Each answer acts on one box: clicks a standard button or presses a key on it.
    using Answer = std::function<void(QMessageBox *)>;

    static Answer click(QMessageBox::StandardButton which)
    {
        return [which](QMessageBox *box) {
            QTest::mouseClick(box->button(which), Qt::LeftButton);
        };
    }
    static Answer key(Qt::Key key)
    {
        return [key](QMessageBox *box) {
            QWidget *target = box->focusWidget() ? box->focusWidget() : box;
            QTest::keyClick(target, key);
        };
    }

    explicit BoxAnswerer(QList<Answer> answers = {}) : m_answers(std::move(answers))
    {
        connect(&m_timer, &QTimer::timeout, this, &BoxAnswerer::poll);
        m_timer.start(20);
    }

    const QList<Seen> &seen() const { return m_seen; }
    QStringList texts() const
    {
        QStringList out;
        for (const Seen &s : m_seen)
            out << s.text;
        return out;
    }
    int count() const { return int(m_seen.size()); }

private:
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
        m_seen.append(seen);
        const Answer answer = m_answers.isEmpty() ? key(Qt::Key_Return) : m_answers.takeFirst();
        QPointer<QMessageBox> target = box;
        QTimer::singleShot(30, box, [target, answer] {
            if (target)
                answer(target);
        });
    }

    QTimer m_timer;
    QList<Answer> m_answers;
    QList<Seen> m_seen;
    QPointer<QMessageBox> m_last;
};

} // namespace screendriver
