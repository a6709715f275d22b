/*
 * Measures the application server against the bare database engines and prints one table with a
 * verdict per figure. runHarness() builds a Harness from the arguments, and run() sends the
 * figures one after another through step(), which skips unwanted ones and turns an Exception into
 * a failed line. A figure makes or reuses a database in the work directory, starts a Server on it,
 * and measures either in this process or in a child running this same program, whose output comes
 * back as Samples. The results gather as Line records, printed at the end and reduced to the exit
 * code. The order matters in one place: the P1 loads are kept for P2, which measures its own only
 * when they are absent.
 */
#include "harness.h"

#include "datagen.h"
#include "engine.h"
#include "procstatus.h"
#include "rpcclient.h"
#include "selection.h"

#include "appserver.h"
#include "rotgeralbase/base/datetime.h"
#include "rotgeralbase/base/exceptions.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSysInfo>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <thread>

#include <unistd.h>

namespace bench {

namespace {

// Part of the stamp beside each generated SQLite file. Raising it makes sqlite() generate again,
// and the derived copies follow because their stamp contains the master's. It must go up whenever
// the generator's output changes, or old files stay in use. The Firebird databases do not look at
// it.
constexpr int kGeneratorVersion = 6;

// Goes to stderr, so that stdout carries nothing but the final table, and is flushed at once to be
// visible during long figures.
void progress(const QString &text)
{
    std::fprintf(stderr, "[bench %s] %s\n",
                 QTime::currentTime().toString(u"HH:mm:ss").toLatin1().constData(),
                 text.toUtf8().constData());
    std::fflush(stderr);
}

// Works on its own copy, since it sorts. {3, 1, 2} gives 2 and {1, 2, 3, 10} gives 2.5. An empty
// list gives NaN, which the ratios carry on until the verdict sees that nothing was measured.
double median(std::vector<double> values)
{
    if (values.empty())
        return std::nan("");
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Nearest rank, without interpolation: of five values, p 0.5 takes ceil(2.5) - 1 = index 2 and p
// 0.99 takes ceil(4.95) - 1 = index 4. p must be above 0, because the subtraction is unsigned.
double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return std::nan("");
    std::sort(values.begin(), values.end());
    const std::size_t at
        = std::min(values.size() - 1, std::size_t(std::ceil(p * double(values.size()))) - 1);
    return values[at];
}

// Inserts commas from the right, so positions still to come do not shift: 1000000 becomes 1000,000
// and then 1,000,000. n must not be negative, as the sign would be counted as a digit.
QString count(qint64 n)
{
    QString digits = QString::number(n);
    for (qsizetype i = digits.size() - 3; i > 0; i -= 3)
        digits.insert(i, QLatin1Char(','));
    return digits;
}

// Two decimals below 10 and one from there on: 9.5 gives "9.50 ms" and 12.34 gives "12.3 ms".
QString ms(double value)
{
    return QStringLiteral("%1 ms").arg(value, 0, 'f', value < 10 ? 2 : 1);
}

// What a child printed: "ZEB-BENCH key value" lines.
struct Samples
{
    // All values printed under a key, in the order they came, while `texts` keeps only the last
    // one for its key.
    std::map<QString, std::vector<double>> numbers;
    std::map<QString, QString> texts;

    // An unknown key gives an empty list rather than an error. Through median() or one() it turns
    // into NaN, so a figure the child did not print ends as a failed line and not as a zero.
    std::vector<double> all(const QString &key) const
    {
        auto it = numbers.find(key);
        return it == numbers.end() ? std::vector<double>() : it->second;
    }
    double one(const QString &key) const
    {
        const std::vector<double> v = all(key);
        return v.empty() ? std::nan("") : v.back();
    }
    // Numbers of several rounds are appended, so a later median spans all of them. Texts are
    // replaced: after a merge the "check" is that of the last child merged.
    void merge(const Samples &other)
    {
        for (const auto &[k, v] : other.numbers)
            numbers[k].insert(numbers[k].end(), v.begin(), v.end());
        for (const auto &[k, v] : other.texts)
            texts[k] = v;
    }
};

// Starts this same executable with a subcommand, so that the measurement has a process of its own,
// with its own memory and caches. A child that does not start, crashes or exits with other than 0
// raises an Exception carrying its stderr.
Samples runChild(const QStringList &arguments)
{
    QProcess child;
    child.setProgram(QCoreApplication::applicationFilePath());
    child.setArguments(arguments);
    // Keeps the child's messages out of the lines parsed below; stderr is used only for the error
    // text.
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start();
    if (!child.waitForStarted(30000))
        throw Exception(QStringLiteral("não foi possível iniciar %1").arg(arguments.join(u' ')));
    child.waitForFinished(30 * 60 * 1000);
    const QByteArray err = child.readAllStandardError();
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        throw Exception(QStringLiteral("%1 falhou: %2")
                            .arg(arguments.join(u' '), QString::fromUtf8(err).trimmed()));
    Samples samples;
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
        if (!line.startsWith("ZEB-BENCH "))
            continue;
        const QList<QByteArray> parts = line.mid(10).split(' ');
        if (parts.size() < 2)
            continue;
        const QString key = QString::fromLatin1(parts[0]);
        bool ok = false;
        const double v = parts[1].toDouble(&ok);
        // A number counts as one only when it stands alone. "ZEB-BENCH engine_ms 12.5" is stored
        // as 12.5, whereas "ZEB-BENCH check 5 linhas" has three parts and is kept whole as text,
        // although 5 converts. The 10 is the length of the prefix with its blank.
        if (ok && parts.size() == 2)
            samples.numbers[key].push_back(v);
        else
            samples.texts[key] = QString::fromUtf8(line.mid(10 + parts[0].size() + 1));
    }
    return samples;
}

// One application server on a database, on a free loopback port (started as the tests start
// it: it dies with the bench, also when the bench is killed).
class Server
{
public:
    Server(const QString &binary, const QString &url, int workers, const QString &log)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The bench's own environment may carry a token meant for another server; it is taken out
        // so that this one starts without it.
        env.remove(QStringLiteral("ZEB_APPSERVER_TOKEN"));
        env.remove(QStringLiteral("ZEB_APPSERVER_TOKEN_FILE"));
        m_server.setProgram(binary);
        m_server.setLogFile(log);
        // Two failures are told apart: a process that never came to exist, and one that started
        // but was not ready. The second message names the log, where the cause can be looked up.
        if (!m_server.start(url, {QStringLiteral("--workers"), QString::number(workers)}, env)) {
            if (!m_server.running() && m_server.pid() <= 0)
                throw Exception(QStringLiteral("zeb-appserver não iniciou"));
            throw Exception(
                QStringLiteral("zeb-appserver não ficou pronto em %1 (veja %2)").arg(url, log));
        }
    }
    // Asks the server to end and kills it only if that reports -1 and the process still runs.
    // Figures that replace or count a database file afterwards rely on the server's scope having
    // closed first.
    ~Server()
    {
        if (m_server.terminate(20000) == -1 && m_server.running())
            m_server.kill();
    }
    quint16 port() const { return m_server.port(); }
    // Its resident memory (/proc/PID/status), in bytes: "RssAnon", "RssFile" or "RssShmem".
    qint64 resident(const char *kind) const
    {
        // A line such as "RssAnon:   12345 kB" is cut after the key, trimmed and split, and 12345
        // becomes 12641280 bytes. A process that is gone or a kernel without that key gives -1,
        // which memory() reports as not measured.
        QFile status(QStringLiteral("/proc/%1/status").arg(m_server.pid()));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        const QByteArray key = QByteArray(kind) + ':';
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith(key))
                return line.mid(key.size()).trimmed().split(' ').value(0).toLongLong() * 1024;
        }
        return -1;
    }

private:
    AppServer m_server;
};

// One row of the final table, with its cells already formatted. `verdict` and `broken` are
// separate on purpose: a figure that is merely too slow is FAIL but not broken, and a smoke run
// looks only at `broken`.
struct Line
{
    QString id;
    QString what;
    QString figure;
    QString reference;
    QString ratio;
    QString target;
    QString verdict; // PASS, FAIL, INFO
    bool broken = false; // not measured, or the two sides did not do the same work
    QString note;
};

