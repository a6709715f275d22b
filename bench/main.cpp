// zeb-bench: the performance figures of the invoice list and of the cancellation, measured side
// by side with their references (the database engines, Qt's own model, a plain loop).
//   zeb-bench run [--quick | --smoke] [--only P1,P6] [--work DIR]
//   zeb-bench generate --database URL --invoices N [--cancellable]
// scripts/bench builds it, starts a private Firebird server and runs it on a private X server.
#include "args.h"
#include "children.h"
#include "datagen.h"
#include "harness.h"

#include "rotgeralbase/base/exceptions.h"

#include <QApplication>
#include <QCoreApplication>
#include <QLocale>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>

namespace {

int usage()
{
    std::fprintf(stderr,
                 "uso: zeb-bench run [--quick | --smoke] [--only P1,...] [--work DIR]\n"
                 "     zeb-bench generate --database URL --invoices N [--cancellable]\n");
    return 2;
}

int generateCommand(const bench::Args &args)
{
    const QString url = args.text(QStringLiteral("database"));
    const qint64 invoices = args.number(QStringLiteral("invoices"), 0);
    if (url.isEmpty() || invoices <= 0)
        return usage();
    bench::generate(url, {invoices, args.has(QStringLiteral("cancellable"))});
    std::printf("%lld notas geradas em %s\n", static_cast<long long>(bench::countInvoices(url)),
                url.toUtf8().constData());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return usage();
    const std::string command = argv[1];
    using Command = std::function<int(const bench::Args &)>;
    // The screen's pieces need widgets on a display; the others need none.
    const std::map<std::string, std::pair<bool, Command>> commands = {
        {"run", {false, bench::runHarness}},
        {"generate", {false, generateCommand}},
        {"child-load", {true, bench::childLoad}},
        {"child-memory", {true, bench::childMemory}},
        {"child-scan", {true, bench::childScan}},
        {"child-grid", {true, bench::childGrid}},
        {"child-breakdown", {true, bench::childBreakdown}},
        {"child-engine", {false, bench::childEngine}},
        {"child-qtmodel", {false, bench::childQtModel}},
    };
    const auto it = commands.find(command);
    if (it == commands.end())
        return usage();
    std::unique_ptr<QCoreApplication> app;
    if (it->second.first)
        app = std::make_unique<QApplication>(argc, argv);
    else
        app = std::make_unique<QCoreApplication>(argc, argv);
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
    try {
        return it->second.second(bench::Args(app->arguments().mid(2)));
    } catch (const Exception &e) {
        std::fprintf(stderr, "zeb-bench %s: %s\n", command.c_str(),
                     e.Message().toUtf8().constData());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "zeb-bench %s: %s\n", command.c_str(), e.what());
    }
    return 1;
}
