#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

// What a screen says it listed before it asks for a cancellation, so that the server deletes
// nothing when what it would delete is something else (docs/protocol.md, "The listed
// invoices"). The text is "COUNT;CENTS;DIGEST":
//   COUNT   the number of invoices, in decimal;
//   CENTS   the sum of each invoice's VRNOTAFISC rounded to cents (half away from zero; null is
//           0), in decimal, with a leading "-" when negative;
//   DIGEST  SHA-256, in lower-case hex, of the lines "CDFILIAL/NRLANCTONF\n" of every invoice,
//           sorted by their UTF-8 bytes and joined.
// Any stock client can compute it from the rows of a GetNotasApur answer.
class InvoiceListSummary
{
public:
    void add(const QString &cdFilial, const QString &nrLanctoNf, std::optional<double> vrNotaFisc);
    // The same with the two keys as UTF-8 bytes, as a database hands them out.
    void addUtf8(const char *cdFilial, qsizetype filialBytes, const char *nrLanctoNf,
                 qsizetype lanctoBytes, std::optional<double> vrNotaFisc);

    qsizetype count() const { return qsizetype(m_starts.size()); }
    long long cents() const { return m_cents; }
    QString text() const;

    // Whether `text` has the form above (it says nothing about what it describes).
    static bool isWellFormed(const QString &text);
    static long long toCents(double value);

private:
    QByteArrayView line(std::size_t i) const;

    // Every line in one buffer, one start offset per line. Lists come in key order, so the lines
    // usually need no sort: `m_sorted` says whether they arrived in order.
    QByteArray m_bytes;
    std::vector<qsizetype> m_starts;
    bool m_sorted = true;
    long long m_cents = 0;
};
