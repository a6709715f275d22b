#pragma once

// The moves a user makes on the screen, shared by the list, cancellation, end-to-end, model and
// reliability tests. Each helper waits for what its move brings; on a time-out it records the
// failure and returns (check QTest::currentTestFailed() after it).
#include "screen/cli_zeb08800.h"

#include "redpixels.h"
#include "rotgeral/core/routines.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>

namespace screendriver {

// The object name of the form's active control.
inline QString active(const TfrmCancApurac *form)
{
    TWinControl *control = form ? form->ActiveControl() : nullptr;
    return control ? control->widget()->objectName() : QString();
}

// Until the exit/enter sequence has settled on `control` (Qt's focus and the form's).
inline bool settledOn(const TfrmCancApurac *form, QWidget *control, int timeoutMs = 5000)
{
    return QTest::qWaitFor(
        [form, control] {
            return active(form) == control->objectName() && QApplication::focusWidget()
                && (QApplication::focusWidget() == control
                    || control->isAncestorOf(QApplication::focusWidget()));
        },
        timeoutMs);
}

// Puts the focus on `control` through the event model, after any move already under way.
inline void focus(TfrmCancApurac *form, TWinControl *control)
{
    QCoreApplication::processEvents();
    control->SetFocus();
    QVERIFY2(settledOn(form, control->widget()), qPrintable(active(form)));
}

// Types the acronym and leaves the field with Tab: the company becomes the selected one (its
// name shows) and the period its last closing date; the focus goes on to the calculation number.
inline void selectCompany(TfrmCancApurac *form, const QString &acronym)
{
    focus(form, form->medSgCia);
    QTRY_VERIFY(form->medSgCia->hasFocus());
    QTest::keyClicks(form->medSgCia, acronym);
    QTest::keyClick(form->medSgCia, Qt::Key_Tab);
    QVERIFY2(settledOn(form, form->medNrApuracao), qPrintable(active(form)));
    QTRY_COMPARE(active(form), QStringLiteral("medNrApuracao"));
    QTRY_VERIFY(form->medNrApuracao->hasFocus());
    QTRY_VERIFY(!EmptyString(form->medNmCia->Text()));
}

// A calculation number typed into its field (the field takes the focus first).
inline void typeNumber(TfrmCancApurac *form, const QString &number)
{
    focus(form, form->medNrApuracao);
    form->medNrApuracao->selectAll();
    QTest::keyClick(form->medNrApuracao, Qt::Key_Delete);
    QTest::keyClicks(form->medNrApuracao, number);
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
    QVERIFY2(settledOn(form, form->medNrApuracao), qPrintable(active(form)));
    QTRY_COMPARE(active(form), QStringLiteral("medNrApuracao"));
}

// Waits until no server call is under way and the grid holds the focus with `rows` invoices.
inline void waitForList(TfrmCancApurac *form, int rows)
{
    QTRY_COMPARE(form->cdsNotasApuradas->RecordCount(), qsizetype(rows));
    QTRY_VERIFY(!ShowAviVisible());
    QVERIFY2(settledOn(form, form->dbgNotas), qPrintable(active(form)));
    QTRY_VERIFY(form->dbgNotas->hasFocus());
    QTRY_COMPARE(active(form), QStringLiteral("dbgNotas"));
}

// Until no server call is under way and no message box is up. The exit and enter handlers run
// just after Qt's focus change, so a moment is given for them to start.
inline bool idle(int timeoutMs = 20000)
{
    QTest::qWait(50);
    return QTest::qWaitFor([] { return !ShowAviVisible() && !QApplication::activeModalWidget(); },
                           timeoutMs);
}

} // namespace screendriver
