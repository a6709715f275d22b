/*
 * Runs one measurement per child function and prints its figures through report(). The
 * measurements of the screen build an InvoiceList on a given port, load it and call settle()
 * between steps, so that paints and signals left by one step don't fall into the next. The
 * repeated timings leave their warm-up rounds out of the report. A failure found here is thrown as
 * an Exception, so a child returns 0 only when its measurement ran to the end.
 */
#include "children.h"

#include "engine.h"
#include "invoicelist.h"
#include "procstatus.h"
#include "rpcclient.h"
#include "selection.h"

#include "rotgeral/data/dbgrid.h"
#include "rotgeralbase/base/exceptions.h"
#include "rotgeralbase/data/dataset.h"
#include "rotgeralbase/db/dbconnection.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlQueryModel>
#include <QTcpSocket>
#include <QTest>

#include <cstdio>
#include <vector>

namespace bench {

namespace {

// Puts the list's summary on one line, so that runs over the same data can be compared as text.
// The fixed two decimals keep the sum's form stable: 1234.5 prints as 1234.50.
void reportCheck(const ListCheck &check)
{
    report("check",
           QStringLiteral("%1 %2 %3")
               .arg(check.rows)
               .arg(check.totalSum, 0, 'f', 2)
               .arg(check.blocked));
}

// Delivers the posted events first, then whatever else the event loop has ready, such as paints
// that a step only scheduled.
void settle()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// Counts the paint events on their way to the object it filters. childScan also uses it as the
// context of its signal connections, which end when it is destroyed.
class PaintCounter : public QObject
{
public:
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        // False lets the event go on to the viewport; true would swallow the very paint being
        // counted.
        return false;
    }
};

struct StatusPair
{
    char status;
    char nfe;
};

// The same rule over the two statuses held in a plain vector.
[[gnu::noinline]] bool plainScan(const std::vector<StatusPair> &rows)
{
    // The loop goes on after a hit, so its time covers all the rows wherever the first blocked one
    // lies. Only capitals match: 'a' or 'e' blocks nothing.
    bool blocked = false;
    for (const StatusPair &row : rows) {
        if (row.status == 'A' || row.status == 'E')
            blocked = true;
        else if (row.nfe == 'A' || row.nfe == 'D' || row.nfe == 'T')
            blocked = true;
    }
    return blocked;
}

double msSince(const QElapsedTimer &clock)
{
    // Nanoseconds to milliseconds with the fraction kept: 1500000 ns gives 1.5.
    return double(clock.nsecsElapsed()) / 1e6;
}

} // namespace

int childLoad(const Args &args)
{
    InvoiceList list(int(args.number(QStringLiteral("port"))));
    const int warmup = int(args.number(QStringLiteral("warmup"), 1));
    const int repeats = int(args.number(QStringLiteral("repeats"), 3));
    for (int r = 0; r < warmup + repeats; ++r) {
        const double ms = list.load();
        // With the defaults, four loads give three e2e_ms lines. settle() runs after load() has
        // returned its time, so the events drained there are not part of the figure.
        if (r >= warmup)
            report("e2e_ms", ms);
        settle();
    }
    reportCheck(list.check());
    return 0;
}

int childMemory(const Args &args)
{
    InvoiceList list(int(args.number(QStringLiteral("port"))));
    // At least one load, so that the peak and the final check have a list behind them even with
    // --loads 0.
    const int loads = int(qMax<qint64>(1, args.number(QStringLiteral("loads"), 1)));
    // Events pending from building the list run before the base figure is read, so their memory is
    // not charged to the first load.
    settle();
    const qint64 before = residentBytes();
    report("rss_before", double(before));
    // Each load replaces the list in the data set, as a reload does; the peak starts over from
    // what is resident just before it, so that each load's own peak is read.
    for (int r = 0; r < loads; ++r) {
        if (!resetPeak())
            throw Exception(QStringLiteral("o núcleo não permite zerar o pico de memória"));
        list.load();
        settle();
        // The first load has no earlier list to replace, so its peak gets a key of its own.
        report(r == 0 ? "rss_peak" : "rss_peak_reload", double(peakResidentBytes()));
    }
    report("rss_after", double(residentBytes()));
    reportCheck(list.check());
    return 0;
}

