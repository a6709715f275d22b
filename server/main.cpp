// zeb-appserver: hosts the remote module Zeb08800.rdmCancelApurac on the application's database.
#include "appserver.h"
#include "rotgeralbase/net/rpcmessage.h"
#include "rotgeralbase/net/sharedtoken.h"
#include "serverlog.h"
#include "signalwatcher.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <sqlite3.h>

#include <cstdio>

namespace {

// When the option is absent, leaves *value alone and succeeds, so the caller's initial value is
// the default. Both bounds are allowed values. On failure *value is also untouched and *error
// names the option: --port 70000 is above 65535 and gives "--port deve ser um número entre 0 e
// 65535."
bool readNumber(const QCommandLineParser &parser, const QCommandLineOption &option, qint64 low,
                qint64 high, qint64 *value, QString *error)
{
    if (!parser.isSet(option))
        return true;
    bool ok = false;
    // `ok` turns false for empty text, for trailing letters as in "30s" and for numbers too large
    // for 64 bits, so all of these get the same message as a value out of range.
    const qint64 number = parser.value(option).toLongLong(&ok);
    if (!ok || number < low || number > high) {
        *error = QStringLiteral("--%1 deve ser um número entre %2 e %3.")
                     .arg(option.names().constFirst())
                     .arg(low)
                     .arg(high);
        return false;
    }
    *value = number;
    return true;
}

// Returns the exit code for main to pass on: 2 for a wrong command line or token setting, against
// 1 when the server could not start.
int usageError(const QString &message)
{
    std::fprintf(stderr, "zeb-appserver: %s\n", message.toLocal8Bit().constData());
    return 2;
}

} // namespace

