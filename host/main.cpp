// zeb-host: the host application. It owns the host context (current branch, application server,
// database), opens the shared database connection and loads the screen modules.
#include "hostsettings.h"
#include "hostwindow.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Zeb"));
    QCoreApplication::setOrganizationName(QStringLiteral("zeb"));

    HostSettings settings;
    QString error;
    if (!HostSettings::load(app.arguments(), &settings, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        // Text starting with "Usage" counts as a request for help and exits with 0; any other
        // message is bad usage and exits with 2.
        return error.startsWith(QStringLiteral("Usage")) ? 0 : 2;
    }
    settings.apply();

    HostWindow window(settings);
    window.show();

    // The window is already visible, so a failure box appears over it. The result is ignored
    // because the host runs without a database too.
    if (!settings.databaseUrl.isEmpty())
        window.openDatabase(settings.databaseUrl);

    // The zero timer fires once the event loop runs. Asking for a screenshot opens the screen as
    // well, even without the open option.
    if (settings.open || !settings.screenshot.isEmpty())
        QTimer::singleShot(0, &window, [&window] { window.openCancelamento(); });

    if (!settings.screenshot.isEmpty()) {
        // Made absolute now, so a later change of working directory cannot move the image.
        const QString path = QFileInfo(settings.screenshot).absoluteFilePath();
        QTimer::singleShot(2000, &window, [&window, path] {
            QDir().mkpath(QFileInfo(path).absolutePath());
            const bool saved = window.grab().save(path, "PNG");
            std::fprintf(saved ? stdout : stderr, "%s %s\n",
                         saved ? "imagem gravada em" : "falha ao gravar", qPrintable(path));
            QCoreApplication::exit(saved ? 0 : 1);
        });
    }
    return app.exec();
}
