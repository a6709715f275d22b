/*
 * Gathers the host's settings in layers and then puts them into effect for the process. load
 * starts from the defaults of a new HostSettings, lays the INI file over them and the command line
 * over both, so the last layer that names a setting wins. It works on a local copy and hands it
 * over only at the end: when it returns false, the caller's object is unchanged and the error text
 * says why. apply is a separate step that reads the object's own fields, so it belongs after a
 * successful load.
 */
#include "hostsettings.h"

#include "rotgeral/core/hostcontext.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QSettings>
#include <QStandardPaths>
#include <QTranslator>

QString HostSettings::defaultConfigFile()
{
    // The generic location does not depend on the application or organization name, so every
    // program that calls this gets the same path.
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QStringLiteral("zeb/zeb-host.ini"));
}

// Both out and error must point to real objects, since they are written without a test. A program
// with options of its own can pass its parser as caller: the shared options are added to it, and
// it can be queried after the call.
bool HostSettings::load(const QStringList &arguments, HostSettings *out, QString *error,
                        QCommandLineParser *caller)
{
    QCommandLineParser hostParser;
    // Everything below goes through this reference, so the local parser stays unused when the
    // caller brings one.
    QCommandLineParser &parser = caller ? *caller : hostParser;
    if (!caller)
        parser.setApplicationDescription(QStringLiteral("Zeb: aplicação hospedeira dos módulos."));
    parser.addHelpOption();
    const QCommandLineOption config(QStringLiteral("config"), QStringLiteral("Arquivo INI."),
                                    QStringLiteral("arquivo"));
    const QCommandLineOption locale(QStringLiteral("locale"), QStringLiteral("Idioma (pt_BR)."),
                                    QStringLiteral("nome"));
    const QCommandLineOption branch(QStringLiteral("branch"), QStringLiteral("Filial corrente."),
                                    QStringLiteral("código"));
    const QCommandLineOption branchName(QStringLiteral("branch-name"),
                                        QStringLiteral("Nome da filial corrente."),
                                        QStringLiteral("nome"));
    const QCommandLineOption branchFixed(QStringLiteral("branch-fixed"),
                                         QStringLiteral("Filial fixa para o módulo (true/false)."),
                                         QStringLiteral("sim"));
    const QCommandLineOption host(QStringLiteral("appserver-host"),
                                  QStringLiteral("Endereço do servidor de aplicação."),
                                  QStringLiteral("endereço"));
    // The default port appears here only as help text. The value used when nothing sets a port
    // comes from the HostSettings field.
    const QCommandLineOption port(
        QStringLiteral("appserver-port"),
        QStringLiteral("Porta do servidor de aplicação (padrão %1).").arg(Rpc::kDefaultPort),
        QStringLiteral("porta"));
    const QCommandLineOption timeout(QStringLiteral("appserver-timeout"),
                                     QStringLiteral("Tempo limite de cada chamada, em segundos."),
                                     QStringLiteral("segundos"));
    const QCommandLineOption database(
        QStringLiteral("database"),
        QStringLiteral("URL do banco de dados (sqlite:ARQUIVO, "
                       "firebird://USUARIO@HOST[:PORTA]/ARQUIVO, "
                       "postgresql://USUARIO@HOST[:PORTA]/BANCO...)."),
        QStringLiteral("url"));
    const QCommandLineOption module(QStringLiteral("module"),
                                    QStringLiteral("Caminho do módulo Zeb08800."),
                                    QStringLiteral("arquivo"));
    const QCommandLineOption open(QStringLiteral("open"),
                                  QStringLiteral("Abre o Cancelamento da Apuração ao iniciar."));
    const QCommandLineOption screenshot(QStringLiteral("screenshot"),
                                        QStringLiteral("Grava a imagem da janela e termina."),
                                        QStringLiteral("arquivo.png"));
    parser.addOptions(
        {config, locale, branch, branchName, branchFixed, host, port, timeout, database, module});
    // These two are declared only for the host's own parser, which leaves both names free for a
    // caller that brings its own.
    if (!caller)
        parser.addOptions({open, screenshot});
    // Unlike process(), parse() neither prints nor exits, so the caller decides how to show the
    // error. The first argument must be the program name, because parse() skips it.
    if (!parser.parse(arguments)) {
        *error = parser.errorText();
        return false;
    }
    // Asking for help also returns false, with the help text in place of an error. The test comes
    // before the INI file is looked for, so help works even with a wrong --config.
    if (parser.isSet(QStringLiteral("help"))) {
        *error = parser.helpText();
        return false;
    }

    HostSettings s;
    s.configFile = parser.isSet(config) ? parser.value(config) : defaultConfigFile();
    // A missing file matters only if --config named it; without the default file the built-in
    // values simply stand.
    if (QFileInfo::exists(s.configFile)) {
        // Each key falls back to the value already in s, so a file may hold just the settings it
        // wants to change.
        QSettings ini(s.configFile, QSettings::IniFormat);
        s.locale = ini.value(QStringLiteral("host/locale"), s.locale).toString();
        s.branch = ini.value(QStringLiteral("host/branch"), s.branch).toString();
        s.branchName = ini.value(QStringLiteral("host/branchName"), s.branchName).toString();
        s.branchFixed = ini.value(QStringLiteral("host/branchFixed"), s.branchFixed).toBool();
        s.appServerHost = ini.value(QStringLiteral("appserver/host"), s.appServerHost).toString();
        s.appServerPort = ini.value(QStringLiteral("appserver/port"), s.appServerPort).toInt();
        s.appServerTimeoutSeconds
            = ini.value(QStringLiteral("appserver/timeoutSeconds"), s.appServerTimeoutSeconds)
                  .toInt();
        s.databaseUrl = ini.value(QStringLiteral("database/url"), s.databaseUrl).toString();
        s.modulePath = ini.value(QStringLiteral("host/module"), s.modulePath).toString();
    } else if (parser.isSet(config)) {
        *error = QStringLiteral("Arquivo de configuração não encontrado: %1").arg(s.configFile);
        return false;
    }
    // Case and outer spaces are ignored, so " SIM " is true. Any other word, "não" included,
    // counts as false and is not an error.
    auto boolValue = [](const QString &v) {
        const QString t = v.trimmed().toLower();
        return t == u"1" || t == u"true" || t == u"sim" || t == u"s" || t == u"yes";
    };
    // isSet is tested rather than the value, so an option that is absent keeps what the file gave,
    // while one given with an empty text still replaces it.
    if (parser.isSet(locale))
        s.locale = parser.value(locale);
    if (parser.isSet(branch))
        s.branch = parser.value(branch);
    if (parser.isSet(branchName))
        s.branchName = parser.value(branchName);
    if (parser.isSet(branchFixed))
        s.branchFixed = boolValue(parser.value(branchFixed));
    if (parser.isSet(host))
        s.appServerHost = parser.value(host);
    if (parser.isSet(port)) {
        bool ok = false;
        s.appServerPort = parser.value(port).toInt(&ok);
        // Accepts 1 to 65535: "abc" fails the conversion, "70000" converts but is out of range.
        // The message quotes the text as typed, not the converted number.
        if (!ok || s.appServerPort <= 0 || s.appServerPort > 65535) {
            *error = QStringLiteral("Porta do servidor de aplicação inválida: %1")
                         .arg(parser.value(port));
            return false;
        }
    }
    if (parser.isSet(timeout)) {
        bool ok = false;
        s.appServerTimeoutSeconds = parser.value(timeout).toInt(&ok);
        // Whole seconds above zero: "1.5" does not convert and "0" is refused.
        if (!ok || s.appServerTimeoutSeconds <= 0) {
            *error = QStringLiteral("Tempo limite inválido: %1").arg(parser.value(timeout));
            return false;
        }
    }
    if (parser.isSet(database))
        s.databaseUrl = parser.value(database);
    if (parser.isSet(module))
        s.modulePath = parser.value(module);
    // A caller's parser never had these options declared here, so it must not be asked for them;
    // both fields then keep their defaults.
    if (!caller) {
        s.open = parser.isSet(open);
        s.screenshot = parser.value(screenshot);
    }
    *out = s;
    return true;
}

// Needs the application object to exist already, because the translator is made its child and
// installed on it.
void HostSettings::apply() const
{
    const QLocale language(locale);
    QLocale::setDefault(language);
    // Qt's own texts (standard buttons "Sim" and "Não") in the application's language.
    auto *translator = new QTranslator(QCoreApplication::instance());
    // The search goes from the full name to shorter ones, such as qtbase_pt_BR and then qtbase_pt.
    // If none is found nothing is installed, and Qt's own texts stay untranslated.
    if (translator->load(language, QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);

    HostContext context;
    context.filiProc = branch;
    context.nomeFiliProc = branchName;
    context.moduFili = branchFixed;
    context.webUrl = appServerHost;
    context.webPort = appServerPort;
    // The setting is in seconds and the context in milliseconds: 30 becomes 30000.
    context.webTimeoutMs = appServerTimeoutSeconds * 1000;
    setHostContext(context);
}