// Holds the settings of one run and the lines gathered so far. The figures run one at a time on
// the calling thread, and those that start threads join them before adding a line, so m_lines
// needs no lock.
class Harness
{
public:
    // A smoke run is also a quick one. The initializer of m_quick reads m_smoke, so m_smoke must
    // stay declared first.
    explicit Harness(const Args &args)
        : m_smoke(args.has(QStringLiteral("smoke"))),
          m_quick(m_smoke || args.has(QStringLiteral("quick"))), m_cores(usableCores())
    {
        const QString bin = QCoreApplication::applicationDirPath();
        // The server next to the bench is used unless ZEB_APPSERVER names another binary.
        m_server = QProcessEnvironment::systemEnvironment().value(
            QStringLiteral("ZEB_APPSERVER"), bin + QStringLiteral("/zeb-appserver"));
        m_work = args.text(QStringLiteral("work"), bin + QStringLiteral("/../bench-data"));
        QDir().mkpath(m_work);
        // Made absolute only after the directory exists; the paths derived from it are handed to
        // child processes and servers.
        m_work = QDir(m_work).absolutePath();
        m_log = m_work + QStringLiteral("/appserver.log");
        // Removed once per run and not per server, since the servers of a run are all given this
        // one log.
        QFile::remove(m_log);
        // "p1, p6" becomes P1 and P6. An empty list means that all the figures are wanted.
        for (const QString &p : args.text(QStringLiteral("only")).split(u',', Qt::SkipEmptyParts))
            m_only << p.trimmed().toUpper();
        m_firebird = QProcessEnvironment::systemEnvironment().value(
            QStringLiteral("ZEB_TEST_FIREBIRD_URL"));
        // m_large must equal the last entry of m_sizes in each mode: listLoad() recognises the
        // large case by comparing with it, and only then measures against P0 and keeps the times
        // for P2.
        m_large = m_smoke ? 2000 : m_quick ? 100000 : 1000000;
        m_sizes = m_smoke ? std::vector<qint64>{500, 2000}
            : m_quick     ? std::vector<qint64>{20000, 100000}
                          : std::vector<qint64>{100000, 1000000};
    }

    // Runs the figures, then prints the table in a second pass, because the column widths are
    // known only when all the lines exist. Returns 0 or 1 as the process result.
    int run()
    {
        QElapsedTimer clock;
        clock.start();
        progress(QStringLiteral("%1 núcleo(s) utilizáveis de %2; modo %3; dados em %4")
                     .arg(m_cores)
                     .arg(QThread::idealThreadCount())
                     .arg(m_quick ? QStringLiteral("rápido") : QStringLiteral("completo"), m_work));
        step(QStringLiteral("P0"), [this] { bestPlan(); });
        step(QStringLiteral("P1"), [this] { listLoad(); });
        step(QStringLiteral("P2"), [this] { qtModel(); });
        step(QStringLiteral("P3"), [this] { memory(); });
        step(QStringLiteral("P4"), [this] { scan(); });
        step(QStringLiteral("P5"), [this] { grid(); });
        step(QStringLiteral("P6"), [this] { cancel(); });
        step(QStringLiteral("P7"), [this] { load(); });
        step(QStringLiteral("P8"), [this] { readsDuringCancel(); });
        step(QStringLiteral("P9"), [this] { manyClients(); });
        // Two steps may share an id, so asking for P10 alone runs both the SQLite and the Firebird
        // one. In the same way P1 brings in the Firebird loads and the breakdown.
        step(QStringLiteral("P10"), [this] { fewBeside(); });
        step(QStringLiteral("P10"), [this] { fewBesideFirebird(); });
        step(QStringLiteral("P1"), [this] { firebird(); });
        step(QStringLiteral("P1"), [this] { breakdown(); });

        std::printf("\nzeb-bench %s: %d usable core(s) of %d, %s, %s\n",
                    m_smoke       ? "--smoke"
                        : m_quick ? "--quick"
                                  : "(full)",
                    m_cores, QThread::idealThreadCount(),
                    QSysInfo::prettyProductName().toUtf8().constData(),
                    QDateTime::currentDateTime().toString(Qt::ISODate).toUtf8().constData());
        // The id column is fixed at four characters; the others grow to their longest cell.
        int widths[6] = {4, 0, 0, 0, 0, 0};
        for (const Line &l : m_lines) {
            widths[1] = qMax(widths[1], int(l.what.size()));
            widths[2] = qMax(widths[2], int(l.figure.size()));
            widths[3] = qMax(widths[3], int(l.reference.size()));
            widths[4] = qMax(widths[4], int(l.ratio.size()));
            widths[5] = qMax(widths[5], int(l.target.size()));
        }
        int failed = 0, passed = 0, broken = 0;
        for (const Line &l : m_lines) {
            // A negative width aligns to the left and a positive one to the right, so names and
            // targets start together and figures end together.
            const QString text = QStringLiteral("%1 %2  %3  %4  %5  %6  %7")
                                     .arg(l.id, -widths[0])
                                     .arg(l.what, -widths[1])
                                     .arg(l.figure, widths[2])
                                     .arg(l.reference, widths[3])
                                     .arg(l.ratio, widths[4])
                                     .arg(l.target, -widths[5])
                                     .arg(l.verdict);
            std::printf("%s%s\n", text.toUtf8().constData(),
                        l.note.isEmpty() ? "" : ("  " + l.note).toUtf8().constData());
            // INFO lines count neither as passed nor as failed, so the two totals can add up to
            // less than the number of lines.
            failed += l.verdict == QLatin1String("FAIL");
            passed += l.verdict == QLatin1String("PASS");
            broken += l.broken;
        }
        std::printf("%d PASS, %d FAIL in %.0f s\n", passed, failed, double(clock.elapsed()) / 1000);
        std::fflush(stdout);
        // A smoke run proves that every figure can be measured; its timings prove nothing.
        if (m_smoke)
            return broken ? 1 : 0;
        // In a quick or full run one FAIL is enough for exit code 1, whether it comes from a slow
        // figure or from one that could not be measured.
        return failed ? 1 : 0;
    }

private:
    bool wanted(const QString &id) const { return m_only.isEmpty() || m_only.contains(id); }

    // An Exception ends only the figure that raised it: it leaves a broken FAIL line with the
    // message as its note, and the next step goes on. Lines the figure had added before stay in
    // the table.
    void step(const QString &id, const std::function<void()> &body)
    {
        if (!wanted(id))
            return;
        try {
            body();
        } catch (const Exception &e) {
            add({id, QStringLiteral("(not measured)"), QString(), QString(), QString(), QString(),
                 QStringLiteral("FAIL"), true, e.Message()});
        }
    }

    // Also shows the line on stderr right away, since the table itself comes only after the last
    // figure.
    void add(const Line &line)
    {
        m_lines.push_back(line);
        progress(QStringLiteral("%1 %2: %3 / %4 = %5 (%6) %7 %8")
                     .arg(line.id, line.what, line.figure, line.reference, line.ratio, line.target,
                          line.verdict, line.note));
    }

    // For figures where less is better. 120 ms against 100 ms under a limit of 1.3 gives "1.20x"
    // and PASS. `extraOk` says that both sides did the same work; when it is false the line fails
    // however good the ratio.
    void ratioLine(const QString &id, const QString &what, double figure, double reference,
                   double limit, const QString &figureName, const QString &referenceName,
                   bool extraOk = true)
    {
        const double ratio = figure / reference;
        // A zero or missing reference makes the ratio infinite or NaN; the line then fails and
        // counts as broken. Exceeding the limit alone does not make it broken.
        add({id, what, figureName + QLatin1Char(' ') + ms(figure),
             referenceName + QLatin1Char(' ') + ms(reference),
             QStringLiteral("%1x").arg(ratio, 0, 'f', 2),
             QStringLiteral("<= %1x").arg(limit, 0, 'f', 2),
             (ratio <= limit && extraOk && std::isfinite(ratio)) ? QStringLiteral("PASS")
                                                                 : QStringLiteral("FAIL"),
             !extraOk || !std::isfinite(ratio), QString()});
    }

