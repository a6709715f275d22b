#include "reliabilityserver.h"

#include "base/exceptions.h"
#include "db/firebirdadmin.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QThread>

#include <csignal>
#include <sys/prctl.h>

namespace reliability {

KillableServer::~KillableServer()
{
    if (m_process.state() != QProcess::NotRunning)
        kill();
}

bool KillableServer::start(const QString &databaseUrl, const QStringList &extraArgs,
    const QProcessEnvironment &environment, QString *error)
{
    m_output.clear();
    m_process.setProcessEnvironment(environment);
    m_process.setStandardErrorFile(m_logDir.filePath(QStringLiteral("server.log")));
    m_process.setProgram(QStringLiteral(ZEB_APPSERVER));
    m_process.setArguments(QStringList {QStringLiteral("--database"), databaseUrl,
                               QStringLiteral("--port"), QStringLiteral("0")}
        + extraArgs);
    // A test that aborts must not leave its server behind.
    m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    m_process.start();
    if (!m_process.waitForStarted(10000)) {
        if (error)
            *error = QStringLiteral("zeb-appserver did not start: ") + m_process.errorString();
        return false;
    }
    static const QRegularExpression listening(QStringLiteral("listening on [0-9.]+:(\\d+)"));
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        m_process.waitForReadyRead(100);
        m_output += m_process.readAllStandardOutput();
        const QRegularExpressionMatch match = listening.match(QString::fromUtf8(m_output));
        if (match.hasMatch()) {
            m_port = quint16(match.captured(1).toUInt());
            return true;
        }
        if (m_process.state() == QProcess::NotRunning)
            break;
    }
    if (error)
        *error = QStringLiteral("zeb-appserver did not listen; it said: ")
            + QString::fromUtf8(output());
    return false;
}

void KillableServer::kill()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    ::kill(pid_t(m_process.processId()), SIGKILL);
    m_process.waitForFinished(10000);
    m_output += m_process.readAllStandardOutput();
}

int KillableServer::terminate()
{
    // What the server said last, for a stop that went wrong.
    const auto warn = [this](const QString &what) {
        const QStringList lines = QString::fromUtf8(output()).split(u'\n');
        qWarning("zeb-appserver %s; it said last:\n%s", qPrintable(what),
            qPrintable(lines.mid(qMax(0, lines.size() - 40)).join(u'\n')));
    };
    if (m_process.state() != QProcess::NotRunning) {
        ::kill(pid_t(m_process.processId()), SIGTERM);
        if (!m_process.waitForFinished(15000)) {
            warn(QStringLiteral("did not end within 15 s of SIGTERM"));
            return -1;
        }
    }
    m_output += m_process.readAllStandardOutput();
    const int code = m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    if (code != 0)
        warn(QStringLiteral("ended with %1").arg(code));
    return code;
}

QByteArray KillableServer::output()
{
    m_output += m_process.readAllStandardOutput();
    QFile log(m_logDir.filePath(QStringLiteral("server.log")));
    return m_output + (log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray());
}

namespace {

    QSqlQuery run(QSqlDatabase &db, const QString &sql, const QVariantList &values = {})
    {
        QSqlQuery query(db);
        query.setForwardOnly(true);
        if (!query.prepare(sql))
            throw EDatabaseError(query.lastError().text() + QStringLiteral(" [") + sql + u']');
        for (const QVariant &value : values)
            query.addBindValue(value);
        if (!query.exec())
            throw EDatabaseError(query.lastError().text() + QStringLiteral(" [") + sql + u']');
        return query;
    }

} // namespace

qint64 scalar(QSqlDatabase &db, const QString &sql, const QVariantList &values)
{
    QSqlQuery query = run(db, sql, values);
    return query.next() ? query.value(0).toLongLong() : -1;
}

QByteArray serverDigest(QSqlDatabase &db)
{
    static const char *const kTables[][2] = {
        {"CTRLAPURFAT", "CDFILIAL, CDCLIENTE, NRAPURACFAT"},
        {"NOTAAPURADA", "CDFILIAL, NRLANCTONF"},
        {"CANCAPURAC", "NRCANCAPUR"},
        {"NOTAAPURCANC", "NRCANCAPUR, CDFILIAL, NRLANCTONF"},
    };
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const auto &table : kTables) {
        hash.addData(table[0]);
        QSqlQuery query = run(db,
            QStringLiteral("SELECT * FROM %1 ORDER BY %2")
                .arg(QLatin1String(table[0]), QLatin1String(table[1])));
        while (query.next()) {
            const int columns = query.record().count();
            for (int c = 0; c < columns; ++c) {
                const QVariant value = query.value(c);
                hash.addData(value.isNull() ? QByteArrayView("\x01null") : QByteArrayView("\x02"));
                hash.addData(value.toString().toUtf8());
            }
            hash.addData("\n");
        }
    }
    return hash.result().toHex();
}

