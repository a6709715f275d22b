// zeb-db: creates the database tables the screen and the application server read, and fills
// them with demonstration rows on request; lists the cancellations the server made and, as the
// undo of last resort, restores one.
//   zeb-db init --database URL [--demo]
//   zeb-db cancellations --database URL
//   zeb-db restore --database URL --cancellation N
// The password comes from ZEB_DB_PASSWORD or ZEB_DB_PASSWORD_FILE, never from the command line.

#include "schema.h"

#include "cancellations.h"

#include "rotgeralbase/base/exceptions.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

#include <limits>

namespace {

// Goes to the error stream when the command and its options do not fit together; a missing URL or
// a bad cancellation number gets a message of its own instead.
const char kUsage[] = "Uso: zeb-db init --database URL [--demo]\n"
                      "     zeb-db cancellations --database URL\n"
                      "     zeb-db restore --database URL --cancellation N\n";

// Exit statuses: 0 done, 1 the database failed, 2 wrong arguments, 3 a restore refused.
constexpr int kRefused = 3;

} // namespace

// Checks every argument before any database call, so status 2 means that nothing was run. From
// there the commands report failure by raising, and the handlers at the end turn what was raised
// into a message and an exit status.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zeb-db"));
    QTextStream out(stdout);
    QTextStream err(stderr);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Cria as tabelas de filiais e companhias (e as do servidor de aplicação) no banco de "
        "dados; lista os cancelamentos de apuração e restaura um deles.\nA senha vem de "
        "ZEB_DB_PASSWORD ou do arquivo indicado em ZEB_DB_PASSWORD_FILE."));
    parser.addHelpOption();
    parser.addPositionalArgument(
        QStringLiteral("comando"),
        QStringLiteral("init: cria o banco (se faltar) e as tabelas. cancellations: lista os "
                       "cancelamentos. restore: devolve as notas de um cancelamento."));
    const QCommandLineOption database(
        QStringList{QStringLiteral("d"), QStringLiteral("database")},
        QStringLiteral(
            "URL do banco: sqlite:CAMINHO, firebird://USUÁRIO@SERVIDOR[:PORTA]/CAMINHO ou "
            "postgresql://USUÁRIO@SERVIDOR[:PORTA]/BANCO."),
        QStringLiteral("URL"));
    const QCommandLineOption demo(QStringLiteral("demo"),
                                  QStringLiteral("Inclui os dados de demonstração."));
    const QCommandLineOption cancellation(
        QStringLiteral("cancellation"),
        QStringLiteral("Número do cancelamento a restaurar (coluna Número da lista)."),
        QStringLiteral("N"));
    parser.addOption(database);
    parser.addOption(demo);
    parser.addOption(cancellation);
    // process() ends the program by itself for --help and for an option it does not know, so the
    // lines below see only options declared above.
    parser.process(app);

    const QStringList args = parser.positionalArguments();
    // With no command or more than one, the name stays empty and matches nothing below: "init
    // extra" ends in the usage text.
    const QString command = args.size() == 1 ? args.front() : QString();
    const bool restore = command == QLatin1String("restore");
    const bool known
        = command == QLatin1String("init") || command == QLatin1String("cancellations") || restore;
    // --demo goes with init only. Comparing isSet(cancellation) with restore covers two mistakes
    // at once: restore without a number (false against true) and a number given to another command
    // (true against false).
    if (!known || (parser.isSet(demo) && command != QLatin1String("init"))
        || parser.isSet(cancellation) != restore) {
        err << kUsage;
        return 2;
    }
    const QString url = parser.value(database);
    // value() is empty both when --database is absent and when it was given as an empty text.
    if (url.isEmpty()) {
        err << "Informe o banco de dados: --database URL\n";
        return 2;
    }
    qint64 number = 0;
    if (restore) {
        bool ok = false;
        number = parser.value(cancellation).toLongLong(&ok);
        // The number must lie between 1 and 2147483647. "abc" fails the conversion, while
        // "2147483648" converts to 64 bits and is refused by the upper limit.
        if (!ok || number <= 0 || number > std::numeric_limits<qint32>::max()) {
            err << "Número de cancelamento inválido: " << parser.value(cancellation) << '\n';
            return 2;
        }
    }

    try {
        // Listing and restoring return from inside the block, because the closing message further
        // down fits init alone.
        if (command == QLatin1String("cancellations")) {
            zebdb::listCancellations(url, out);
            return 0;
        }
        if (restore) {
            const zebdb::Restored done
                = zebdb::restoreCancellation(url, number, zebdb::toolOrigin());
            // QString::number ignores the locale, so a total of 1234.5 is printed as 1234.50, with
            // a point.
            out << "Cancelamento " << number << " restaurado (restauração " << done.restore
                << "): " << done.invoices << " nota(s) de volta, total "
                << QString::number(done.total, 'f', 2) << '.';
            // A restore that reactivated no calculation leaves this sentence out instead of
            // reporting zero.
            if (done.calculations > 0)
                out << ' ' << done.calculations << " apuração(ões) reativada(s).";
            out << '\n';
            return 0;
        }
        zebdb::initDatabase(url, parser.isSet(demo));
    } catch (const zebdb::ERestoreRefused &e) {
        // Handlers are tried in order, so a refusal must be caught ahead of the general handler to
        // end with 3 and not 1.
        err << e.Message() << '\n';
        return kRefused;
    } catch (const Exception &e) {
        err << e.Message() << '\n';
        return 1;
    }
    // Only init gets here, and only if initDatabase raised nothing. The URL is parsed again just
    // to print its displayText in place of what was typed.
    DbUrl parsed;
    DbUrl::parse(url, &parsed, nullptr);
    out << "Banco de dados pronto: " << parsed.displayText()
        << (parser.isSet(demo) ? " (com dados de demonstração)" : "") << '\n';
    return 0;
}
