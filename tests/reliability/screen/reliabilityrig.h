#pragma once

// What the screen's fault and bad-input tests stand on: the real application server as a
// process the test can kill and bring back on the same port, a watcher that answers message
// boxes and records how the screen looked while each was up, a fingerprint of every table of a
// database, and the moves a user makes to reach each server call.
#include "screenfixture.h"

#include "core/eventmodel.h"
#include "core/routines.h"
#include "db/dbconnection.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <map>

#include <csignal>
#include <sys/prctl.h>

// zeb-appserver on loopback. It can be killed outright (SIGKILL, as a crash or an operator
// would) and started again on the port it had, so that the screen finds it where it was.
class AppServerProcess
{
public:
    ~AppServerProcess() { stop(); }

    // Starts the server on `url`; port 0 lets it pick one. Returns the port, 0 on failure.
    quint16 start(const QString &url, quint16 port = 0)
    {
        stop();
        m_url = url;
        m_output.clear();
        m_process = std::make_unique<QProcess>();
        m_process->setProgram(ScreenFixture::binary(QStringLiteral("zeb-appserver")));
        m_process->setArguments({QStringLiteral("--database"), url, QStringLiteral("--port"),
                                 QString::number(port)});
        m_process->setProcessChannelMode(QProcess::MergedChannels);
        // A test that aborts must not leave its server behind.
        m_process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        m_process->start();
        if (!m_process->waitForStarted(10000))
            return 0;
        const QRegularExpression listening(QStringLiteral("listening on [0-9.]+:(\\d+)"));
        for (int i = 0; i < 200; ++i) {
            m_process->waitForReadyRead(50);
            m_output += m_process->readAll();
            const auto match = listening.match(QString::fromUtf8(m_output));
            if (match.hasMatch()) {
                m_port = quint16(match.captured(1).toUInt());
                return m_port;
            }
            if (m_process->state() == QProcess::NotRunning)
                break;
        }
        return 0;
    }
    quint16 restart() { return start(m_url, m_port); }

    // SIGSTOP: every call it was sent waits, as on a server stuck in its work. Its readers
    // never wait on a lock of the database (write-ahead log), so a lock cannot hold them.
    void pause()
    {
        if (m_process)
            ::kill(pid_t(m_process->processId()), SIGSTOP);
    }

    void kill()
    {
        if (!m_process)
            return;
        m_process->kill();
        for (int i = 0; i < 50 && m_process->state() != QProcess::NotRunning; ++i)
            m_process->waitForFinished(200);
        m_output += m_process->readAll();
        m_process.reset();
    }
    void stop()
    {
        if (!m_process)
            return;
        m_process->terminate();
        if (!m_process->waitForFinished(5000))
            kill();
        m_process.reset();
    }

    quint16 port() const { return m_port; }
    // What the server wrote (its log), for a failure's message.
    QString output()
    {
        if (m_process)
            m_output += m_process->readAll();
        return QString::fromUtf8(m_output);
    }

private:
    std::unique_ptr<QProcess> m_process;
    QString m_url;
    quint16 m_port = 0;
    QByteArray m_output;
};

// A loopback port nothing listens on (taken, then let go).
inline quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

inline QString activeName(const TfrmCancApurac *form)
{
    TWinControl *control = form ? form->ActiveControl() : nullptr;
    return control ? control->widget()->objectName() : QString();
}

// Answers each message box with the next key of its script (Enter when it runs out) and
// records what the user saw: the text, whether the busy animation was still up, and where the
// form's focus stood.
class BoxWatch : public QObject
{
public:
    struct Seen
    {
        QString text;
        bool busy = false;
        QString active;
        qint64 at = 0; // ms from the watch's start to the box
    };

    explicit BoxWatch(const TfrmCancApurac *form, QList<int> keys = {})
        : m_form(form), m_keys(std::move(keys))
    {
        connect(&m_timer, &QTimer::timeout, this, &BoxWatch::poll);
        m_timer.start(20);
        m_clock.start();
    }

    int count() const { return int(m_seen.size()); }
    const QList<Seen> &seen() const { return m_seen; }
    QString last() const { return m_seen.isEmpty() ? QString() : m_seen.last().text; }
    QString all() const
    {
        QStringList texts;
        for (const Seen &s : m_seen)
            texts << s.text;
        return texts.join(QStringLiteral(" | "));
    }

private:
    void poll()
    {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || box == m_last)
            return;
        m_last = box;
        m_seen.append({box->text(), ShowAviVisible(), activeName(m_form), m_clock.elapsed()});
        const int key = m_keys.isEmpty() ? Qt::Key_Return : m_keys.takeFirst();
        QPointer<QMessageBox> target = box;
        QTimer::singleShot(30, box, [target, key] {
            if (!target)
                return;
            QWidget *w = target->focusWidget() ? target->focusWidget() : target.data();
            QTest::keyClick(w, Qt::Key(key));
        });
    }

    QPointer<const TfrmCancApurac> m_form;
    QTimer m_timer;
    QElapsedTimer m_clock;
    QList<int> m_keys;
    QList<Seen> m_seen;
    QPointer<QMessageBox> m_last;
};

