/*
 * Supplies the two halves of an invoice data set: field declarations, and in-memory tables whose
 * columns carry the same names, kinds and sizes. A test declares the fields on its data set first
 * and then loads a table, which passes the field check because both halves agree; a change to one
 * needs the same change in the other. Cell values are computed from the row index, so a test can
 * work out what a row must hold without reading the table.
 */
#pragma once

#include "rotgeralbase/base/datatable.h"
#include "rotgeralbase/base/datetime.h"
#include "rotgeralbase/data/dataset.h"

#include <QDate>
#include <QString>

#include <cmath>
#include <limits>

// The invoice list as the screen declares it, and tables of invoices to load into it.
namespace fixture {

inline void declareInvoiceFields(TDataSet *ds)
{
    // Hidden from views, yet still loaded and readable by name.
    ds->AddField<TStringField>(QStringLiteral("cdsNotasApuradasCDFILIAL"),
                               QStringLiteral("CDFILIAL"), 4)
        ->setVisible(false);
    ds->AddField<TStringField>(QStringLiteral("cdsNotasApuradasNRLANCTONF"),
                               QStringLiteral("NRLANCTONF"), 10)
        ->setDisplayLabel(QStringLiteral("No. Lançamento"));
    auto *total = ds->AddField<TFloatField>(QStringLiteral("cdsNotasApuradasVRNOTAFISC"),
                                            QStringLiteral("VRNOTAFISC"));
    total->setDisplayLabel(QStringLiteral("Total da Nota"));
    total->setCurrency(true);
    ds->AddField<TDateTimeField>(QStringLiteral("cdsNotasApuradasDTENTRSAID"),
                                 QStringLiteral("DTENTRSAID"))
        ->setDisplayLabel(QStringLiteral("Data Saída"));
    ds->AddField<TStringField>(QStringLiteral("cdsNotasApuradasIDSTATUS"),
                               QStringLiteral("IDSTATUS"), 1);
    ds->AddField<TStringField>(QStringLiteral("cdsNotasApuradasIDSTATUSNFE"),
                               QStringLiteral("IDSTATUSNFE"), 1);
    ds->AddField<TStringField>(QStringLiteral("cdsNotasApuradasNRAPURACFAT"),
                               QStringLiteral("NRAPURACFAT"), 10)
        ->setDisplayLabel(QStringLiteral("Nr. Apuração"));
}

// Rows count from zero and numbers from one: row 2 gives "0000000003", filled with zeros to ten
// digits.
inline QString invoiceNumber(qsizetype row)
{
    return QStringLiteral("%1").arg(row + 1, 10, 10, QLatin1Char('0'));
}

// Row 3 gives 103.25. A quarter is exact in binary, so sums and comparisons bring no rounding.
inline double invoiceTotal(qsizetype row)
{
    return 100.0 + double(row) + 0.25;
}

// Dates repeat after 365 rows: row 364 is 30/12/2024 and row 365 is 01/01/2024 again.
inline TDateTime invoiceDate(qsizetype row)
{
    return DateTimeValue::fromDate(QDate(2024, 1, 1).addDays(row % 365));
}

// `rows` invoices; row r has number r+1 (10 digits), total 100.25 + r, status "N"/"N".
inline DataTablePtr invoiceTable(qsizetype rows)
{
    auto table = std::make_shared<DataTable>();
    table->addColumn(QStringLiteral("CDFILIAL"), FieldKind::String, 4);
    table->addColumn(QStringLiteral("NRLANCTONF"), FieldKind::String, 10);
    table->addColumn(QStringLiteral("VRNOTAFISC"), FieldKind::Float);
    table->addColumn(QStringLiteral("DTENTRSAID"), FieldKind::DateTime);
    table->addColumn(QStringLiteral("IDSTATUS"), FieldKind::String, 1);
    table->addColumn(QStringLiteral("IDSTATUSNFE"), FieldKind::String, 1);
    table->addColumn(QStringLiteral("NRAPURACFAT"), FieldKind::String, 10);
    table->reserve(rows);
    // Each pass appends one value to all seven columns, since a table with columns of unequal
    // length is refused on loading. The indexes follow the order of the addColumn calls.
    for (qsizetype r = 0; r < rows; ++r) {
        table->column(0).appendLatin1("0001", 4);
        // Kept in a variable because the call below reads the bytes through a pointer into it.
        const QByteArray number = invoiceNumber(r).toLatin1();
        table->column(1).appendLatin1(number.constData(), number.size());
        table->column(2).appendNumber(invoiceTotal(r));
        table->column(3).appendNumber(invoiceDate(r));
        table->column(4).appendLatin1("N", 1);
        table->column(5).appendLatin1("N", 1);
        table->column(6).appendLatin1("0000000007", 10);
    }
    return table;
}

} // namespace fixture
