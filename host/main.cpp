// zeb-host: the host application. It owns the host context (current branch, application server,
// database), opens the shared database connection and loads the screen modules.
#include "core/eventmodel.h"
#include "core/hostcontext.h"
#include "demoroad.h"
#include "helpviewer.h"
#include "hostsettings.h"
#include "hostwindow.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QTimer>
#include <QTranslator>

#include <cstdio>

namespace {

void installLocale(QApplication &app, const QString &name)
{
    const QLocale locale(name);
    QLocale::setDefault(locale);
    // Qt's own texts (standard buttons "Sim" and "Não") in the application's language.
    auto *translator = new QTranslator(&app);
    if (translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Zeb"));
    QCoreApplication::setOrganizationName(QStringLiteral("zeb"));

    HostSettings settings;
    QString error;
    if (!HostSettings::load(app.arguments(), &settings, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return error.startsWith(QStringLiteral("Usage")) ? 0 : 2;
    }
    installLocale(app, settings.locale);

    HostContext context;
    context.filiProc = settings.branch;
    context.nomeFiliProc = settings.branchName;
    context.moduFili = settings.branchFixed;
    context.webUrl = settings.appServerHost;
    context.webPort = settings.appServerPort;
    context.webTimeoutMs = settings.appServerTimeoutSeconds * 1000;
    setHostContext(context);

    HostWindow window(settings);
    window.show();

    if (!settings.databaseUrl.isEmpty())
        window.openDatabase(settings.databaseUrl);

    if (settings.open || !settings.screenshot.isEmpty() || !settings.walkRoad.isEmpty())
        QTimer::singleShot(0, &window, [&window] { window.openCancelamento(); });
    if (!settings.walkRoad.isEmpty()) {
        auto *road = new DemoRoad(&window, settings.walkRoad, &window);
        QTimer::singleShot(0, road, &DemoRoad::start);
    }

    if (!settings.screenshot.isEmpty()) {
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
