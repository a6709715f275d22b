#include "demoroad.h"

#include "hostwindow.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QTest>

#include <cstdio>

namespace {

constexpr int kTickMs = 50;
constexpr int kSettleTicks = 6; // a picture waits this many ticks after its step is reached

const char kBranch[] = "0001";
const char kCompany[] = "TELSP";
const char kBlockedCalculation[] = "0000000002"; // has invoices issued or transmitted
const char kFreeCalculation[] = "0000000001"; // cancellable

QString textOf(const QWidget *widget)
{
    const auto *edit = qobject_cast<const QLineEdit *>(widget);
    return edit ? edit->text() : QString();
}

// Types into the widget that has the focus, as the keyboard does.
void type(const QString &text)
{
    for (const QChar c : text)
        QTest::keyClick(QApplication::focusWidget(), c.toLatin1());
}

void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QTest::keyClick(QApplication::focusWidget(), key, modifiers);
}

// Replaces the focused field's text and leaves it: select all, type, Tab.
void retype(const QString &text)
{
    press(Qt::Key_A, Qt::ControlModifier);
    type(text);
    press(Qt::Key_Tab);
}

} // namespace

DemoRoad::DemoRoad(HostWindow *window, const QString &folder, QObject *parent)
    : QObject(parent), m_window(window), m_folder(folder)
{
    m_timer.setInterval(kTickMs);
    connect(&m_timer, &QTimer::timeout, this, &DemoRoad::tick);
}

void DemoRoad::start()
{
    if (!QDir().mkpath(m_folder)) {
        fail(QStringLiteral("não foi possível criar a pasta %1").arg(m_folder));
        return;
    }
    advance(Step::WaitScreen);
    m_timer.start();
}

void DemoRoad::advance(Step next, int timeoutMs)
{
    m_step = next;
    m_timeoutMs = timeoutMs;
    m_settle = 0;
    m_acted = false;
    m_clock.restart();
}

void DemoRoad::fail(const QString &why)
{
    m_timer.stop();
    m_step = Step::Done;
    // What the window showed when the road stopped, for whoever looks into it.
    const QString picture = QDir(m_folder).filePath(QStringLiteral("road-failed.png"));
    m_window->grab().save(picture, "PNG");
    std::fprintf(stderr, "roteiro interrompido: %s (imagem em %s)\n", qPrintable(why),
                 qPrintable(picture));
    QCoreApplication::exit(1);
}

QWidget *DemoRoad::control(const char *name) const
{
    return m_window->findChild<QWidget *>(QLatin1String(name));
}

int DemoRoad::listRows() const
{
    const auto *grid = qobject_cast<const QAbstractItemView *>(control("dbgNotas"));
    return grid && grid->model() ? grid->model()->rowCount() : -1;
}

bool DemoRoad::confirmEnabled() const
{
    const QWidget *button = control("sbtConfirma");
    return button && button->isEnabled();
}

// A message where none belongs on the road: the demo data is not what the road expects.
bool DemoRoad::dismissUnexpectedMessage()
{
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    if (!box || !box->isVisible())
        return false;
    const QString text = box->text();
    box->close();
    fail(QStringLiteral("a tela mostrou \"%1\"").arg(text));
    return true;
}

bool DemoRoad::save(const QString &name, QWidget *dialog)
{
    QPixmap shot = m_window->grab();
    if (dialog) {
        // A dialog is a window of its own: put it where the user sees it, over the main window.
        const QPoint at = dialog->mapToGlobal(QPoint()) - m_window->mapToGlobal(QPoint());
        QPainter painter(&shot);
        painter.drawPixmap(at, dialog->grab());
        painter.setPen(dialog->palette().color(QPalette::Shadow));
        painter.drawRect(QRect(at, dialog->size()).adjusted(-1, -1, 0, 0));
    }
    const QString path = QDir(m_folder).filePath(name);
    if (!shot.save(path, "PNG")) {
        fail(QStringLiteral("falha ao gravar %1").arg(path));
        return false;
    }
    std::fprintf(stdout, "imagem gravada em %s\n", qPrintable(QDir(path).absolutePath()));
    return true;
}