    // The SQLite database with `invoices` in the calculation, made once and kept.
    QString sqlite(qint64 invoices, bool cancellable)
    {
        // The two variants of a size live side by side, for instance inv-1000000.sqlite and
        // inv-1000000-c.sqlite.
        const QString path = QStringLiteral("%1/inv-%2%3.sqlite")
                                 .arg(m_work)
                                 .arg(invoices)
                                 .arg(cancellable ? QStringLiteral("-c") : QString());
        const QString stamp = path + QStringLiteral(".stamp");
        // For version 6, 1000000 invoices and the cancellable variant the stamp reads "v6 1000000
        // 1". A difference in any of the three makes the file be generated anew.
        const QByteArray expected = QStringLiteral("v%1 %2 %3\n")
                                        .arg(kGeneratorVersion)
                                        .arg(invoices)
                                        .arg(cancellable)
                                        .toLatin1();
        QFile stampFile(stamp);
        // The file is reused only if it exists and its stamp matches to the byte; the database
        // itself is not opened to check.
        if (QFileInfo::exists(path) && stampFile.open(QIODevice::ReadOnly)
            && stampFile.readAll() == expected)
            return path;
        stampFile.close();
        progress(QStringLiteral("gerando %1 notas em %2").arg(count(invoices), path));
        QElapsedTimer clock;
        clock.start();
        generate(QStringLiteral("sqlite:") + path, {invoices, cancellable});
        if (countInvoices(QStringLiteral("sqlite:") + path) != invoices)
            throw Exception(QStringLiteral("o gerador não fez %1 notas").arg(invoices));
        // Written last, after the count has matched, because later runs accept the file on the
        // strength of this stamp.
        QFile out(stamp);
        out.open(QIODevice::WriteOnly);
        out.write(expected);
        progress(QStringLiteral("  pronto em %1 s").arg(double(clock.elapsed()) / 1000, 0, 'f', 1));
        return path;
    }

    // Keeps the server and directory of the configured URL and replaces the file name:
    // ".../test.fdb" becomes ".../bench-100000.fdb". There is no stamp here: the invoice count
    // alone decides whether the database is used again.
    QString firebirdUrl(qint64 invoices)
    {
        QString url = m_firebird;
        url.truncate(url.lastIndexOf(u'/') + 1);
        url += QStringLiteral("bench-%1.fdb").arg(invoices);
        if (countInvoices(url) != invoices) {
            progress(QStringLiteral("gerando %1 notas no Firebird").arg(count(invoices)));
            QElapsedTimer clock;
            clock.start();
            generate(url, {invoices, false});
            if (countInvoices(url) != invoices)
                throw Exception(
                    QStringLiteral("o gerador não fez %1 notas no Firebird").arg(invoices));
            progress(
                QStringLiteral("  pronto em %1 s").arg(double(clock.elapsed()) / 1000, 0, 'f', 1));
        }
        return url;
    }

    // A copy of the generated database `master` for one figure's own use, changed by `prepare`
    // once and kept while the master stays the same. The product's figures never read it.
    QString derived(const QString &master, const QString &kind,
                    const std::function<void(const QString &)> &prepare)
    {
        // The kind goes in front of the master's file name, so copies for different figures do not
        // collide.
        const QString path
            = QStringLiteral("%1/%2-%3").arg(m_work, kind, QFileInfo(master).fileName());
        QFile masterStamp(master + QStringLiteral(".stamp"));
        if (!masterStamp.open(QIODevice::ReadOnly))
            throw Exception(QStringLiteral("sem o selo de %1").arg(master));
        // Contains the master's stamp, so a regenerated master makes the copy stale too. The "v1"
        // covers the preparation itself and must change when what `prepare` does changes, or the
        // old copies would be kept.
        const QByteArray expected = masterStamp.readAll() + kind.toLatin1() + " v1\n";
        QFile stampFile(path + QStringLiteral(".stamp"));
        if (QFileInfo::exists(path) && stampFile.open(QIODevice::ReadOnly)
            && stampFile.readAll() == expected)
            return path;
        stampFile.close();
        progress(QStringLiteral("preparando %1").arg(path));
        // Copy, change, then stamp: the stamp stands for a finished preparation, and a `prepare`
        // that throws never reaches it.
        copyDurably(master, path);
        prepare(path);
        QFile out(path + QStringLiteral(".stamp"));
        out.open(QIODevice::WriteOnly);
        out.write(expected);
        return path;
    }

    // The bench's own copy with the covering index of bestSelect().
    QString bestCopy(qint64 invoices)
    {
        return derived(sqlite(invoices, false), QStringLiteral("best"),
                       [](const QString &path) { sqliteAddCoveringIndex(path); });
    }

    // The number of repeats wanted; callers that work in three rounds divide it and round up, so
    // they may measure a few more.
    int repeatsFor(qint64 invoices) const
    {
        if (m_smoke)
            return 1;
        if (m_quick)
            return 3;
        return invoices >= 1000000 ? 5 : 7;
    }

    // The engine's SELECT and the screen's load, in turns, on one server; with `best`, the
    // engine's best plan on the bench's copy `bestUrl` too. A best plan that cannot be measured
    // leaves its reason in `bestError` and the other two figures stand.
    void listPair(const QString &url, qint64 invoices, Samples *engine, Samples *e2e,
                  const QString &bestUrl = QString(), Samples *best = nullptr,
                  QString *bestError = nullptr)
    {
        Server server(m_server, url, 4, m_log);
        // Shared over three rounds, rounded up: 7 gives 3 per round and 9 in all, 5 gives 2 and 6
        // in all. A smoke run does one round of one.
        const int repeats = repeatsFor(invoices);
        const QString port = QString::number(server.port());
        // Three rounds in turn, so that a busy or quiet spell of the machine falls on both.
        const QString per = QString::number((repeats + 2) / 3);
        for (int round = 0; round < (m_smoke ? 1 : 3); ++round) {
            engine->merge(runChild({QStringLiteral("child-engine"), QStringLiteral("--database"),
                                    url, QStringLiteral("--repeats"), per}));
            e2e->merge(runChild({QStringLiteral("child-load"), QStringLiteral("--port"), port,
                                 QStringLiteral("--repeats"), per}));
            // After a first failure the best plan is not tried again. `bestError` must be given
            // whenever `best` is.
            if (best && bestError->isEmpty()) {
                try {
                    best->merge(bestRun(bestUrl, per));
                } catch (const Exception &e) {
                    *bestError = e.Message();
                }
            }
        }
    }

    // The --best child runs bestSelect() and not the server's SELECT, so `bestUrl` must be a copy
    // that has the covering index.
    Samples bestRun(const QString &bestUrl, const QString &repeats)
    {
        return runChild({QStringLiteral("child-engine"), QStringLiteral("--database"), bestUrl,
                         QStringLiteral("--repeats"), repeats, QStringLiteral("--best")});
    }

    // P0: the same rows by the plan a database engineer would give the schema, beside the
    // engine running the server's own SELECT, both opened as the server opens its readers.
    void bestPlan()
    {
        // The product's SELECT runs on the plain database and the best one on the indexed copy.
        // The copy gets its index before the first round, so that cost is not measured.
        const QString url = QStringLiteral("sqlite:") + sqlite(m_large, false);
        const QString best = QStringLiteral("sqlite:") + bestCopy(m_large);
        const QString per = QString::number((repeatsFor(m_large) + 2) / 3);
        Samples engine, fast;
        for (int round = 0; round < (m_smoke ? 1 : 3); ++round) {
            engine.merge(runChild({QStringLiteral("child-engine"), QStringLiteral("--database"),
                                   url, QStringLiteral("--repeats"), per}));
            fast.merge(bestRun(best, per));
        }
        const bool same = sameCheck(engine, fast, QStringLiteral("P0"));
        const double figure = median(fast.all(QStringLiteral("engine_ms")));
        const double reference = median(engine.all(QStringLiteral("engine_ms")));
        // There is no limit to meet, so a good measurement is INFO. FAIL remains for different
        // contents or a missing time.
        const bool broken = !same || !std::isfinite(figure / reference);
        add({QStringLiteral("P0"), QStringLiteral("engine best plan %1 SQLite").arg(count(m_large)),
             QStringLiteral("covering index ") + ms(figure),
             QStringLiteral("product SELECT ") + ms(reference),
             QStringLiteral("%1x").arg(figure / reference, 0, 'f', 2), QStringLiteral("reported"),
             broken ? QStringLiteral("FAIL") : QStringLiteral("INFO"), broken, QString()});
    }

