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

    qsizetype count() const { return qsizetype(m_lines.size()); }
    long long cents() const { return m_cents; }
    // Sorts the lines collected so far; the summary can take more rows afterwards.
    QString text() const;

    // Whether `text` has the form above (it says nothing about what it describes).
    static bool isWellFormed(const QString &text);
    static long long toCents(double value);

private:
    mutable std::vector<QByteArray> m_lines;
    long long m_cents = 0;
};
