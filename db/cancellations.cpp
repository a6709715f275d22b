/*
 * Lists the cancellations recorded in CANCAPURAC and restores one of them from its archived
 * invoices. Both entry points go through withDatabase, which opens the connection, checks the kind
 * of database and its tables, runs the work and closes again. A restore passes through check,
 * which refuses by exception, and then restoreIn writes the invoices, the calculations' state and
 * a RESTAPURAC row in one transaction. Errors travel as EDatabaseError or its subclass
 * ERestoreRefused, and a throw before the commit is what abandons the changes. RESTAPURAC may be
 * absent from a database, so both paths test for it or create it before reading it.
 */
#include "cancellations.h"

#include "schema.h"
#include "schema_server.h"

#include "rotgeralbase/db/dbdialect.h"

#include <QDateTime>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QSysInfo>
#include <QVariantList>

#include <pwd.h>
#include <unistd.h>

namespace zebdb {

namespace {

const QString kRestoreTable = QStringLiteral("RESTAPURAC");

// Prepares, binds and runs one statement. `values` fill the ? marks by position, so their order
// must follow the SQL text. The query comes back before its first row: callers must call next()
// before value().
QSqlQuery select(QSqlDatabase &db, const QString &sql, const QVariantList &values = {})
{
    QSqlQuery query(db);
    // Rows can be read only once and forwards, which spares the driver from caching a long result;
    // callers therefore count by walking with next().
    query.setForwardOnly(true);
    bool ok = query.prepare(sql);
    for (const QVariant &value : values)
        query.addBindValue(value);
    // After a failed prepare nothing is executed, so lastError() below still describes the
    // prepare.
    ok = ok && query.exec();
    if (!ok) {
        throw EDatabaseError(QStringLiteral("Erro ao consultar o banco de dados.\n")
                             + query.lastError().databaseText().trimmed());
    }
    return query;
}

// Runs a statement that writes; the rows it changed.
qint64 change(QSqlDatabase &db, const QString &sql, const QVariantList &values)
{
    QSqlQuery query = select(db, sql, values);
    return query.numRowsAffected();
}

// Opens `url`, runs `work` and closes the connection whatever happened.
template<typename Work>
auto withDatabase(const QString &url, Work work)
{
    const QString name = QStringLiteral("zeb-db");
    // Declared before `db` so that it is destroyed after it: Qt wants no QSqlDatabase copy alive
    // when a connection is removed. It also runs when openDatabase, a check below or `work`
    // throws.
    struct Closer
    {
        QString name;
        ~Closer() { closeDatabase(name); }
    } closer{name};
    QSqlDatabase db = openDatabase(url, name);
    const DbKind kind = dbKindOf(db);
    // A cancellation of a million invoices holds SQLite's write lock for tens of seconds.
    if (kind == DbKind::SQLite)
        exec(db, QStringLiteral("PRAGMA busy_timeout = 60000"));
    if (!DbDialect::of(kind).served) {
        throw EDatabaseError(QStringLiteral("Os cancelamentos existem só em bancos SQLite, "
                                            "Firebird e PostgreSQL."));
    }
    // Checked up front so that a database without the server's tables gets a message saying how to
    // create them, rather than a raw SQL error midway. RESTAPURAC is not in the list because it
    // may rightly be missing.
    for (const char *table : {"CTRLAPURFAT", "NOTAAPURADA", "NOTAAPURCANC", "CANCAPURAC"}) {
        if (!hasServerTable(db, kind, QLatin1String(table))) {
            throw EDatabaseError(QStringLiteral("O banco de dados não tem a tabela %1 do "
                                                "servidor de aplicação; crie-a com \"zeb-db "
                                                "init\".")
                                     .arg(QLatin1String(table)));
        }
    }
    return work(db, kind);
}

// SQLite keeps ISO text, Firebird and PostgreSQL a timestamp.
QDateTime dateTimeOf(const QVariant &value)
{
    if (value.typeId() == QMetaType::QDateTime)
        return value.toDateTime();
    if (value.typeId() == QMetaType::QDate)
        return QDateTime(value.toDate(), QTime(0, 0));
    QString text = value.toString().trimmed();
    // ISO text may separate date and time with T or a space; one form is enough for the formats
    // below. "2024-03-05T14:07:09" becomes "2024-03-05 14:07:09", fails the format with
    // milliseconds and matches the second. A bare "2024-03-05" matches only the last and means
    // midnight.
    text.replace(QLatin1Char('T'), QLatin1Char(' '));
    for (const char *format : {"yyyy-MM-dd HH:mm:ss.zzz", "yyyy-MM-dd HH:mm:ss", "yyyy-MM-dd"}) {
        const QDateTime parsed = QDateTime::fromString(text, QLatin1String(format));
        if (parsed.isValid())
            return parsed;
    }
    // An invalid result tells whenText and dayText to print the stored value as it stands, so an
    // unreadable date is still seen in the list.
    return {};
}

QString whenText(const QVariant &value)
{
    const QDateTime when = dateTimeOf(value);
    return when.isValid() ? when.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")) : value.toString();
}

QString dayText(const QVariant &value)
{
    const QDateTime when = dateTimeOf(value);
    return when.isValid() ? when.toString(QStringLiteral("dd/MM/yyyy")) : value.toString();
}

// A field of one line: no tab nor line break may split it.
QString field(const QVariant &value)
{
    QString text = value.toString();
    for (QChar &c : text) {
        // Covers tab, line feed and carriage return alike; "A<tab>B" becomes "A B". One character
        // replaces one, so the length is kept.
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char(' ');
    }
    return text;
}

QString money(const QVariant &value)
{
    // Null gives an empty field, while a true zero gives "0.00". The decimal mark is a point
    // whatever the locale, with no thousands separator: 1234.5 gives "1234.50".
    return value.isNull() ? QString() : QString::number(value.toDouble(), 'f', 2);
}

// What check() counted under the cancellation: restoreIn holds the copied rows against `invoices`
// and records both values in RESTAPURAC.
struct Archive
{
    qint64 invoices = 0;
    double total = 0;
};

// Why the restore of `number` cannot be made; raises ERestoreRefused. With `restores` false
// RESTAPURAC does not exist yet, so nothing was restored.
Archive check(QSqlDatabase &db, qint64 number, bool restores)
{
    const QVariantList key{number};
    if (!select(db, QStringLiteral("SELECT 1 FROM CANCAPURAC WHERE NRCANCAPUR = ?"), key).next()) {
        throw ERestoreRefused(
            QStringLiteral("O cancelamento %1 não existe em CANCAPURAC.").arg(number));
    }
    // Querying RESTAPURAC before it exists would fail as a database error instead of reaching the
    // checks below.
    if (restores) {
        QSqlQuery done = select(db,
                                QStringLiteral("SELECT NRRESTAPUR, DTRESTAPUR, NMORIGEM FROM "
                                               "RESTAPURAC WHERE NRCANCAPUR = ?"),
                                key);
        if (done.next()) {
            throw ERestoreRefused(QStringLiteral("O cancelamento %1 já foi restaurado em %2 "
                                                 "por %3 (restauração %4).")
                                      .arg(number)
                                      .arg(whenText(done.value(1)), field(done.value(2)))
                                      .arg(done.value(0).toLongLong()));
        }
    }

    QSqlQuery totals = select(db,
                              QStringLiteral("SELECT COUNT(*), SUM(VRNOTAFISC) FROM NOTAAPURCANC"
                                             " WHERE NRCANCAPUR = ?"),
                              key);
    Archive archive;
    if (totals.next()) {
        archive.invoices = totals.value(0).toLongLong();
        archive.total = totals.value(1).toDouble();
    }
    if (archive.invoices == 0) {
        throw ERestoreRefused(
            QStringLiteral("O cancelamento %1 não tem notas arquivadas em NOTAAPURCANC.")
                .arg(number));
    }

    // Branch and invoice number together identify an invoice here. One that is back in
    // NOTAAPURADA, perhaps under a new calculation, would be there twice after the copy.
    QSqlQuery back = select(db,
                            QStringLiteral("SELECT A.CDFILIAL, A.NRLANCTONF FROM NOTAAPURCANC A"
                                           " WHERE A.NRCANCAPUR = ? AND EXISTS (SELECT 1 FROM"
                                           " NOTAAPURADA N WHERE N.CDFILIAL = A.CDFILIAL AND"
                                           " N.NRLANCTONF = A.NRLANCTONF)"
                                           " ORDER BY A.CDFILIAL, A.NRLANCTONF"),
                            key);
    if (back.next()) {
        const QString branch = field(back.value(0));
        const QString invoice = field(back.value(1));
        qint64 others = 0;
        // The first row is already taken, so this counts the rest: with three invoices back, the
        // message names the first and adds "(e mais 2)".
        while (back.next())
            ++others;
        throw ERestoreRefused(
            QStringLiteral("Restauração recusada: a nota %1 da filial %2%3 está de novo em "
                           "NOTAAPURADA. Nada foi alterado.")
                .arg(invoice, branch,
                     others ? QStringLiteral(" (e mais %1)").arg(others) : QString()));
    }

    // Many invoices share one calculation, hence DISTINCT; the message names just the first one
    // missing. A null in any of the three key columns equals nothing in SQL, so such an archived
    // row also counts as missing and refuses the restore.
    QSqlQuery missing
        = select(db,
                 QStringLiteral("SELECT DISTINCT A.CDFILIAL, A.CDCLIENTE, A.NRAPURACFAT"
                                " FROM NOTAAPURCANC A WHERE A.NRCANCAPUR = ?"
                                " AND NOT EXISTS (SELECT 1 FROM CTRLAPURFAT C"
                                " WHERE C.CDFILIAL = A.CDFILIAL AND C.CDCLIENTE = A.CDCLIENTE"
                                " AND C.NRAPURACFAT = A.NRAPURACFAT)"
                                " ORDER BY A.CDFILIAL, A.CDCLIENTE, A.NRAPURACFAT"),
                 key);
    if (missing.next()) {
        throw ERestoreRefused(
            QStringLiteral("Restauração recusada: a apuração %1 do cliente %2 na filial %3 "
                           "não existe mais em CTRLAPURFAT. Nada foi alterado.")
                .arg(field(missing.value(2)), field(missing.value(1)), field(missing.value(0))));
    }
    return archive;
}

Restored restoreIn(QSqlDatabase &db, DbKind kind, qint64 number, const QString &origin)
{
    if (kind == DbKind::Firebird && !hasServerTable(db, kind, kRestoreTable)) {
        // Firebird commits a CREATE TABLE by itself: what would be refused is refused before
        // it, so that a refusal leaves even the catalog as it was.
        check(db, number, false);
        // Stays in place even if the restore fails later; it is then an empty table, which the
        // next run finds and skips creating.
        createRestoreTable(db, kind);
    }
    // Waits for the write lock without a time limit. From here on, leaving by an exception means
    // commit() is not reached.
    WriteTransaction transaction(db, kind, QDeadlineTimer::Forever, kServerTransactionWords);
    if (kind != DbKind::Firebird)
        createRestoreTable(db, kind); // undone with the rest when refused
    // On Firebird this repeats the earlier check on purpose: that one ran before this transaction,
    // and another program may have changed the tables in between. It also reads RESTAPURAC this
    // time, and its counts are the ones used below.
    const Archive archive = check(db, number, true);
    const QVariantList key{number};

    // `calculations` will count only rows the UPDATE changes: if the invoices belong to three
    // calculations and one is already 'A', it is 2.
    Restored restored;
    restored.invoices = archive.invoices;
    restored.total = archive.total;
    // Numbers run on from the highest: an empty table gives 0 + 1 = 1, a highest of 7 gives 8. It
    // is read inside the write transaction, together with the insert that uses it.
    QSqlQuery last = select(db,
                            QStringLiteral("SELECT COALESCE(MAX(NRRESTAPUR), 0) + 1 FROM "
                                           "RESTAPURAC"));
    restored.restore = last.next() ? last.value(0).toLongLong() : 0;
    // A missing row or a value that is no number comes out as 0, and is stopped here before any
    // invoice is copied.
    if (restored.restore <= 0)
        throw EDatabaseError(QStringLiteral("Número de restauração inválido."));

    // The one %1 argument fills both places, so source and target columns cannot get out of step.
    // The archived rows are copied, not moved: the UPDATE below still reads them in NOTAAPURCANC.
    const qint64 inserted
        = change(db,
                 QStringLiteral("INSERT INTO NOTAAPURADA (%1) SELECT %1 FROM NOTAAPURCANC"
                                " WHERE NRCANCAPUR = ?")
                     .arg(QLatin1String(kInvoiceColumns)),
                 key);
    // Catches rows that came or went between the count and the copy, such as 120 counted and 119
    // copied. A driver that cannot tell the number reports -1, which also ends here, since the
    // count is at least 1.
    if (inserted != archive.invoices) {
        throw EDatabaseError(QStringLiteral("As notas arquivadas mudaram durante a restauração "
                                            "(%1 contadas, %2 copiadas); nada foi alterado.")
                                 .arg(archive.invoices)
                                 .arg(inserted));
    }
    // Each calculation that lent an invoice to the cancellation holds one again.
    restored.calculations
        = change(db,
                 QStringLiteral("UPDATE CTRLAPURFAT SET IDSITUACAO = 'A' WHERE IDSITUACAO <> 'A'"
                                " AND EXISTS (SELECT 1 FROM NOTAAPURCANC A WHERE A.NRCANCAPUR = ?"
                                " AND A.CDFILIAL = CTRLAPURFAT.CDFILIAL"
                                " AND A.CDCLIENTE = CTRLAPURFAT.CDCLIENTE"
                                " AND A.NRAPURACFAT = CTRLAPURFAT.NRAPURACFAT)"),
                 key);
    // This row is what makes check() refuse a second restore of the same cancellation, so it must
    // share the transaction with the copy. The time is cut to whole seconds and the origin to 80
    // characters.
    change(db,
           QStringLiteral("INSERT INTO RESTAPURAC (NRRESTAPUR, DTRESTAPUR, NMORIGEM, NRCANCAPUR,"
                          " QTNOTAS, VRTOTALNOTAS) VALUES (?, ?, ?, ?, ?, ?)"),
           {restored.restore,
            dateTimeValue(kind, QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch())),
            origin.left(80), number, archive.invoices, archive.total});
    transaction.commit();
    return restored;
}

} // namespace