    // Compares the content summaries the two children printed. A missing one never matches, not
    // even another missing one: two sides that printed nothing have proved nothing. The difference
    // goes to stderr, as the table has no room for it.
    bool sameCheck(const Samples &a, const Samples &b, const QString &what)
    {
        const QString x = a.texts.count(QStringLiteral("check"))
            ? a.texts.at(QStringLiteral("check"))
            : QString();
        const QString y = b.texts.count(QStringLiteral("check"))
            ? b.texts.at(QStringLiteral("check"))
            : QString();
        if (!x.isEmpty() && x == y)
            return true;
        progress(QStringLiteral("%1: conteúdos diferentes: \"%2\" e \"%3\"").arg(what, x, y));
        return false;
    }

    // Loads each size through the server and compares it with the engine on the same file. The
    // large size is also held against P0, so it gives two lines with different limits, 1.3 and
    // 1.5.
    void listLoad()
    {
        for (qint64 n : m_sizes) {
            const QString url = QStringLiteral("sqlite:") + sqlite(n, false);
            const bool large = n == m_large;
            // Only the large size has an indexed copy; for the smaller one the URL stays empty and
            // listPair() gets no `best`.
            const QString bestUrl = large ? QStringLiteral("sqlite:") + bestCopy(n) : QString();
            Samples engine, e2e, best;
            QString bestError;
            listPair(url, n, &engine, &e2e, bestUrl, large ? &best : nullptr, &bestError);
            const bool same = sameCheck(engine, e2e, QStringLiteral("P1"));
            const double e2eMs = median(e2e.all(QStringLiteral("e2e_ms")));
            ratioLine(QStringLiteral("P1"), QStringLiteral("list load %1 SQLite").arg(count(n)),
                      e2eMs, median(engine.all(QStringLiteral("engine_ms"))), 1.3,
                      QStringLiteral("e2e"), QStringLiteral("engine"), same);
            if (!large)
                continue;
            // Kept for qtModel(), which then need not repeat the most expensive loads.
            m_largeE2e = e2e.all(QStringLiteral("e2e_ms"));
            // The comparison with the engine is already in the table. Only the one with P0 is
            // marked as not measured, with the reason as its note.
            if (!bestError.isEmpty()) {
                add({QStringLiteral("P1"),
                     QStringLiteral("list load %1 SQLite vs P0").arg(count(n)), QString(),
                     QString(), QString(), QStringLiteral("<= 1.50x"), QStringLiteral("FAIL"), true,
                     bestError});
                continue;
            }
            // Passes only if the engine, the screen and the best plan all saw the same content.
            ratioLine(
                QStringLiteral("P1"), QStringLiteral("list load %1 SQLite vs P0").arg(count(n)),
                e2eMs, median(best.all(QStringLiteral("engine_ms"))), 1.5, QStringLiteral("e2e"),
                QStringLiteral("P0"), same && sameCheck(best, e2e, QStringLiteral("P1 vs P0")));
        }
    }

    void qtModel()
    {
        const QString url = QStringLiteral("sqlite:") + sqlite(m_large, false);
        // Happens when P2 is asked for without P1, or when P1 failed before it reached the large
        // size.
        if (m_largeE2e.empty()) {
            Samples engine, e2e;
            listPair(url, m_large, &engine, &e2e);
            m_largeE2e = e2e.all(QStringLiteral("e2e_ms"));
        }
        Samples model;
        const QString per = QString::number((repeatsFor(m_large) + 2) / 3);
        for (int round = 0; round < (m_smoke ? 1 : 3); ++round)
            model.merge(runChild({QStringLiteral("child-qtmodel"), QStringLiteral("--database"),
                                  url, QStringLiteral("--repeats"), per}));
        const bool rows = qint64(model.one(QStringLiteral("qtmodel_rows"))) == m_large;
        // The limit of 1.0 means that the whole way through the server must not take longer than
        // QSqlQueryModel on the database file. The row count must match too, or a partly filled
        // model would look fast.
        ratioLine(QStringLiteral("P2"),
                  QStringLiteral("list load %1 vs QSqlQueryModel").arg(count(m_large)),
                  median(m_largeE2e), median(model.all(QStringLiteral("qtmodel_ms"))), 1.0,
                  QStringLiteral("e2e"), QStringLiteral("QSqlQueryModel"), rows);
    }

    // Two parts: first the growth of the screen process per invoice, then the growth of the server
    // under concurrent loads. Each part has its own server, so the second starts without the first
    // one's caches.
    void memory()
    {
        const QString url = QStringLiteral("sqlite:") + sqlite(m_large, false);
        Server server(m_server, url, 4, m_log);
        // Three loads in one screen process, as a user reloading the list lives with: every
        // figure against what was resident before the first.
        constexpr int kLoads = 3;
        std::vector<double> peak, reload, held;
        for (int r = 0; r < (m_smoke ? 1 : 3); ++r) {
            const Samples s = runChild({QStringLiteral("child-memory"), QStringLiteral("--port"),
                                        QString::number(server.port()), QStringLiteral("--loads"),
                                        QString::number(kLoads)});
            const double before = s.one(QStringLiteral("rss_before"));
            const std::vector<double> reloads = s.all(QStringLiteral("rss_peak_reload"));
            // The first load reports its peak under another key, so three loads must leave exactly
            // two reload peaks.
            if (reloads.size() != std::size_t(kLoads - 1))
                throw Exception(QStringLiteral("P3: %1 recargas medidas").arg(reloads.size()));
            // Growth over the level before the first load, per invoice: 80,000,000 bytes over
            // 1,000,000 invoices are 80 bytes, within the limit of 100.
            peak.push_back((s.one(QStringLiteral("rss_peak")) - before) / double(m_large));
            // The worst of the reloads counts, so a peak in just one of them is not averaged away.
            reload.push_back((*std::max_element(reloads.begin(), reloads.end()) - before)
                             / double(m_large));
            held.push_back((s.one(QStringLiteral("rss_after")) - before) / double(m_large));
        }
        // Turns bytes per invoice back into a total for the figure column: 80 bytes times
        // 1,000,000 invoices shows as 76.3 MiB. The verdict rests on the bytes per invoice; NaN
        // fails the comparison and is marked as broken.
        const auto memoryLine = [&](const QString &what, double perInvoice, double limit) {
            add({QStringLiteral("P3"), what,
                 QStringLiteral("%1 MiB").arg(perInvoice * double(m_large) / 1048576.0, 0, 'f', 1),
                 QStringLiteral("%1 invoices").arg(count(m_large)),
                 QStringLiteral("%1 B/inv").arg(perInvoice, 0, 'f', 1),
                 QStringLiteral("<= %1 B/inv").arg(limit, 0, 'f', 0),
                 perInvoice <= limit ? QStringLiteral("PASS") : QStringLiteral("FAIL"),
                 !std::isfinite(perInvoice), QString()});
        };
        memoryLine(QStringLiteral("memory peak growth, first load %1").arg(count(m_large)),
                   median(peak), 100);
        memoryLine(
            QStringLiteral("memory peak growth, reloads 2-%1 %2").arg(kLoads).arg(count(m_large)),
            median(reload), 150);
        memoryLine(QStringLiteral("memory held after %1 loads %2").arg(kLoads).arg(count(m_large)),
                   median(held), 48);

        // The server's own memory over rounds of as many concurrent loads as it has workers, so
        // that every worker reads the whole list each round. The answer's text is freed once
        // sent; what stays is each worker's page cache, whatever the size of the database.
        Server fresh(m_server, url, 4, m_log);
        const auto loadRound = [&] {
            std::atomic<bool> failed{false};
            std::vector<std::thread> threads;
            for (int c = 0; c < 4; ++c) {
                // An exception that leaves a std::thread ends the whole program, so a failure is
                // only noted in the flag and raised by loadRound() once all four threads are
                // joined.
                threads.emplace_back([&] {
                    RpcClient client;
                    try {
                        if (!client.connectTo(fresh.port())
                            || client.callRaw(QStringLiteral("GetNotasApur"), listArgs()).isEmpty())
                            failed = true;
                    } catch (const Exception &) {
                        failed = true;
                    }
                });
            }
            for (std::thread &t : threads)
                t.join();
            if (failed)
                throw Exception(QStringLiteral("uma carga do servidor falhou"));
        };
        const auto mib = [](qint64 bytes) {
            return double(bytes) / 1048576.0;
        };
        // The level after the start and before any load; later readings are differences from it.
        const qint64 anonBefore = fresh.resident("RssAnon"), fileBefore = fresh.resident("RssFile");
        const int rounds = m_smoke ? 2 : 4;
        std::vector<double> after;
        qint64 anon = -1, file = -1;
        for (int r = 0; r < rounds; ++r) {
            loadRound();
            anon = fresh.resident("RssAnon");
            file = fresh.resident("RssFile");
            // Anonymous and file-backed memory are taken together: from 10 and 5 MiB to 30 and 8
            // MiB is a growth of 23.
            after.push_back(mib(anon + file - anonBefore - fileBefore));
        }
        QStringList each;
        for (const double a : after)
            each << QStringLiteral("+%1").arg(a, 0, 'f', 0);
        // The highest round decides and not the last, so memory given back later does not hide a
        // peak. The rounds are also listed one by one, which shows whether the growth levels off.
        const double growth = *std::max_element(after.begin(), after.end());
        add({QStringLiteral("P3"),
             QStringLiteral("server resident, %1 rounds of 4 loads %2")
                 .arg(rounds)
                 .arg(count(m_large)),
             QStringLiteral("anon %1 file %2 MiB")
                 .arg(mib(anon), 0, 'f', 1)
                 .arg(mib(file), 0, 'f', 1),
             QStringLiteral("rounds %1 MiB").arg(each.join(u' ')),
             QStringLiteral("+%1 MiB").arg(growth, 0, 'f', 1), QStringLiteral("<= +32 MiB"),
             growth <= 32 ? QStringLiteral("PASS") : QStringLiteral("FAIL"), anon < 0 || file < 0,
             QString()});
    }

