/*
 * Reduces a list of invoices to a short text that two sides can compare: add() keeps one line per
 * invoice and a running total in cents, and text() hashes the sorted lines, so the order of the
 * add() calls does not matter.
 */
#include "listsummary.h"

#include <QCryptographicHash>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

void InvoiceListSummary::add(const QString &cdFilial, const QString &nrLanctoNf,
                             std::optional<double> vrNotaFisc)
{
    QByteArray line = cdFilial.toUtf8();
    line += '/';
    line += nrLanctoNf.toUtf8();
    line += '\n';
    m_lines.push_back(std::move(line));
    // An invoice without an amount still counts and enters the digest.
    if (vrNotaFisc)
        m_cents += toCents(*vrNotaFisc);
}

long long InvoiceListSummary::toCents(double value)
{
    // Amounts far beyond any invoice's are clamped rather than overflow: they still differ from
    // every real total.
    const double cents = std::round(value * 100.0);
    if (!std::isfinite(cents))
        return 0;
    return static_cast<long long>(std::clamp(cents, -9.0e15, 9.0e15));
}

QString InvoiceListSummary::text() const
{
    std::sort(m_lines.begin(), m_lines.end());
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QByteArray &line : m_lines)
        hash.addData(line);
    return QStringLiteral("%1;%2;%3")
        .arg(count())
        .arg(m_cents)
        .arg(QString::fromLatin1(hash.result().toHex()));
}

bool InvoiceListSummary::isWellFormed(const QString &text)
{
    // At most 18 digits, so both numbers fit in 64 bits; "007" and "-0" are refused.
    static const QRegularExpression form(
        QStringLiteral("\\A(0|[1-9][0-9]{0,17});(0|-?[1-9][0-9]{0,17});[0-9a-f]{64}\\z"));
    return form.match(text).hasMatch();
}