int main(int argc, char *argv[])
{
    // SQLite's memory statistics take one process-wide lock on every allocation, which the
    // workers' connections would all queue on; nothing here reads them. Only possible before
    // the library starts, so first of all.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zeb-appserver"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Servidor de aplicação do Cancelamento da Apuração (JSON-RPC 2.0 sobre TCP).\n"
        "Senha do banco: ZEB_DB_PASSWORD ou ZEB_DB_PASSWORD_FILE. Token compartilhado opcional: "
        "ZEB_APPSERVER_TOKEN ou ZEB_APPSERVER_TOKEN_FILE."));
    parser.addHelpOption();
    const QCommandLineOption database(QStringLiteral("database"),
                                      QStringLiteral("Banco de dados (sqlite:CAMINHO, "
                                                     "firebird://USUARIO@HOST[:PORTA]/CAMINHO ou "
                                                     "postgresql://USUARIO@HOST[:PORTA]/BANCO)."),
                                      QStringLiteral("URL"));
    const QCommandLineOption listen(QStringLiteral("listen"),
                                    QStringLiteral("Endereço em que escuta (padrão 127.0.0.1)."),
                                    QStringLiteral("ENDERECO"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption port(
        QStringLiteral("port"),
        QStringLiteral("Porta (padrão %1; 0 escolhe uma livre).").arg(Rpc::kDefaultPort),
        QStringLiteral("N"));
    const QCommandLineOption workers(QStringLiteral("workers"),
                                     QStringLiteral("Linhas de execução, cada uma com sua conexão "
                                                    "ao banco (padrão 4)."),
                                     QStringLiteral("N"));
    const QCommandLineOption maxConnections(QStringLiteral("max-connections"),
                                            QStringLiteral("Clientes ao mesmo tempo (padrão 256)."),
                                            QStringLiteral("N"));
    // The help gives a rule and not a number because the default is worked out from
    // --max-connections after that has been read.
    const QCommandLineOption perAddress(
        QStringLiteral("max-connections-per-address"),
        QStringLiteral("Clientes ao mesmo tempo de um mesmo endereço (padrão: um quarto de "
                       "--max-connections)."),
        QStringLiteral("N"));
    const QCommandLineOption maxRequest(QStringLiteral("max-request-bytes"),
                                        QStringLiteral("Tamanho máximo de uma requisição (padrão "
                                                       "1048576)."),
                                        QStringLiteral("N"));
    const QCommandLineOption idle(QStringLiteral("idle-timeout"),
                                  QStringLiteral("Segundos sem requisição até fechar a conexão "
                                                 "(padrão 1800)."),
                                  QStringLiteral("S"));
    const QCommandLineOption io(QStringLiteral("io-timeout"),
                                QStringLiteral("Segundos para terminar de enviar uma requisição ou "
                                               "receber uma resposta (padrão 30)."),
                                QStringLiteral("S"));
    const QCommandLineOption writeWait(
        QStringLiteral("write-wait"),
        QStringLiteral("Segundos que um cancelamento espera pela vez de gravar no SQLite "
                       "(padrão 20)."),
        QStringLiteral("S"));
    const QCommandLineOption stopGrace(
        QStringLiteral("stop-grace"),
        QStringLiteral("Segundos que um encerramento espera pelo trabalho em andamento antes de "
                       "interrompê-lo e desfazê-lo (padrão 120)."),
        QStringLiteral("S"));
    parser.addOptions({database, listen, port, workers, maxConnections, perAddress, maxRequest,
                       idle, io, writeWait, stopGrace});
    // Ends the process by itself for --help and for unknown options, so the code below sees only
    // options declared above.
    parser.process(app);

    if (!parser.positionalArguments().isEmpty())
        return usageError(QStringLiteral("argumento inesperado: %1")
                              .arg(parser.positionalArguments().constFirst()));
    if (!parser.isSet(database))
        return usageError(QStringLiteral("informe o banco de dados com --database URL."));

    AppServerOptions options;
    options.databaseUrl = parser.value(database);
    // setAddress reads numeric addresses and does not resolve names, so "localhost" is translated
    // by hand, to IPv4 127.0.0.1. Other host names end in the usage error.
    const QString listenText = parser.value(listen);
    if (listenText == QLatin1String("localhost"))
        options.address = QHostAddress::LocalHost;
    else if (!options.address.setAddress(listenText))
        return usageError(QStringLiteral("endereço inválido em --listen: %1").arg(listenText));

    QString error;
    // These are the defaults in effect; the help texts above repeat them as plain words (except
    // the port), so a change here must be made there too.
    qint64 portNumber = Rpc::kDefaultPort, workerCount = 4, connectionCount = 256;
    qint64 requestBytes = 1024 * 1024, idleSeconds = 1800, ioSeconds = 30, graceSeconds = 120;
    qint64 writeWaitSeconds = 20;
    // Stops at the first bad option, whose message is the one left in `error`. The upper bounds
    // also protect the narrowing to int below: the longest idle time, 7 days, is 604800 s or
    // 604800000 ms, under the int limit of 2147483647. A larger bound must be checked against
    // that.
    if (!readNumber(parser, port, 0, 65535, &portNumber, &error)
        || !readNumber(parser, workers, 1, 64, &workerCount, &error)
        || !readNumber(parser, maxConnections, 1, 10000, &connectionCount, &error)
        || !readNumber(parser, maxRequest, 1024, 64 * 1024 * 1024, &requestBytes, &error)
        || !readNumber(parser, idle, 1, 7 * 24 * 3600, &idleSeconds, &error)
        || !readNumber(parser, io, 1, 3600, &ioSeconds, &error)
        || !readNumber(parser, writeWait, 1, 3600, &writeWaitSeconds, &error)
        || !readNumber(parser, stopGrace, 0, 24 * 3600, &graceSeconds, &error))
        return usageError(error);
    // A quarter: one address (a terminal server, a proxy, a client gone wrong) never takes
    // every slot.
    qint64 perAddressCount = qMax<qint64>(1, connectionCount / 4);
    // Must come after the block above, since both the default and the upper bound depend on the
    // final connectionCount. With 256 clients the default is 64; with 3 the division gives 0,
    // which qMax raises to 1 so that the default lies within the accepted range.
    if (!readNumber(parser, perAddress, 1, connectionCount, &perAddressCount, &error))
        return usageError(error);
    options.port = quint16(portNumber);
    options.workers = int(workerCount);
    options.maxConnections = int(connectionCount);
    options.maxConnectionsPerAddress = int(perAddressCount);
    // Multiplied while still 64 bits wide and narrowed afterwards.
    options.stopGraceMs = int(graceSeconds * 1000);
    options.limits.maxRequestBytes = requestBytes;
    options.limits.idleMs = int(idleSeconds * 1000);
    options.limits.ioMs = int(ioSeconds * 1000);
    options.writeWaitMs = int(writeWaitSeconds * 1000);

    // Taken from the environment and not from an option, so the token does not show in the process
    // list. A failure here counts as a wrong setting and ends with code 2, before any socket or
    // database is opened.
    if (!SharedToken::fromEnvironment(&options.token, &error))
        return usageError(error);

    // The trailing underscore avoids `signals`, which Qt's headers define as a macro unless told
    // not to. Declared before the server, so it is destroyed after it.
    SignalWatcher signals_;
    AppServer server(options);
    // Everything after this relies on a successful start: the address and port printed below are
    // those really in use, which matters with --port 0.
    if (!server.start(&error)) {
        serverLog(error);
        return 1;
    }
    signals_.install(); // after the database client library has set its own
    std::printf("listening on %s:%u\n", server.address().toString().toLatin1().constData(),
                unsigned(server.port()));
    // Into a pipe or file, stdout is buffered in full; without the flush, a program waiting for
    // this line to learn the port would not see it while the server runs.
    std::fflush(stdout);
    // Says whether a token is required, and leaves its text out of the log.
    serverLog(QStringLiteral("ouvindo em %1:%2, %3 linha(s) de execução, %4")
                  .arg(server.address().toString())
                  .arg(server.port())
                  .arg(options.workers)
                  .arg(options.token.isEmpty() ? QStringLiteral("sem token")
                                               : QStringLiteral("token exigido")));

    // The signal only begins the stop. The event loop has to keep running meanwhile, so that work
    // under way can finish and be answered; the process ends when the server emits stopped().
    QObject::connect(&signals_, &SignalWatcher::stopRequested, &server, [&server](int number) {
        serverLog(QStringLiteral("sinal %1 recebido").arg(number));
        server.stop();
    });
    // Queued, so quit() runs from the event loop once the server code that emitted stopped() has
    // returned, and not in the middle of it.
    QObject::connect(&server, &AppServer::stopped, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    // quit() makes this return 0, so an orderly stop by signal exits as a success. The server is
    // then destroyed before the application object it depends on.
    return app.exec();
}
