// zeb-db: creates the database tables the screen and the application server read, and fills
// them with demonstration rows on request.
//   zeb-db init --database URL [--demo]
// The password comes from ZEB_DB_PASSWORD or ZEB_DB_PASSWORD_FILE, never from the command line.

#include "schema.h"

#include "base/exceptions.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zeb-db"));
    QTextStream out(stdout);
    QTextStream err(stderr);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Cria as tabelas de filiais e companhias (e as do servidor de aplicação) no banco de "
        "dados.\nA senha vem de ZEB_DB_PASSWORD ou do arquivo indicado em "
        "ZEB_DB_PASSWORD_FILE."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("init"),
                                 QStringLiteral("Cria o banco (se faltar) e as tabelas."));
    const QCommandLineOption database(
        QStringList{QStringLiteral("d"), QStringLiteral("database")},
        QStringLiteral("URL do banco: sqlite:CAMINHO ou firebird://USUÁRIO@SERVIDOR[:PORTA]/CAMINHO."),
        QStringLiteral("URL"));
    const QCommandLineOption demo(QStringLiteral("demo"),
                                  QStringLiteral("Inclui os dados de demonstração."));
    parser.addOption(database);
    parser.addOption(demo);
    parser.process(app);

    const QStringList args = parser.positionalArguments();
    if (args != QStringList{QStringLiteral("init")}) {
        err << "Uso: zeb-db init --database URL [--demo]\n";
        return 2;
    }
    const QString url = parser.value(database);
    if (url.isEmpty()) {
        err << "Informe o banco de dados: --database URL\n";
        return 2;
    }
    try {
        zebdb::initDatabase(url, parser.isSet(demo));
    } catch (const Exception &e) {
        err << e.Message() << '\n';
        return 1;
    }
    DbUrl parsed;
    DbUrl::parse(url, &parsed, nullptr);
    out << "Banco de dados pronto: " << parsed.displayText()
        << (parser.isSet(demo) ? " (com dados de demonstração)" : "") << '\n';
    return 0;
}