void addBulkInvoices(QSqlDatabase &db, DbKind kind, const QString &branch, const QString &client,
    const QString &calculation, qint64 firstNumber, qint64 count, QDate day)
{
    if (kind == DbKind::SQLite) {
        run(db,
            QStringLiteral(
                "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?)"
                " INSERT INTO NOTAAPURADA (CDFILIAL, NRLANCTONF, VRNOTAFISC, DTENTRSAID, IDSTATUS,"
                " IDSTATUSNFE, NRAPURACFAT, CDCLIENTE)"
                " SELECT ?, printf('%010d', ? + i), 1 + (i % 997) / 100.0,"
                " date(?, '+' || (i % 28) || ' days') || ' 00:00:00', 'P', 'N', ?, ? FROM n"),
            {count, branch, firstNumber, day.toString(Qt::ISODate), calculation, client});
        return;
    }
    run(db,
        QStringLiteral(
            "EXECUTE BLOCK (N BIGINT = ?, FIRSTNR BIGINT = ?, BR VARCHAR(4) = ?,"
            " CL VARCHAR(21) = ?, CALC VARCHAR(10) = ?, DAY0 TIMESTAMP = ?) AS"
            " DECLARE I BIGINT = 0;"
            " BEGIN"
            "  WHILE (I < N) DO BEGIN"
            "   INSERT INTO NOTAAPURADA (CDFILIAL, NRLANCTONF, VRNOTAFISC, DTENTRSAID, IDSTATUS,"
            "    IDSTATUSNFE, NRAPURACFAT, CDCLIENTE)"
            "   VALUES (:BR, LPAD(CAST(:FIRSTNR + :I AS VARCHAR(18)), 10, '0'),"
            "    1 + MOD(:I, 997) / 100.0, DATEADD(MOD(:I, 28) DAY TO :DAY0), 'P', 'N', :CALC, "
            ":CL);"
            "   I = I + 1;"
            "  END"
            " END"),
        {count, firstNumber, branch, client, calculation, QDateTime(day, QTime(0, 0))});
}

QString integrityProblems(QSqlDatabase *db, DbKind kind, const QString &url)
{
    if (kind == DbKind::SQLite) {
        QStringList problems;
        QSqlQuery integrity = run(*db, QStringLiteral("PRAGMA integrity_check"));
        while (integrity.next()) {
            if (integrity.value(0).toString() != QLatin1String("ok"))
                problems << integrity.value(0).toString();
        }
        QSqlQuery keys = run(*db, QStringLiteral("PRAGMA foreign_key_check"));
        while (keys.next())
            problems << QStringLiteral("foreign key broken in %1").arg(keys.value(0).toString());
        return problems.join(QLatin1Char('\n'));
    }
    DbUrl parsed;
    QString error;
    if (!DbUrl::parse(url, &parsed, &error))
        return error;
    QString password;
    if (!readDbPassword(&password, &error))
        return error;
    // The password reaches gfix through its environment, never its command line.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ISC_USER"), parsed.user);
    environment.insert(QStringLiteral("ISC_PASSWORD"), password);
    QDeadlineTimer deadline(20000);
    for (;;) {
        QProcess gfix;
        gfix.setProcessEnvironment(environment);
        gfix.setProcessChannelMode(QProcess::MergedChannels);
        gfix.start(QStringLiteral("gfix"),
            {QStringLiteral("-v"), QStringLiteral("-full"), QStringLiteral("-n"),
                zebdb::firebirdAttachment(parsed)});
        if (!gfix.waitForFinished(120000))
            return QStringLiteral("gfix did not finish: ") + gfix.errorString();
        const QString said = QString::fromLocal8Bit(gfix.readAll()).trimmed();
        if (gfix.exitStatus() == QProcess::NormalExit && gfix.exitCode() == 0 && said.isEmpty())
            return QString();
        if (!said.contains(QLatin1String("secondary server attachments")) || deadline.hasExpired())
            return QStringLiteral("gfix -v -full (exit %1): %2").arg(gfix.exitCode()).arg(said);
        QThread::msleep(200);
    }
}

} // namespace reliability
