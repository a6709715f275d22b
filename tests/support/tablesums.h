#pragma once

// A fingerprint of every table of a database, to show that a failure changed nothing in it.
#include "rotgeralbase/base/exceptions.h"
#include "rotgeralbase/db/dbconnection.h"

#include <QCryptographicHash>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>

#include <algorithm>
#include <map>

// A fingerprint of every table of a database: its row count and a digest of its rows in any
// order. Read through a connection of its own, so that nothing the screen holds is used.
inline std::map<QString, QString> tableSums(const QString &url, QString *error)
{
    std::map<QString, QString> sums;
    const QString name = QStringLiteral("tableSums");
    {
        QSqlDatabase db;
        try {
            db = openDatabase(url, name);
        } catch (const Exception &e) {
            *error = e.Message();
            return sums;
        }
        for (const QString &table : db.tables(QSql::Tables)) {
            QSqlQuery query(db);
            query.setForwardOnly(true);
            if (!query.exec(QStringLiteral("SELECT * FROM %1").arg(table))) {
                *error = table + QLatin1String(": ") + query.lastError().text();
                break;
            }
            QList<QByteArray> rows;
            while (query.next()) {
                QCryptographicHash row(QCryptographicHash::Sha1);
                const QSqlRecord record = query.record();
                for (int c = 0; c < record.count(); ++c) {
                    const QVariant v = query.value(c);
                    row.addData(v.isNull() ? QByteArrayLiteral("\x01null") : v.toString().toUtf8());
                    row.addData(QByteArray(1, '\0'));
                }
                rows.append(row.result());
            }
            std::sort(rows.begin(), rows.end());
            QCryptographicHash all(QCryptographicHash::Sha1);
            for (const QByteArray &r : rows)
                all.addData(r);
            sums[table.toUpper()] = QStringLiteral("%1 rows, %2")
                                        .arg(rows.size())
                                        .arg(QString::fromLatin1(all.result().toHex()));
        }
        db.close();
    }
    closeDatabase(name);
    if (sums.empty() && error->isEmpty())
        *error = QStringLiteral("no table found in ") + url;
    return sums;
}

inline QString describeSums(const std::map<QString, QString> &sums)
{
    QStringList lines;
    for (const auto &[table, sum] : sums)
        lines << table + QLatin1String(": ") + sum;
    return lines.join(QLatin1Char('\n'));
}