// A fingerprint of every table of a database: its row count and a digest of its rows in any
// order. Read through a connection of its own, so that nothing the screen holds is used.
inline std::map<QString, QString> tableSums(const QString &url, QString *error)
{
    std::map<QString, QString> sums;
    const QString name = QStringLiteral("tableSums");
    {
        QSqlDatabase db;
        try {
            db = openDatabase(url, name);
        } catch (const Exception &e) {
            *error = e.Message();
            return sums;
        }
        for (const QString &table : db.tables(QSql::Tables)) {
            QSqlQuery query(db);
            query.setForwardOnly(true);
            if (!query.exec(QStringLiteral("SELECT * FROM %1").arg(table))) {
                *error = table + QLatin1String(": ") + query.lastError().text();
                break;
            }
            QList<QByteArray> rows;
            while (query.next()) {
                QCryptographicHash row(QCryptographicHash::Sha1);
                const QSqlRecord record = query.record();
                for (int c = 0; c < record.count(); ++c) {
                    const QVariant v = query.value(c);
                    row.addData(v.isNull() ? QByteArrayLiteral("\x01null")
                                           : v.toString().toUtf8());
                    row.addData(QByteArray(1, '\0'));
                }
                rows.append(row.result());
            }
            std::sort(rows.begin(), rows.end());
            QCryptographicHash all(QCryptographicHash::Sha1);
            for (const QByteArray &r : rows)
                all.addData(r);
            sums[table.toUpper()] = QStringLiteral("%1 rows, %2")
                                        .arg(rows.size())
                                        .arg(QString::fromLatin1(all.result().toHex()));
        }
        db.close();
    }
    closeDatabase(name);
    if (sums.empty() && error->isEmpty())
        *error = QStringLiteral("no table found in ") + url;
    return sums;
}

inline QString describeSums(const std::map<QString, QString> &sums)
{
    QStringList lines;
    for (const auto &[table, sum] : sums)
        lines << table + QLatin1String(": ") + sum;
    return lines.join(QLatin1Char('\n'));
}

// The moves a user makes on the screen. Each waits for what its move brings; a time-out is a
// recorded failure (check QTest::currentTestFailed() after it).
namespace drive {

// Until the exit/enter sequence has settled on `control` (Qt's focus and the form's).
inline bool settledOn(const TfrmCancApurac *form, QWidget *control, int timeoutMs = 5000)
{
    return QTest::qWaitFor(
        [form, control] {
            return activeName(form) == control->objectName()
                && QApplication::focusWidget()
                && (QApplication::focusWidget() == control
                    || control->isAncestorOf(QApplication::focusWidget()));
        },
        timeoutMs);
}

inline void focus(TfrmCancApurac *form, TWinControl *control)
{
    QCoreApplication::processEvents();
    control->SetFocus();
    QVERIFY2(settledOn(form, control->widget()), qPrintable(activeName(form)));
}

// The company typed and the field left with Tab: the focus goes on to the number.
inline void selectCompany(TfrmCancApurac *form, const QString &acronym)
{
    focus(form, form->medSgCia);
    QTest::keyClicks(form->medSgCia, acronym);
    QTest::keyClick(form->medSgCia, Qt::Key_Tab);
    QVERIFY2(settledOn(form, form->medNrApuracao), qPrintable(activeName(form)));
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

inline void clickGrid(TfrmCancApurac *form)
{
    QWidget *viewport = form->dbgNotas->viewport();
    QTest::mouseClick(viewport, Qt::LeftButton, {},
                      QPoint(viewport->width() - 4, viewport->height() - 4));
}

inline void leaveGrid(TfrmCancApurac *form)
{
    QTest::mouseClick(form->medNrApuracao, Qt::LeftButton);
    QVERIFY2(settledOn(form, form->medNrApuracao), qPrintable(activeName(form)));
}

// The grid holds the focus, no call is under way, and the list has `rows` invoices.
inline void waitForList(TfrmCancApurac *form, int rows)
{
    QTRY_VERIFY(!ShowAviVisible());
    QVERIFY2(settledOn(form, form->dbgNotas), qPrintable(activeName(form)));
    QTRY_COMPARE(form->cdsNotasApuradas->RecordCount(), qsizetype(rows));
}

// Until no server call is under way and no message box is up. The exit and enter handlers run
// just after Qt's focus change, so a moment is given for them to start.
inline bool idle(int timeoutMs = 20000)
{
    QTest::qWait(50);
    return QTest::qWaitFor(
        [] { return !ShowAviVisible() && !QApplication::activeModalWidget(); }, timeoutMs);
}

} // namespace drive
