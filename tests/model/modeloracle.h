#pragma once

// What the model holds the screen to. A cancellation deletes only invoices the list showed
// when Confirmar was clicked, and only of the branch, company, number and period the fields
// showed at that click; nothing is deleted otherwise. While Confirmar is enabled, every row of
// the list is of the branch, company and period the fields show.
#include <QDate>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

namespace model {

struct Invoice
{
    QString branch;
    QString number;
    QString calculation;
    QString client;
    QDate date;

    QString key() const { return branch + QLatin1Char('/') + number; }
};

// The demonstration data the oracle reads the fields against: every invoice as the database
// held it before the sequence, and the client of each company at each branch.
struct Demo
{
    QMap<QString, Invoice> invoices; // by key
    QMap<QString, QString> clients; // "branch/acronym" -> CDCLIENTE

    QString clientOf(const QString &branch, const QString &acronym) const
    {
        return clients.value(branch + QLatin1Char('/') + acronym);
    }
};

// What the screen showed at one moment.
struct Shown
{
    QString branch;
    QString acronym;
    QString number;
    QString iniText; // as displayed, for the messages
    QString fimText;
    QDate ini; // null when the field holds no valid date
    QDate fim;
    bool confirmEnabled = false;
    QStringList listed; // the keys of the list's rows
};

// Codes are stored zero-filled on the left; a code typed short names the same row.
inline QString filled(const QString &code, int width)
{
    const QString trimmed = code.trimmed();
    if (trimmed.isEmpty() || trimmed.size() >= width)
        return trimmed;
    return QString(width - trimmed.size(), QLatin1Char('0')) + trimmed;
}

inline QString dayText(QDate day)
{
    return day.toString(QStringLiteral("dd/MM/yyyy"));
}

// Why `invoice` does not belong to what the fields showed (empty when it does). The number is
// checked only when `withNumber`.
inline QStringList mismatches(const Invoice &invoice, const Shown &shown, const Demo &demo,
                              bool withNumber)
{
    QStringList why;
    const QString branch = filled(shown.branch, 4);
    if (invoice.branch != branch)
        why << QStringLiteral("branch %1, the field showed '%2'").arg(invoice.branch, shown.branch);
    const QString client = demo.clientOf(branch, shown.acronym);
    if (client.isEmpty())
        why << QStringLiteral("the company field showed '%1', no company of branch '%2'")
                   .arg(shown.acronym, shown.branch);
    else if (invoice.client != client)
        why << QStringLiteral("client %1, but %2 is client %3")
                   .arg(invoice.client, shown.acronym, client);
    if (!shown.ini.isValid() || !shown.fim.isValid())
        why << QStringLiteral("the period showed '%1' to '%2', no period")
                   .arg(shown.iniText, shown.fimText);
    else if (invoice.date < shown.ini || invoice.date > shown.fim)
        why << QStringLiteral("dated %1, outside %2 to %3")
                   .arg(dayText(invoice.date), dayText(shown.ini), dayText(shown.fim));
    const QString number = filled(shown.number, 10);
    if (withNumber && !number.isEmpty() && invoice.calculation != number)
        why << QStringLiteral("of calculation %1, the field showed '%2'")
                   .arg(invoice.calculation, shown.number);
    return why;
}

// The faults of what one click on Confirmar deleted. `answeredYes`: the click was made on an
// enabled button and its question answered Sim.
inline QStringList judgeDeletion(const Shown &atClick, bool answeredYes, const Demo &demo,
                                 const QList<Invoice> &deleted)
{
    QStringList faults;
    for (const Invoice &invoice : deleted) {
        QStringList why;
        if (!answeredYes)
            why << QStringLiteral("no Sim was given to an enabled Confirmar");
        if (!atClick.listed.contains(invoice.key()))
            why << QStringLiteral("not in the list at the click (%1 rows)")
                       .arg(atClick.listed.size());
        why << mismatches(invoice, atClick, demo, true);
        if (!why.isEmpty())
            faults << QStringLiteral("invoice %1 deleted: %2")
                          .arg(invoice.key(), why.join(QStringLiteral("; ")));
    }
    return faults;
}

// The faults of the list while Confirmar is enabled.
inline QStringList judgeList(const Shown &now, const Demo &demo)
{
    QStringList faults;
    if (!now.confirmEnabled)
        return faults;
    for (const QString &key : now.listed) {
        if (!demo.invoices.contains(key)) {
            faults
                << QStringLiteral("Confirmar enabled, the list shows %1, no such invoice").arg(key);
            continue;
        }
        const QStringList why = mismatches(demo.invoices.value(key), now, demo, false);
        if (!why.isEmpty())
            faults << QStringLiteral("Confirmar enabled, the list shows %1: %2")
                          .arg(key, why.join(QStringLiteral("; ")));
    }
    return faults;
}

} // namespace model