void listCancellations(const QString &url, QTextStream &out)
{
    withDatabase(url, [&out](QSqlDatabase &db, DbKind kind) {
        // A database made before restores existed has none.
        const bool restores = hasServerTable(db, kind, kRestoreTable);
        // Without RESTAPURAC a literal NULL takes the place of R.NRRESTAPUR, so column 13 exists
        // either way and the loop prints "não". The LEFT JOIN keeps cancellations that were never
        // restored.
        QSqlQuery rows = select(
            db,
            QStringLiteral("SELECT C.NRCANCAPUR, C.DTCANCAPUR, C.NMORIGEM, C.CDFILIAL,"
                           " C.CDCLIENTE, C.CDCIA, C.IDNACCIA, C.DTINIAPURAC, C.DTFIMAPURAC,"
                           " C.NRAPURACFAT, C.IDTODOS, C.QTNOTAS, C.VRTOTALNOTAS, %1"
                           " FROM CANCAPURAC C %2 ORDER BY C.NRCANCAPUR")
                .arg(restores ? QStringLiteral("R.NRRESTAPUR") : QStringLiteral("NULL"),
                     restores ? QStringLiteral("LEFT JOIN RESTAPURAC R ON R.NRCANCAPUR ="
                                               " C.NRCANCAPUR")
                              : QString()));
        const QChar tab(QLatin1Char('\t'));
        // Twelve headings for fourteen selected columns: the two period dates share one field, and
        // so do NRAPURACFAT and IDTODOS. A change here needs the same change in the row below.
        out << QStringList{QStringLiteral("Número"),   QStringLiteral("Quando"),
                           QStringLiteral("Origem"),   QStringLiteral("Filial"),
                           QStringLiteral("Cliente"),  QStringLiteral("Cia"),
                           QStringLiteral("Nac"),      QStringLiteral("Período"),
                           QStringLiteral("Apuração"), QStringLiteral("Notas"),
                           QStringLiteral("Total"),    QStringLiteral("Restaurado")}
                   .join(tab)
            << '\n';
        while (rows.next()) {
            // A cancellation of all calculations shows "T" in place of a calculation number;
            // otherwise NRAPURACFAT is shown.
            const QString all = rows.value(10).toString();
            out << QStringList{rows.value(0).toString(),
                               whenText(rows.value(1)),
                               field(rows.value(2)),
                               field(rows.value(3)),
                               field(rows.value(4)),
                               field(rows.value(5)),
                               field(rows.value(6)),
                               dayText(rows.value(7)) + QStringLiteral(" a ")
                                   + dayText(rows.value(8)),
                               all == QLatin1String("T") ? all : field(rows.value(9)),
                               rows.value(11).toString(),
                               money(rows.value(12)),
                               rows.value(13).isNull() ? QStringLiteral("não")
                                                       : QStringLiteral("sim")}
                       .join(tab)
                << '\n';
        }
        // next() returns false both at the end and on a failed fetch, so without this test a
        // broken read would pass for a complete list. Lines already written stay in `out`.
        if (rows.lastError().isValid()) {
            throw EDatabaseError(QStringLiteral("Erro ao consultar o banco de dados.\n")
                                 + rows.lastError().databaseText().trimmed());
        }
    });
}

Restored restoreCancellation(const QString &url, qint64 cancellation, const QString &origin)
{
    return withDatabase(url, [&](QSqlDatabase &db, DbKind kind) {
        return restoreIn(db, kind, cancellation, origin);
    });
}

QString toolOrigin()
{
    QString user;
    // Goes by the effective user, the one whose rights the process runs with. The entry belongs to
    // the C library and later calls may overwrite it, so the name is copied at once.
    if (const passwd *entry = ::getpwuid(::geteuid()); entry && entry->pw_name)
        user = QString::fromLocal8Bit(entry->pw_name);
    // Reached for a user id without an account entry, as can happen in a container; "?" is used
    // when USER is not set either.
    if (user.isEmpty())
        user = qEnvironmentVariable("USER", QStringLiteral("?"));
    return (user + QLatin1Char('@') + QSysInfo::machineHostName()).left(80);
}

} // namespace zebdb