void DemoRoad::tick()
{
    if (m_step == Step::Done)
        return;
    if (m_clock.elapsed() > m_timeoutMs) {
        const QWidget *focus = QApplication::focusWidget();
        fail(QStringLiteral("passo %1 não concluído em %2 s (foco em \"%3\", filial \"%4\")")
                 .arg(int(m_step))
                 .arg(m_timeoutMs / 1000)
                 .arg(focus ? focus->objectName() : QString(), textOf(control("medCdFilial"))));
        return;
    }
    if (m_step != Step::Question && dismissUnexpectedMessage())
        return;
    QWidget *focus = QApplication::focusWidget();

    switch (m_step) {
    case Step::WaitScreen: {
        // A click first; the typing waits for the next tick, as a user's keys come after the
        // screen has reacted to the click.
        QWidget *branch = control("medCdFilial");
        if (!branch || !branch->isVisible() || !control("dbgNotas"))
            return;
        // A loaded window manager now and then leaves no window active once the host shows:
        // the user would click it first, so the road asks for the activation.
        if (!m_window->isActiveWindow()) {
            m_window->activateWindow();
            return;
        }
        if (!m_acted) {
            QTest::mouseClick(branch, Qt::LeftButton);
            m_acted = true;
            return;
        }
        if (focus != branch)
            return;
        retype(QString::fromLatin1(kBranch));
        advance(Step::Company);
        return;
    }
    case Step::Company:
        if (focus != control("medSgCia") || textOf(control("edtNmFilial")).isEmpty())
            return;
        type(QString::fromLatin1(kCompany));
        press(Qt::Key_Tab);
        advance(Step::BlockedList);
        return;
    case Step::BlockedList:
        if (!m_acted) {
            if (focus != control("medNrApuracao") || textOf(control("medNmCia")).isEmpty())
                return;
            type(QString::fromLatin1(kBlockedCalculation));
            press(Qt::Key_Tab);
            m_acted = true;
            return;
        }
        if (focus != control("dbgNotas") || listRows() <= 0 || !confirmEnabled())
            return;
        if (++m_settle < kSettleTicks)
            return;
        if (!save(QStringLiteral("road-1-list.png")))
            return;
        advance(Step::OtherNumber);
        return;
    case Step::OtherNumber:
        if (!m_acted) {
            QTest::mouseClick(control("medNrApuracao"), Qt::LeftButton);
            m_acted = true;
            return;
        }
        // Leaving the grid has disabled the confirm button.
        if (focus != control("medNrApuracao") || confirmEnabled())
            return;
        retype(QString::fromLatin1(kFreeCalculation));
        advance(Step::FreeList);
        return;
    case Step::FreeList:
        if (focus != control("dbgNotas") || listRows() <= 0 || !confirmEnabled()
            || textOf(control("medNrApuracao")) != QLatin1String(kFreeCalculation))
            return;
        advance(Step::Question);
        // The click opens the question in a loop of its own: not from inside this tick.
        QTimer::singleShot(0, this, [this] {
            if (QWidget *button = control("sbtConfirma"))
                QTest::mouseClick(button, Qt::LeftButton);
        });
        return;
    case Step::Question: {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        if (!box->text().startsWith(QStringLiteral("Deseja cancelar"))) {
            dismissUnexpectedMessage();
            return;
        }
        if (++m_settle < kSettleTicks)
            return;
        if (!save(QStringLiteral("road-2-question.png"), box))
            return;
        advance(Step::Emptied);
        QPointer<QMessageBox> target = box;
        QTimer::singleShot(0, this, [target] {
            if (target)
                QTest::keyClick(target->focusWidget() ? target->focusWidget() : target.data(),
                                Qt::Key_Return);
        });
        return;
    }
    case Step::Emptied:
        if (QApplication::activeModalWidget() || focus != control("dbgNotas") || listRows() != 0
            || confirmEnabled())
            return;
        if (++m_settle < kSettleTicks)
            return;
        if (!save(QStringLiteral("road-3-emptied.png")))
            return;
        m_timer.stop();
        m_step = Step::Done;
        QCoreApplication::exit(0);
        return;
    case Step::Done:
        return;
    }
}