    void scan()
    {
        const QString url = QStringLiteral("sqlite:") + sqlite(m_large, false);
        Server server(m_server, url, 4, m_log);
        const Samples s = runChild({QStringLiteral("child-scan"), QStringLiteral("--port"),
                                    QString::number(server.port()), QStringLiteral("--repeats"),
                                    QString::number(m_smoke ? 1 : 15)});
        // The scan must cause exactly one repaint and one signal, both after it and none during
        // it, and find the same answer. A value the child did not print is NaN, which equals
        // nothing, so it fails here too.
        const bool once = s.one(QStringLiteral("repaints_min")) == 1
            && s.one(QStringLiteral("repaints_max")) == 1
            && s.one(QStringLiteral("paints_during")) == 0
            && s.one(QStringLiteral("signals_during")) == 0
            && s.one(QStringLiteral("signals_after")) == 1
            && s.one(QStringLiteral("same_answer")) == 1;
        if (!once)
            progress(
                QStringLiteral("P4: repinturas %1..%2, durante %3, sinais %4 durante e %5 depois, "
                               "mesma resposta %6")
                    .arg(s.one(QStringLiteral("repaints_min")))
                    .arg(s.one(QStringLiteral("repaints_max")))
                    .arg(s.one(QStringLiteral("paints_during")))
                    .arg(s.one(QStringLiteral("signals_during")))
                    .arg(s.one(QStringLiteral("signals_after")))
                    .arg(s.one(QStringLiteral("same_answer"))));
        // `once` goes in as the extra condition: a fast scan with the wrong number of repaints
        // still fails. The reference is the same child's loop over a plain vector, with three
        // times its time allowed.
        ratioLine(QStringLiteral("P4"),
                  QStringLiteral("blocked scan %1, %2")
                      .arg(count(m_large),
                           once ? QStringLiteral("1 repaint") : QStringLiteral("repaints wrong")),
                  median(s.all(QStringLiteral("scan_ms"))),
                  median(s.all(QStringLiteral("loop_ms"))), 3.0, QStringLiteral("scan"),
                  QStringLiteral("vector"), once);
    }

    // Both servers are alive at once and a single child measures both, so the two times come from
    // the same process. The limit of 1.5 between 1,000 rows and the large list checks that the
    // last page's cost hardly depends on the list's length.
    void grid()
    {
        Server small(m_server, QStringLiteral("sqlite:") + sqlite(1000, false), 2, m_log);
        Server large(m_server, QStringLiteral("sqlite:") + sqlite(m_large, false), 2, m_log);
        const Samples s = runChild({QStringLiteral("child-grid"), QStringLiteral("--small"),
                                    QString::number(small.port()), QStringLiteral("--large"),
                                    QString::number(large.port()), QStringLiteral("--repeats"),
                                    QString::number(m_smoke ? 1 : 21)});
        const bool rows = qint64(s.one(QStringLiteral("small_rows"))) == 1000
            && qint64(s.one(QStringLiteral("large_rows"))) == m_large;
        ratioLine(QStringLiteral("P5"),
                  QStringLiteral("grid last page %1 vs 1,000").arg(count(m_large)),
                  median(s.all(QStringLiteral("grid_large_ms"))),
                  median(s.all(QStringLiteral("grid_small_ms"))), 1.5, QStringLiteral("large"),
                  QStringLiteral("small"), rows);
    }

    // Makes `to` a fresh copy of the main file alone, so `from` must have no changes left only in
    // a log of its own, and nobody may have either file open for writing.
    static void copyDurably(const QString &from, const QString &to)
    {
        // QFile::copy does not overwrite, so the old file has to go. Its side files go too: SQLite
        // could otherwise apply a leftover log or journal to the new copy.
        for (const char *suffix : {"", "-journal", "-wal", "-shm"})
            QFile::remove(to + QLatin1String(suffix));
        if (!QFile::copy(from, to))
            throw Exception(QStringLiteral("não foi possível copiar %1").arg(from));
        // Forces the copy to disk now. Otherwise the pages still waiting to be written could be
        // flushed during the timed commit and be charged to it.
        QFile file(to);
        if (file.open(QIODevice::ReadWrite)) {
            ::fsync(file.handle());
            file.close();
        }
    }

    // Times the cancellation through the server against the bare DELETE, in turns. Both destroy
    // their data, so each gets a new copy and the master stays whole.
    void cancel()
    {
        const QString master = sqlite(m_large, true);
        const QString work = m_work + QStringLiteral("/cancel-work.sqlite");
        const QString url = QStringLiteral("sqlite:") + work;
        const int repeats = m_smoke ? 1 : m_quick ? 3 : 5;
        std::vector<double> cancelMs, deleteMs;
        bool ok = true;
        for (int r = 0; r < repeats; ++r) {
            copyDurably(master, work);
            {
                Server server(m_server, url, 2, m_log);
                RpcClient client;
                if (!client.connectTo(server.port()))
                    throw Exception(client.error());
                // The server's start and the connection are already done; only the call and its
                // answer are timed.
                QElapsedTimer clock;
                clock.start();
                const Rpc::Response answer
                    = client.call(QStringLiteral("CancelaApurac"), cancelArgs());
                cancelMs.push_back(double(clock.nsecsElapsed()) / 1e6);
                // A wrong answer does not stop the figure: `ok` stays false to the end, and the
                // line is printed with its times but as FAIL.
                if (answer.isError || answer.value.toString() != QLatin1String("OK")) {
                    ok = false;
                    progress(
                        QStringLiteral("P6: resposta \"%1\"")
                            .arg(answer.isError ? answer.errorMessage : answer.value.toString()));
                }
            }
            // The answer is not taken at its word: the database must have no invoices left. The
            // server's scope has ended by now, so the file is free to be counted and replaced.
            ok = ok && countInvoices(url) == 0;
            copyDurably(master, work);
            qint64 deleted = 0;
            deleteMs.push_back(sqliteDelete(work, &deleted));
            // Proves that the DELETE removed the same number of invoices as the cancellation had
            // to.
            ok = ok && deleted == m_large;
        }
        QFile::remove(work);
        ratioLine(QStringLiteral("P6"), QStringLiteral("cancel %1 SQLite").arg(count(m_large)),
                  median(cancelMs), median(deleteMs), 1.6, QStringLiteral("cancel"),
                  QStringLiteral("DELETE"), ok);
    }

