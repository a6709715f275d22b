#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

class HostWindow;
class QWidget;

// Walks the road of one cancellation on the demonstration database, the way a user does it
// (real key presses and mouse clicks on the open screen), and saves a picture of each step in
// a folder: road-1-list.png (a calculation with blocked invoices, red in the list),
// road-2-question.png (the confirmation question for another calculation) and
// road-3-emptied.png (its list emptied by the cancellation). It cancels calculation
// 0000000001 of TELSP at branch 0001: run it on a throwaway copy of the demo database.
// Ends the application with 0 when every step was seen, or 1 with the reason on stderr (and
// road-failed.png, the window as it stood, in the folder).
class DemoRoad : public QObject
{
    Q_OBJECT
public:
    DemoRoad(HostWindow *window, const QString &folder, QObject *parent = nullptr);

    void start();

private:
    enum class Step {
        WaitScreen,
        Company,
        BlockedList,
        OtherNumber,
        FreeList,
        Question,
        Emptied,
        Done,
    };

    void tick();
    void advance(Step next, int timeoutMs = 30000);
    void fail(const QString &why);
    bool save(const QString &name, QWidget *dialog = nullptr);
    QWidget *control(const char *name) const;
    int listRows() const;
    bool confirmEnabled() const;
    bool dismissUnexpectedMessage();

    HostWindow *m_window;
    QString m_folder;
    QTimer m_timer;
    QElapsedTimer m_clock;
    Step m_step = Step::WaitScreen;
    int m_timeoutMs = 30000;
    int m_settle = 0; // ticks to wait before a picture, so the window has painted
    bool m_acted = false;
};