// Times scanBlocked() on the data set against plainScan() on a copy of the same two columns, and
// counts the signals and paints the scan causes. Round 0 is warm-up: its figures are dropped, but
// its answer still counts towards sameAnswer.
int childScan(const Args &args)
{
    InvoiceList list(int(args.number(QStringLiteral("port"))));
    const int repeats = int(args.number(QStringLiteral("repeats"), 9));
    list.load();
    settle();
    TClientDataSet *cds = list.cdsNotasApuradas;
    const DataTable *table = cds->table();
    const DataColumn &status = table->column(table->indexOf(u"IDSTATUS"));
    const DataColumn &nfe = table->column(table->indexOf(u"IDSTATUSNFE"));
    // Copied once and outside the clock, so that loop_ms is the bare cost of the rule, without any
    // access to the data set.
    std::vector<StatusPair> pairs;
    pairs.reserve(std::size_t(table->rowCount()));
    for (qsizetype r = 0; r < table->rowCount(); ++r)
        pairs.push_back({status.firstChar(r).toLatin1(), nfe.firstChar(r).toLatin1()});

    PaintCounter counter;
    list.dbgNotas->viewport()->installEventFilter(&counter);
    int moves = 0;
    // Both signals add to one number. With the counter as context, the connections are cut before
    // the list, declared earlier, is destroyed.
    QObject::connect(cds, &TDataSet::cursorMoved, &counter, [&moves] { ++moves; });
    QObject::connect(cds, &TDataSet::contentChanged, &counter, [&moves] { ++moves; });

    bool sameAnswer = true;
    int fewestPaints = 1 << 30, mostPaints = 0, paintsInScan = 0;
    int worstMovesDuring = 0, worstMovesAfter = 0;
    for (int r = 0; r < repeats + 1; ++r) {
        cds->First(); // where a load leaves the list
        // The return to the first row is painted and drained before the counts are zeroed, so that
        // it is not charged to the scan.
        list.dbgNotas->viewport()->repaint();
        settle();
        counter.paints = 0;
        moves = 0;
        int movesDuring = 0;
        QElapsedTimer clock;
        clock.start();
        // The callback copies the count at the moment scanBlocked() calls it, which splits the
        // signals in two: 1 at the callback and 3 on return means 1 during and 2 after.
        const bool blocked = list.scanBlocked([&] { movesDuring = moves; });
        const double scanMs = msSince(clock);
        const int movesAfter = moves - movesDuring;
        const int paintsDuring = counter.paints;
        settle();
        // Leaves time for paints that arrive late; those seen before scanBlocked() returned are
        // subtracted below and reported apart.
        QTest::qWait(20);
        const int paints = counter.paints - paintsDuring;

        clock.restart();
        const bool plain = plainScan(pairs);
        const double loopMs = msSince(clock);
        // The scan must agree with the plain loop and leave the cursor on the last row. One round
        // that fails keeps this false for all that follow.
        sameAnswer = sameAnswer && blocked == plain && cds->RecNo() == cds->RecordCount();
        if (r == 0)
            continue; // warm-up
        report("scan_ms", scanMs);
        report("loop_ms", loopMs);
        fewestPaints = qMin(fewestPaints, paints);
        mostPaints = qMax(mostPaints, paints);
        paintsInScan = qMax(paintsInScan, paintsDuring);
        worstMovesDuring = qMax(worstMovesDuring, movesDuring);
        worstMovesAfter = qMax(worstMovesAfter, movesAfter);
    }
    report("repaints_min", fewestPaints);
    report("repaints_max", mostPaints);
    report("paints_during", paintsInScan);
    report("signals_during", worstMovesDuring);
    report("signals_after", worstMovesAfter);
    report("same_answer", sameAnswer ? 1 : 0);
    reportCheck(list.check());
    return 0;
}