    // `count` clients, each calling GetNotasApur for the 1,000 invoices again and again for
    // `seconds`, decoding each answer: the answers per second of all together. Raises on any
    // failed or different answer.
    double throughput(quint16 port, int count, double seconds, std::vector<double> *latencies)
    {
        // A starting gate: the clients connect and report, then wait until `go` releases them
        // together, so connecting is not part of the measured time.
        std::atomic<int> ready{0};
        std::atomic<bool> go{false};
        std::atomic<bool> failed{false};
        // One list per client, so the threads write their times without a lock; they are joined
        // before the lists are read.
        std::vector<std::vector<double>> each(static_cast<std::size_t>(count));
        std::vector<std::thread> threads;
        for (int c = 0; c < count; ++c) {
            threads.emplace_back([&, c] {
                RpcClient client;
                const bool connected = client.connectTo(port);
                // Counted even if the connection failed; otherwise the wait for `ready` below
                // would never end.
                ++ready;
                while (!go)
                    std::this_thread::yield();
                if (!connected) {
                    failed = true;
                    return;
                }
                QElapsedTimer total;
                total.start();
                try {
                    // The first answer is decoded and checked; every later one must be the
                    // same text but for its id, so the clients spend their time waiting on
                    // the server rather than decoding the same list again.
                    QByteArray first;
                    // The limit is looked at only between requests: one begun in time is finished
                    // and counted, so a client may run a little over `seconds`.
                    while (double(total.elapsed()) < seconds * 1000) {
                        QElapsedTimer one;
                        one.start();
                        const QByteArray line
                            = client.callRaw(QStringLiteral("GetNotasApur"), listArgs());
                        const double took = double(one.nsecsElapsed()) / 1e6;
                        // The comparison starts at "result" and so leaves out what comes before
                        // it, where the changing id stands.
                        const qsizetype at = line.indexOf("\"result\"");
                        if (first.isEmpty()) {
                            const Rpc::Response r = Rpc::parseResponse(line, client.lastId(), 2);
                            const DataTablePtr table = r.value.value<DataTablePtr>();
                            // Exactly 1,000 rows are expected, so this method can be used only on
                            // a server with the 1,000-invoice database.
                            if (r.isError || !table || table->rowCount() != 1000 || at < 0) {
                                failed = true;
                                return;
                            }
                            first = line.mid(at);
                        } else if (at < 0 || line.size() - at != first.size()
                                   || std::memcmp(line.constData() + at, first.constData(),
                                                  std::size_t(first.size()))
                                       != 0) {
                            failed = true;
                            return;
                        }
                        each[std::size_t(c)].push_back(took);
                    }
                } catch (const Exception &) {
                    failed = true;
                }
            });
        }
        while (ready < count)
            std::this_thread::yield();
        QElapsedTimer wall;
        wall.start();
        go = true;
        for (std::thread &t : threads)
            t.join();
        // Taken after the last client has ended and not set to `seconds`, since the overrun
        // answers are counted too: 300 answers in 3.1 seconds are 97 per second, not 100.
        const double elapsed = double(wall.nsecsElapsed()) / 1e9;
        if (failed)
            throw Exception(QStringLiteral("um cliente falhou sob carga"));
        std::size_t done = 0;
        for (const auto &v : each) {
            done += v.size();
            // The caller may pass no list when only the rate matters; the times of all the clients
            // are appended to what earlier rounds left there.
            if (latencies)
                latencies->insert(latencies->end(), v.begin(), v.end());
        }
        return double(done) / elapsed;
    }

    // How far the server's rate grows from one client to eight, with a worker for each. One and
    // eight clients are measured in turns, so a slow spell of the machine does not fall on only
    // one of them.
    void load()
    {
        const QString url = QStringLiteral("sqlite:") + sqlite(1000, false);
        const int clients = 8;
        Server server(m_server, url, clients, m_log);
        const double seconds = m_smoke ? 0.3 : m_quick ? 2 : 3;
        const quint16 port = server.port();
        const auto round = [&](int count, std::vector<double> *latencies) {
            return throughput(port, count, seconds, latencies);
        };

        round(1, nullptr); // warm-up: caches, connections, the server's first queries
        std::vector<double> single, multi, latencies, singleLatencies;
        for (int r = 0; r < (m_smoke ? 1 : 3); ++r) {
            single.push_back(round(1, &singleLatencies));
            multi.push_back(round(clients, &latencies));
        }
        const double one = median(single);
        const double many = median(multi);
        // Clients beyond the number of cores cannot add throughput, so the goal follows the
        // smaller number: 2.8 on 4 cores, 5.6 on 8 or more.
        const double limit = 0.7 * std::min(clients, m_cores);
        const double ratio = many / one;
        // Built by hand because ratioLine() passes low ratios, while here the higher one is
        // better.
        add({QStringLiteral("P7"),
             QStringLiteral("8 clients x 1,000 invoices, p50 %1 p99 %2 (1 client p99 %3)")
                 .arg(ms(percentile(latencies, 0.5)), ms(percentile(latencies, 0.99)),
                      ms(percentile(singleLatencies, 0.99))),
             QStringLiteral("8 clients %1 req/s").arg(many, 0, 'f', 0),
             QStringLiteral("1 client %1 req/s").arg(one, 0, 'f', 0),
             QStringLiteral("%1x").arg(ratio, 0, 'f', 2),
             QStringLiteral(">= %1x (0.7 x %2 cores)")
                 .arg(limit, 0, 'f', 2)
                 .arg(std::min(clients, m_cores)),
             ratio >= limit ? QStringLiteral("PASS") : QStringLiteral("FAIL"),
             !std::isfinite(ratio), QString()});
    }

    // Many more clients than P7, one server. Its workers share one queue of requests, so more
    // of them than there are cores would only take turns on the same cores: as many workers as
    // clients up to the cores, min(64, cores).
    void manyClients()
    {
        const QString url = QStringLiteral("sqlite:") + sqlite(1000, false);
        const int clients = 64;
        // Used for the number of workers and for the goal alike, so on 8 cores 64 clients share 8
        // workers and must reach 4.8 times the rate of one client.
        const int usable = std::min(clients, m_cores);
        Server server(m_server, url, usable, m_log);
        const double seconds = m_smoke ? 0.3 : m_quick ? 2 : 3;
        const quint16 port = server.port();
        throughput(port, 1, seconds, nullptr); // warm-up
        std::vector<double> single, multi, latencies;
        for (int r = 0; r < (m_smoke ? 1 : 3); ++r) {
            single.push_back(throughput(port, 1, seconds, nullptr));
            multi.push_back(throughput(port, clients, seconds, &latencies));
        }
        const double one = median(single);
        const double many = median(multi);
        const double limit = 0.6 * usable;
        const double ratio = many / one;
        add({QStringLiteral("P9"),
             QStringLiteral("64 clients x 1,000 invoices, %1 workers, p50 %2 p99 %3")
                 .arg(usable)
                 .arg(ms(percentile(latencies, 0.5)), ms(percentile(latencies, 0.99))),
             QStringLiteral("64 clients %1 req/s").arg(many, 0, 'f', 0),
             QStringLiteral("1 client %1 req/s").arg(one, 0, 'f', 0),
             QStringLiteral("%1x").arg(ratio, 0, 'f', 2),
             QStringLiteral(">= %1x (0.6 x %2 cores)").arg(limit, 0, 'f', 2).arg(usable),
             ratio >= limit ? QStringLiteral("PASS") : QStringLiteral("FAIL"),
             !std::isfinite(ratio), QString()});
    }

