/*
 * Condenses a list of invoices into a short text of count, total in cents and digest that two
 * sides can compare. Each invoice added becomes one line in a shared buffer with its start offset,
 * and its amount goes into the running total. The text is computed on demand from these, and the
 * order in which invoices were added does not change it.
 */
#include "listsummary.h"

#include <QCryptographicHash>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

void InvoiceListSummary::add(const QString &cdFilial, const QString &nrLanctoNf,
                             std::optional<double> vrNotaFisc)
{
    const QByteArray filial = cdFilial.toUtf8();
    const QByteArray lancto = nrLanctoNf.toUtf8();
    addUtf8(filial.constData(), filial.size(), lancto.constData(), lancto.size(), vrNotaFisc);
}

void InvoiceListSummary::addUtf8(const char *cdFilial, qsizetype filialBytes,
                                 const char *nrLanctoNf, qsizetype lanctoBytes,
                                 std::optional<double> vrNotaFisc)
{
    const qsizetype start = m_bytes.size();
    m_bytes.append(cdFilial, filialBytes);
    m_bytes.append('/');
    m_bytes.append(nrLanctoNf, lanctoBytes);
    m_bytes.append('\n');
    m_starts.push_back(start);
    // Comparing with the line before is enough to know that the whole list is in order; equal
    // lines keep it so.
    if (m_sorted && m_starts.size() > 1 && line(m_starts.size() - 1) < line(m_starts.size() - 2))
        m_sorted = false;
    if (vrNotaFisc)
        m_cents += toCents(*vrNotaFisc);
}

QByteArrayView InvoiceListSummary::line(std::size_t i) const
{
    const qsizetype end = i + 1 < m_starts.size() ? m_starts[i + 1] : m_bytes.size();
    return QByteArrayView(m_bytes.constData() + m_starts[i], end - m_starts[i]);
}

// Halves round away from zero: 0.125 gives 13 and -0.125 gives -13.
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
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (m_sorted) {
        hash.addData(m_bytes);
    } else {
        // The indexes are sorted and the bytes stay where they are. Key 1/10 comes before 1/9,
        // since bytes are compared and not numbers.
        std::vector<std::size_t> order(m_starts.size());
        for (std::size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::sort(order.begin(), order.end(),
                  [this](std::size_t a, std::size_t b) { return line(a) < line(b); });
        for (std::size_t i : order)
            hash.addData(line(i));
    }
    return QStringLiteral("%1;%2;%3")
        .arg(count())
        .arg(m_cents)
        .arg(QString::fromLatin1(hash.result().toHex()));
}

bool InvoiceListSummary::isWellFormed(const QString &text)
{
    // Leading zeros and "-0" do not match, so each number has one spelling.
    static const QRegularExpression form(
        QStringLiteral("\\A(0|[1-9][0-9]{0,17});(0|-?[1-9][0-9]{0,17});[0-9a-f]{64}\\z"));
    return form.match(text).hasMatch();
}
