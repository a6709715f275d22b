/*
 * Hands out one application object and one screen object, each built on first use, and forwards
 * help requests to the host's handler when one is set.
 */
#include "application.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>

TApplication *TApplication::instance()
{
    static TApplication *app = new TApplication;
    return app;
}

void TApplication::HelpContext(const QString &helpFile, int context)
{
    if (helpHandler)
        helpHandler(helpFile, context);
}

TApplication *Application()
{
    return TApplication::instance();
}

void TScreen::setCursor(int cursor)
{
    if (cursor == m_cursor)
        return;
    // Takes off the previous override first, so at most one entry from here sits on Qt's cursor
    // stack.
    if (m_cursor != crDefault)
        QGuiApplication::restoreOverrideCursor();
    m_cursor = cursor;
    if (cursor == crHourGlass)
        QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    else if (cursor != crDefault)
        QGuiApplication::setOverrideCursor(QCursor(Qt::ArrowCursor));
}

TScreen *Screen()
{
    static TScreen screen;
    return &screen;
}