    // The bench's Firebird database for P10: the generator's, with the small calculations
    // added, as fewBeside()'s SQLite copy is; with the index statistics computed after the
    // load or left as the empty tables gave them. Made afresh unless it is all there.
    QString firebirdSmallUrl(qint64 invoices, bool freshStatistics)
    {
        // The variant is part of the name, giving bench-small-1000000.fdb and
        // bench-small-emptystats-1000000.fdb, so both can stay from run to run.
        QString url = m_firebird;
        url.truncate(url.lastIndexOf(u'/') + 1);
        url += QStringLiteral("bench-small%1-%2.fdb")
                   .arg(freshStatistics ? QString() : QStringLiteral("-emptystats"))
                   .arg(invoices);
        // fewBesideOn() expects kSmallInvoices for each of two clients, hence the factor 2. The
        // same test decides whether to reuse the database and, after generating, whether it came
        // out complete.
        const auto ready = [&] {
            return countInvoices(url) == invoices && countSmallInvoices(url) == 2 * kSmallInvoices;
        };
        if (!ready()) {
            progress(QStringLiteral("gerando %1 notas e as apurações pequenas no Firebird")
                         .arg(count(invoices)));
            QElapsedTimer clock;
            clock.start();
            GenOptions options;
            options.invoices = invoices;
            options.freshStatistics = freshStatistics;
            // The big load goes in first and the small calculations after it.
            generate(url, options);
            addSmallCalculations(url);
            if (!ready())
                throw Exception(QStringLiteral("o gerador não fez %1 notas e as apurações"
                                               " pequenas no Firebird")
                                    .arg(invoices));
            progress(
                QStringLiteral("  pronto em %1 s").arg(double(clock.elapsed()) / 1000, 0, 'f', 1));
        }
        return url;
    }

    // A few invoices of one month for the client of the big calculation, against the same list
    // for a client with nothing else, both on the bench's own copy with the small calculations.
    void fewBeside()
    {
        // Adding the small calculations changes the database, so it is done on a derived copy; the
        // other figures keep the plain master.
        const QString path
            = derived(sqlite(m_large, false), QStringLiteral("small"), [](const QString &p) {
                  addSmallCalculations(QStringLiteral("sqlite:") + p);
              });
        fewBesideOn(QStringLiteral("sqlite:") + path, QStringLiteral("SQLite"));
    }

    // The same on Firebird, on a database of the same shape.
    void fewBesideFirebird()
    {
        // Without a Firebird server the line is INFO and not broken, so the missing server makes
        // neither a smoke run nor a full one fail.
        if (m_firebird.isEmpty() || !firebirdAvailable()) {
            add({QStringLiteral("P10"),
                 QStringLiteral("few invoices beside a big calculation, Firebird"), QString(),
                 QString(), QString(), QString(), QStringLiteral("INFO"), false,
                 QStringLiteral("no Firebird server (ZEB_TEST_FIREBIRD_URL)")});
            return;
        }
        // Firebird's plan follows its statistics: measured with them fresh, and as a database
        // loaded since its indexes were made has them.
        fewBesideOn(firebirdSmallUrl(m_large, true), QStringLiteral("Firebird"));
        fewBesideOn(firebirdSmallUrl(m_large, false),
                    QStringLiteral("Firebird, empty-table statistics"));
    }

    void fewBesideOn(const QString &url, const QString &kind)
    {
        Server server(m_server, url, 4, m_log);
        RpcClient client;
        if (!client.connectTo(server.port()))
            throw Exception(client.error());
        // The two forms of the list: all invoices of the period, with no calculation and "T", or
        // those of one calculation, with its reference and "N". The period is the same for both.
        const auto request = [](const char *who, bool all) {
            return std::vector<Rpc::Arg>{
                Rpc::Arg::fromText(QLatin1String(kBranch)),
                Rpc::Arg::fromText(QLatin1String(who)),
                Rpc::Arg::fromDate(DateTimeValue::fromDate(smallPeriodStart())),
                Rpc::Arg::fromDate(DateTimeValue::fromDate(smallPeriodEnd())),
                Rpc::Arg::fromRef(all ? QString() : QLatin1String(kSmallCalculation)),
                Rpc::Arg::fromRef(all ? QStringLiteral("T") : QStringLiteral("N"))};
        };
        // Milliseconds each: many repetitions, the two clients in turns.
        const int warmup = m_smoke ? 1 : 5;
        // Odd numbers, so the median is a time that was really measured and not the mean of two.
        const int repeats = m_smoke ? 3 : m_quick ? 41 : 101;
        for (const bool all : {true, false}) {
            const std::vector<Rpc::Arg> beside = request(kClient, all);
            const std::vector<Rpc::Arg> alone = request(kSmallClient, all);
            std::vector<double> besideMs, aloneMs;
            bool rows = true;
            // Times only the call, not the look at its answer. `rows` turns false on the first
            // wrong answer and stays so, even if that answer came during the warm-up.
            const auto timed = [&](const std::vector<Rpc::Arg> &args) {
                QElapsedTimer clock;
                clock.start();
                const Rpc::Response answer = client.call(QStringLiteral("GetNotasApur"), args);
                const double took = double(clock.nsecsElapsed()) / 1e6;
                const DataTablePtr table = answer.value.value<DataTablePtr>();
                rows = rows && !answer.isError && table && table->rowCount() == kSmallInvoices;
                return took;
            };
            // The first rounds are run like the others but their times are dropped. The two
            // clients take turns inside a round, so both meet the same state of the machine.
            for (int r = 0; r < warmup + repeats; ++r) {
                const double b = timed(beside);
                const double a = timed(alone);
                if (r < warmup)
                    continue;
                besideMs.push_back(b);
                aloneMs.push_back(a);
            }
            if (!rows)
                progress(QStringLiteral("P10 %1: uma lista não trouxe %2 notas")
                             .arg(kind)
                             .arg(kSmallInvoices));
            // The client with the big calculation may take at most three times as long for the
            // same number of rows; a plan that reads all of that client's invoices would show up
            // here.
            ratioLine(QStringLiteral("P10"),
                      QStringLiteral("%1 invoices beside %2, IdTodos %3 %4")
                          .arg(kSmallInvoices)
                          .arg(count(m_large))
                          .arg(all ? QLatin1Char('T') : QLatin1Char('N'))
                          .arg(kind),
                      median(besideMs), median(aloneMs), 3.0, QStringLiteral("beside"),
                      QStringLiteral("alone"), rows);
        }
    }