namespace {

// From the first row: End, then Up, Down, Page Up and Page Down, each followed by the paint.
double lastPageMoves(InvoiceList &list)
{
    TDBGrid *grid = list.dbgNotas;
    // Goes back to the first row outside the clock, so that End has the whole list to cross in
    // every round.
    QTest::keyClick(grid, Qt::Key_Home);
    grid->viewport()->repaint();
    settle();
    QElapsedTimer clock;
    clock.start();
    for (Qt::Key key : {Qt::Key_End, Qt::Key_Up, Qt::Key_Down, Qt::Key_PageUp, Qt::Key_PageDown}) {
        QTest::keyClick(grid, key);
        // repaint() paints at once; with update(), several keys could share one paint and the time
        // would shrink.
        grid->viewport()->repaint();
    }
    const double ms = msSince(clock);
    // With 1000 rows the keys lead to 1000, 999, 1000, a page up and back to 1000. Another end
    // means the moves were not the ones to be timed.
    if (list.cdsNotasApuradas->RecNo() != list.cdsNotasApuradas->RecordCount())
        throw Exception(QStringLiteral("a grade não terminou na última linha"));
    return ms;
}

} // namespace

int childGrid(const Args &args)
{
    InvoiceList small(int(args.number(QStringLiteral("small"))));
    InvoiceList large(int(args.number(QStringLiteral("large"))));
    small.load();
    large.load();
    settle();
    const int repeats = int(args.number(QStringLiteral("repeats"), 15));
    // The two lists take turns within a round, so that a drift in the machine's speed touches both
    // alike. The first two rounds are warm-up.
    for (int r = 0; r < repeats + 2; ++r) {
        const double s = lastPageMoves(small);
        const double l = lastPageMoves(large);
        if (r < 2)
            continue;
        report("grid_small_ms", s);
        report("grid_large_ms", l);
    }
    report("small_rows", double(small.cdsNotasApuradas->RecordCount()));
    report("large_rows", double(large.cdsNotasApuradas->RecordCount()));
    return 0;
}

int childEngine(const Args &args)
{
    const QString url = args.text(QStringLiteral("database"));
    const int warmup = int(args.number(QStringLiteral("warmup"), 1));
    const int repeats = int(args.number(QStringLiteral("repeats"), 3));
    DbUrl parsed;
    QString error;
    if (!DbUrl::parse(url, &parsed, &error))
        throw Exception(error);
    const bool best = args.has(QStringLiteral("best"));
    // Only sqliteSelect() takes the switch, so it is refused for another engine rather than
    // silently ignored.
    if (best && parsed.kind != DbKind::SQLite)
        throw Exception(QStringLiteral("--best só no SQLite"));
    const EngineRun run = parsed.kind == DbKind::SQLite
        ? sqliteSelect(parsed.path, warmup + repeats, best)
        : firebirdSelect(url, warmup + repeats);
    // Skips the warm-up entries at the front; if there are no more than those, nothing is printed.
    for (std::size_t i = std::size_t(warmup); i < run.ms.size(); ++i)
        report("engine_ms", run.ms[i]);
    reportCheck(run.check);
    return 0;
}

