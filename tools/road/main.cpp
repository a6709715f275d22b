// zeb-road: the demonstration road of one cancellation (DemoRoad), walked in the host's window
// with the host's settings and module, so that its pictures show the screen as zeb-host does.
#include "demoroad.h"
#include "hostsettings.h"
#include "hostwindow.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>

#include <cstdio>

// Exit codes: 2 for a bad command line, 1 when the road fails, 0 when it completes or the usage
// text was asked for.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Zeb"));
    QCoreApplication::setOrganizationName(QStringLiteral("zeb"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Percorre o cancelamento de demonstração (apaga a apuração 0000000001 da "
                       "TELSP: use uma cópia do banco de demonstração), grava uma imagem de cada "
                       "passo na pasta e termina."));
    parser.addPositionalArgument(QStringLiteral("pasta"),
                                 QStringLiteral("Pasta das imagens road-*.png."));
    HostSettings settings;
    QString error;
    // The parser must already hold the folder argument here, since the positional arguments are
    // read from it right after this call.
    if (!HostSettings::load(app.arguments(), &settings, &error, &parser)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        // Usage text comes back through the same error string, so its prefix alone separates 0
        // from 2.
        return error.startsWith(QStringLiteral("Usage")) ? 0 : 2;
    }
    const QStringList folders = parser.positionalArguments();
    if (folders.size() != 1) {
        std::fprintf(stderr, "Informe uma pasta para as imagens.\n%s\n",
                     qPrintable(parser.helpText()));
        return 2;
    }
    settings.apply();

    HostWindow window(settings);
    window.show();
    if (!settings.databaseUrl.isEmpty())
        window.openDatabase(settings.databaseUrl);
    QTimer::singleShot(0, &window, [&window] { window.openCancelamento(); });
    // Declared after the window, so destroyed before it: the road keeps a plain pointer to the
    // window.
    DemoRoad road(&window, folders.constFirst());
    // Queued until exec() runs, because start() may fail at once on the folder, and
    // QCoreApplication::exit(1) has no effect before the event loop starts.
    QTimer::singleShot(0, &road, &DemoRoad::start);
    return app.exec();
}