    // Other clients' reads while the big calculation is cancelled: each reader in turn lists a
    // week of another client's invoices and that client's calculations, from before the
    // cancellation is asked for until after its answer; the reads begun and answered in
    // between count.
    void readsDuringCancel()
    {
        const QString master = sqlite(m_large, true);
        const QString work = m_work + QStringLiteral("/reads-work.sqlite");
        // The cancellation empties the database, so it runs on a copy and the master stays usable
        // for cancel().
        copyDurably(master, work);
        constexpr int kReaders = 4;
        struct Read
        {
            qint64 start;
            qint64 end;
        };
        // Each reader appends only to its own list, and the lists are read after the join. Start
        // and end are nanoseconds on the one clock shared with the cancellation.
        std::vector<std::vector<Read>> reads(kReaders);
        // -1 means that the cancellation was never sent or never answered. As no read ends before
        // -1, nothing counts then and the line comes out broken.
        std::atomic<qint64> cancelStart{-1}, cancelEnd{-1};
        std::atomic<int> ready{0};
        std::atomic<bool> done{false}, failed{false};
        QString cancelAnswer;
        {
            Server server(m_server, QStringLiteral("sqlite:") + work, 4, m_log);
            const quint16 port = server.port();
            QElapsedTimer clock;
            clock.start();
            // Both ends belong to the week, so six days are added to the first.
            const std::vector<Rpc::Arg> week
                = {Rpc::Arg::fromText(QLatin1String(kBranch)),
                   Rpc::Arg::fromText(QLatin1String(kOtherClient)),
                   Rpc::Arg::fromDate(DateTimeValue::fromDate(periodStart())),
                   Rpc::Arg::fromDate(DateTimeValue::fromDate(periodStart().addDays(6))),
                   Rpc::Arg::fromRef(QString()),
                   Rpc::Arg::fromRef(QStringLiteral("T"))};
            const std::vector<Rpc::Arg> calcs = {Rpc::Arg::fromText(QLatin1String(kBranch)),
                                                 Rpc::Arg::fromText(QLatin1String(kOtherClient))};
            std::vector<std::thread> threads;
            for (int r = 0; r < kReaders; ++r) {
                threads.emplace_back([&, r] {
                    RpcClient client;
                    const bool connected = client.connectTo(port);
                    // Counted before the connection is checked, so that a reader that fails does
                    // not leave the main thread waiting.
                    ++ready;
                    if (!connected) {
                        failed = true;
                        return;
                    }
                    try {
                        // Even turns ask for the invoices and odd ones for the calculations. A
                        // failure in one reader stops them all, because the figure is lost anyway.
                        for (int n = 0; !done && !failed; ++n) {
                            const qint64 start = clock.nsecsElapsed();
                            const Rpc::Response answer = n % 2
                                ? client.call(QStringLiteral("GetCtrlApurFat"), calcs)
                                : client.call(QStringLiteral("GetNotasApur"), week);
                            const DataTablePtr table = answer.value.value<DataTablePtr>();
                            // An empty table is a failure too: the other client's data must stay
                            // visible throughout the cancellation.
                            if (answer.isError || !table || table->rowCount() == 0)
                                failed = true;
                            reads[std::size_t(r)].push_back({start, clock.nsecsElapsed()});
                        }
                    } catch (const Exception &) {
                        failed = true;
                    }
                });
            }
            while (ready < kReaders)
                std::this_thread::yield();
            QThread::msleep(m_smoke ? 50 : 500); // the readers under way first
            // An exception must not get past this point while the readers run, since destroying
            // threads that were not joined ends the program. Its message becomes the answer, which
            // is then not "OK".
            try {
                RpcClient client;
                if (client.connectTo(port)) {
                    cancelStart = clock.nsecsElapsed();
                    const Rpc::Response answer
                        = client.call(QStringLiteral("CancelaApurac"), cancelArgs());
                    cancelEnd = clock.nsecsElapsed();
                    cancelAnswer = answer.isError ? answer.errorMessage : answer.value.toString();
                }
            } catch (const Exception &e) {
                cancelAnswer = e.Message();
            }
            // The readers go on for a while after the answer, so that there are still reads under
            // way at the moment the cancellation ends.
            QThread::msleep(m_smoke ? 50 : 200);
            done = true;
            for (std::thread &t : threads)
                t.join();
        }
        // Checked after the server's scope has closed, and before the work file is removed.
        const bool cancelled = cancelAnswer == QLatin1String("OK")
            && countInvoices(QStringLiteral("sqlite:") + work) == 0;
        QFile::remove(work);
        if (!cancelled)
            progress(QStringLiteral("P8: resposta \"%1\"").arg(cancelAnswer));
        std::vector<double> during;
        for (const std::vector<Read> &each : reads) {
            for (const Read &read : each) {
                // Only reads wholly inside the cancellation count: for one from 100 to 900, a read
                // from 150 to 200 counts and one from 90 to 120 does not.
                if (read.start >= cancelStart && read.end <= cancelEnd)
                    during.push_back(double(read.end - read.start) / 1e6);
            }
        }
        // No read inside the interval is treated as not measured, which can happen when the
        // cancellation is very short.
        const bool broken = failed || !cancelled || during.empty();
        add({QStringLiteral("P8"),
             QStringLiteral("reads during cancel %1 SQLite (%2 ms)")
                 .arg(count(m_large))
                 .arg(double(cancelEnd - cancelStart) / 1e6, 0, 'f', 0),
             QStringLiteral("p50 ") + ms(percentile(during, 0.5)),
             QStringLiteral("p99 ") + ms(percentile(during, 0.99)),
             QStringLiteral("%1 reads").arg(count(qint64(during.size()))),
             QStringLiteral("reported"), broken ? QStringLiteral("FAIL") : QStringLiteral("INFO"),
             broken, QString()});
    }

    // The same comparison as listLoad(), but only reported: it has no limit, and FAIL appears only
    // when the contents differ.
    void firebird()
    {
        if (m_firebird.isEmpty() || !firebirdAvailable()) {
            add({QStringLiteral("P1"), QStringLiteral("list load, Firebird"), QString(), QString(),
                 QString(), QString(), QStringLiteral("INFO"), false,
                 QStringLiteral("no Firebird server (ZEB_TEST_FIREBIRD_URL)")});
            return;
        }
        for (qint64 n : m_sizes) {
            const QString url = firebirdUrl(n);
            Samples engine, e2e;
            Server server(m_server, url, 4, m_log);
            // Three of each: a million invoices take Firebird tens of seconds. The engine runs
            // first and leaves the server's cache warm for the load.
            const QString per = QString::number(m_smoke ? 1 : 3);
            engine.merge(runChild({QStringLiteral("child-engine"), QStringLiteral("--database"),
                                   url, QStringLiteral("--repeats"), per}));
            // The load runs without a warm-up of its own, because the engine's run just before has
            // already read the same rows.
            e2e.merge(runChild({QStringLiteral("child-load"), QStringLiteral("--port"),
                                QString::number(server.port()), QStringLiteral("--repeats"), per,
                                QStringLiteral("--warmup"), QStringLiteral("0")}));
            const bool same = sameCheck(engine, e2e, QStringLiteral("P1 Firebird"));
            const double figure = median(e2e.all(QStringLiteral("e2e_ms")));
            const double reference = median(engine.all(QStringLiteral("engine_ms")));
            add({QStringLiteral("P1"), QStringLiteral("list load %1 Firebird").arg(count(n)),
                 QStringLiteral("e2e ") + ms(figure), QStringLiteral("engine ") + ms(reference),
                 QStringLiteral("%1x").arg(figure / reference, 0, 'f', 2),
                 QStringLiteral("reported"), same ? QStringLiteral("INFO") : QStringLiteral("FAIL"),
                 !same, QString()});
        }
    }

    // Splits one load into the time of the server, the transfer, the decoding and the screen's
    // data set with its grid. Purely informative, it has no reference and no verdict beyond INFO.
    void breakdown()
    {
        const QString url = QStringLiteral("sqlite:") + sqlite(m_large, false);
        Server server(m_server, url, 4, m_log);
        const Samples s = runChild({QStringLiteral("child-breakdown"), QStringLiteral("--port"),
                                    QString::number(server.port())});
        add({QStringLiteral("--"), QStringLiteral("where a load of %1 goes").arg(count(m_large)),
             QStringLiteral("server %1").arg(ms(median(s.all(QStringLiteral("server_ms"))))),
             QStringLiteral("transfer %1").arg(ms(median(s.all(QStringLiteral("transfer_ms"))))),
             QStringLiteral("decode %1").arg(ms(median(s.all(QStringLiteral("decode_ms"))))),
             QStringLiteral("data set + grid %1, %2 MB")
                 .arg(ms(median(s.all(QStringLiteral("model_ms")))))
                 .arg(median(s.all(QStringLiteral("bytes"))) / 1e6, 0, 'f', 1),
             QStringLiteral("INFO"), false, QString()});
    }

    bool m_smoke;
    bool m_quick;
    int m_cores;
    QString m_server;
    QString m_work;
    QString m_log;
    // Empty when ZEB_TEST_FIREBIRD_URL is not set, which turns the Firebird figures into INFO
    // lines.
    QString m_firebird;
    QStringList m_only;
    qint64 m_large;
    std::vector<qint64> m_sizes;
    // The end-to-end times of the large list from P1; empty until listLoad() has measured them.
    std::vector<double> m_largeE2e;
    std::vector<Line> m_lines;
};

} // namespace

int runHarness(const Args &args)
{
    Harness harness(args);
    return harness.run();
}

} // namespace bench