int childQtModel(const Args &args)
{
    const QString url = args.text(QStringLiteral("database"));
    const int warmup = int(args.number(QStringLiteral("warmup"), 1));
    const int repeats = int(args.number(QStringLiteral("repeats"), 3));
    const QString name = QStringLiteral("bench-qtmodel");
    {
        // The inner block ends the database handle, the queries and the model before
        // closeDatabase(), as Qt wants no handle in use when a connection is removed.
        QSqlDatabase db = openDatabase(url, name);
        if (dbKindOf(db) == DbKind::SQLite) {
            QSqlQuery pragma(db); // the application server's own settings, for the same engine
            pragma.exec(QStringLiteral("PRAGMA journal_mode = WAL"));
            pragma.exec(QStringLiteral("PRAGMA synchronous = FULL"));
            // This size is in bytes, 1 GiB; the negative cache_size below counts KiB, so it means
            // 64 MiB.
            pragma.exec(QStringLiteral("PRAGMA mmap_size = 1073741824"));
            pragma.exec(QStringLiteral("PRAGMA cache_size = -65536"));
        }
        const std::vector<Param> params = listParams();
        const bool sqlite = dbKindOf(db) == DbKind::SQLite;
        for (int r = 0; r < warmup + repeats; ++r) {
            QElapsedTimer clock;
            clock.start();
            // Preparing, binding, executing and fetching all fall inside the clock. The model is
            // destroyed after the time is taken.
            QSqlQuery query(db);
            if (!query.prepare(listSelect(!sqlite)))
                throw Exception(query.lastError().text());
            for (const Param &p : params)
                query.bindValue(p.name, paramValue(p, sqlite));
            if (!query.exec())
                throw Exception(query.lastError().text());
            QSqlQueryModel model;
            model.setQuery(std::move(query));
            // The model fetches in portions when the driver can't tell the size of the result.
            // Without this loop neither the time nor rowCount() would cover the whole list.
            while (model.canFetchMore())
                model.fetchMore();
            const double ms = msSince(clock);
            if (r >= warmup)
                report("qtmodel_ms", ms);
            if (r == warmup + repeats - 1)
                report("qtmodel_rows", double(model.rowCount()));
        }
    }
    closeDatabase(name);
    return 0;
}

// Speaks to the server over a bare socket, so that the clock can be read between the stages of a
// load. Each round connects anew, outside the clock, and round 0 is dropped as warm-up.
int childBreakdown(const Args &args)
{
    const quint16 port = quint16(args.number(QStringLiteral("port")));
    InvoiceList list(port); // for the data set and the grid
    const int repeats = int(args.number(QStringLiteral("repeats"), 3));
    for (int r = 0; r < repeats + 1; ++r) {
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        if (!socket.waitForConnected(10000))
            throw Exception(socket.errorString());
        const std::vector<Rpc::Arg> request = listArgs();
        QElapsedTimer clock;
        clock.start();
        socket.write(
            Rpc::requestLine(1, QStringLiteral("Zeb08800.rdmCancelApurac.GetNotasApur"), request));
        socket.flush();
        QByteArray line;
        double firstByte = -1;
        qsizetype end = -1;
        while (end < 0) {
            // Bytes already buffered are taken first: waitForReadyRead() waits for new ones and
            // could sit out its 15 minutes on a reply that has fully arrived.
            if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(15 * 60 * 1000))
                throw Exception(socket.errorString());
            if (firstByte < 0)
                firstByte = msSince(clock);
            // A newline ends the reply, and only the new bytes are searched for it. After "abc",
            // the piece "de\n" is searched from 3 and gives end 5.
            const qsizetype old = line.size();
            line += socket.readAll();
            end = line.indexOf('\n', old);
        }
        const double lastByte = msSince(clock);
        line.truncate(end);
        line.reserve(line.size()
                     + 128); // room for the parser's padding, as the screen's buffer has
        // Restarted after the reserve, which may copy the whole line and belongs to none of the
        // stages.
        clock.restart();
        const Rpc::Response response = Rpc::parseResponse(line, 1, 2);
        const double decode = msSince(clock);
        clock.restart();
        list.cdsNotasApuradas->SetData(response.value.value<DataTablePtr>());
        // Painted at once, so that model_ms holds the grid's work as well as the data set's.
        list.dbgNotas->viewport()->repaint();
        const double model = msSince(clock);
        if (r == 0)
            continue;
        report("server_ms", firstByte);
        report("transfer_ms", lastByte - firstByte);
        report("decode_ms", decode);
        report("model_ms", model);
        report("bytes", double(line.size()));
    }
    return 0;
}

} // namespace bench
