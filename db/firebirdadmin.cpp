/*
 * Creates and drops Firebird databases by feeding a short SQL script to the isql-fb program. The
 * two public functions build the script from a DbUrl and a password, quoting each value, and
 * runIsql starts the program, waits for it and turns any failure into an EDatabaseError. The calls
 * block until the program ends or a time limit passes.
 */
#include "firebirdadmin.h"

#include "rotgeralbase/base/exceptions.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

namespace {

QString sqlQuoted(const QString &text)
{
    // Doubles each quote inside the text, so that it cannot end the literal early: d'or becomes
    // 'd''or'.
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString isqlProgram()
{
    // ZEB_ISQL wins and is not checked here; a wrong path shows up when the program fails to
    // start. An empty result means that the search of PATH found nothing.
    const QString configured = qEnvironmentVariable("ZEB_ISQL");
    if (!configured.isEmpty())
        return configured;
    return QStandardPaths::findExecutable(QStringLiteral("isql-fb"));
}

void runIsql(const QString &script, const QString &password, const QString &what)
{
    const QString program = isqlProgram();
    if (program.isEmpty()) {
        throw EDatabaseError(QStringLiteral("isql-fb não encontrado: instale firebird3.0-utils "
                                            "ou indique o programa em ZEB_ISQL."));
    }
    QProcess isql;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The login is the one in the script, never one left in the environment.
    env.remove(QStringLiteral("ISC_USER"));
    env.remove(QStringLiteral("ISC_PASSWORD"));
    isql.setProcessEnvironment(env);
    isql.setProcessChannelMode(QProcess::MergedChannels);
    // -b makes isql stop at the first error and exit with a nonzero code, which the test at the
    // end relies on. The script goes through standard input, so the password does not appear among
    // the arguments.
    isql.start(program, {QStringLiteral("-q"), QStringLiteral("-b")});
    if (!isql.waitForStarted(10000)) {
        throw EDatabaseError(
            QStringLiteral("Não foi possível executar %1: %2.").arg(program, isql.errorString()));
    }
    isql.write(script.toUtf8());
    // End of input is what makes isql finish; with the channel left open it would wait for more
    // until the time limit.
    isql.closeWriteChannel();
    const bool finished = isql.waitForFinished(120000);
    QString output = QString::fromLocal8Bit(isql.readAll()).trimmed();
    // The output may end up in an error message, hence the masking. The password must not be empty
    // here: replacing an empty string would put *** between all the characters.
    if (!password.isEmpty())
        output.replace(password, QStringLiteral("***"));
    if (!finished) {
        // The second wait lets the killed process end before the QProcess object is destroyed.
        isql.kill();
        isql.waitForFinished(5000);
        throw EDatabaseError(QStringLiteral("%1: isql-fb não respondeu.").arg(what));
    }
    if (isql.exitStatus() != QProcess::NormalExit || isql.exitCode() != 0) {
        throw EDatabaseError(what + (output.isEmpty() ? QString() : QLatin1Char('\n') + output));
    }
}

} // namespace

namespace zebdb {

// Host "srv", port 3051 and path "/data/a.fdb" give "srv/3051:/data/a.fdb"; a port of 0 leaves out
// "/3051", and without a host the path stands alone and the port is ignored.
QString firebirdAttachment(const DbUrl &url)
{
    QString attachment;
    if (!url.host.isEmpty()) {
        attachment = url.host;
        if (url.port > 0)
            attachment += QLatin1Char('/') + QString::number(url.port);
        attachment += QLatin1Char(':');
    }
    return attachment + url.path;
}

void createFirebirdDatabase(const DbUrl &url, const QString &password)
{
    // One arg() call with all three values replaces the markers in a single pass, so a "%2" inside
    // a path or password is left as text.
    const QString script
        = QStringLiteral("CREATE DATABASE %1 USER %2 PASSWORD %3 PAGE_SIZE 8192 "
                         "DEFAULT CHARACTER SET UTF8;\n")
              .arg(sqlQuoted(firebirdAttachment(url)), sqlQuoted(url.user), sqlQuoted(password));
    runIsql(script, password,
            QStringLiteral("Não foi possível criar o banco de dados %1.").arg(url.displayText()));
}

void dropFirebirdDatabase(const DbUrl &url, const QString &password)
{
    // DROP DATABASE acts on the database currently attached, so CONNECT has to come first; if it
    // fails, -b ends the script there.
    const QString script
        = QStringLiteral("CONNECT %1 USER %2 PASSWORD %3;\nDROP DATABASE;\n")
              .arg(sqlQuoted(firebirdAttachment(url)), sqlQuoted(url.user), sqlQuoted(password));
    runIsql(script, password,
            QStringLiteral("Não foi possível apagar o banco de dados %1.").arg(url.displayText()));
}

} // namespace zebdb
