// Data sets: loading with the field check, the cursor, field values and display texts, the
// suspension of views, and the Qt model the views read.
#include "invoicefixture.h"

#include "rotgeralbase/base/exceptions.h"
#include "rotgeralbase/data/dataset.h"
#include "rotgeralbase/data/datasetmodel.h"

#include <QLocale>
#include <QSignalSpy>
#include <QTest>

namespace {

// Written as name, kind and size to match the fields of the invoice fixture. The load cases derive
// their refused packets from it by changing one entry. The size matters for text; the other kinds
// carry 0.
const QString kInvoiceLayout = QStringLiteral(
    "CDFILIAL:string:4,NRLANCTONF:string:10,VRNOTAFISC:float:0,DTENTRSAID:datetime:0,"
    "IDSTATUS:string:1,IDSTATUSNFE:string:1,NRAPURACFAT:string:10");

// A packet from a layout "NAME:kind:size,...": row r holds "S<r>" in text columns, r + 0.5 in
// numbers and a date r days after 2024-01-01; with `nullRow` the last row is all null.
DataTablePtr packet(const QString &layout, int rows, bool nullRow = false)
{
    auto table = std::make_shared<DataTable>();
    for (const QString &spec : layout.split(QLatin1Char(','))) {
        const QStringList parts = spec.split(QLatin1Char(':'));
        FieldKind kind = FieldKind::String;
        // An unknown kind is a mistake in a test's own layout, so the run is aborted instead of
        // reporting a failed case.
        if (!fieldKindFromName(parts[1], &kind))
            qFatal("bad kind in layout");
        table->addColumn(parts[0], kind, parts[2].toInt());
    }
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < table->columnCount(); ++c) {
            DataColumn &column = table->column(c);
            // The null row comes last, so row 0 still has values to compare when there are two
            // rows or more.
            if (nullRow && r == rows - 1) {
                column.appendNull();
                continue;
            }
            switch (column.kind()) {
            case FieldKind::String:
                // Cut to the column's size, so a column of size 1 holds "S" in every row that is
                // not null.
                column.appendString(QStringLiteral("S%1").arg(r).left(column.size()));
                break;
            case FieldKind::Float:
                column.appendNumber(r + 0.5);
                break;
            case FieldKind::DateTime:
                column.appendNumber(DateTimeValue::fromDate(QDate(2024, 1, 1).addDays(r)));
                break;
            }
        }
    }
    return table;
}

// The layout is taken by value, because QString::replace changes the string it is called on and
// the shared constant must stay whole.
QString replaced(QString layout, const QString &from, const QString &to)
{
    return layout.replace(from, to);
}

} // namespace

// Exercises data sets held in memory, from loading to the model that views read. Most tests build
// a local TClientDataSet, feed it with SetData and follow its cursor, fields and signals; the
// later ones put a TDataSource and a DataSetModel behind it. Signal spies are created after the
// preparation, so that their counts start with the step under test. Expected texts and parsed
// numbers rely on the Brazilian default locale set at the start.
class TestDataSet : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil)); }

    void load_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("nullRow");
        QTest::addColumn<QString>("missingOrWrong"); // empty: the load succeeds

        QTest::newRow("every field") << kInvoiceLayout << 3 << false << "";
        // Columns without a declared field do not stand in the way of a load.
        QTest::newRow("extra fields are fine")
            << kInvoiceLayout + QStringLiteral(",OBS:string:40,VRDESC:float:0") << 2 << false << "";
        // Columns are matched to fields by name, whatever their letter case, and not by position.
        QTest::newRow("other order and letter case")
            << QStringLiteral("nrapuracfat:string:10,IDSTATUSNFE:string:1,IDSTATUS:string:1,"
                              "DTENTRSAID:datetime:0,VRNOTAFISC:float:0,NRLANCTONF:string:10,"
                              "CDFILIAL:string:4")
            << 2 << false << "";
        QTest::newRow("empty packet") << kInvoiceLayout << 0 << false << "";
        QTest::newRow("nulls") << kInvoiceLayout << 2 << true << "";
        QTest::newRow("missing field")
            << replaced(kInvoiceLayout, QStringLiteral(",IDSTATUSNFE:string:1"), QString()) << 2
            << false << "IDSTATUSNFE";
        // The kind has to agree as well as the name; a number sent as text is refused, not
        // converted.
        QTest::newRow("number as text") << replaced(
            kInvoiceLayout, QStringLiteral("VRNOTAFISC:float"), QStringLiteral("VRNOTAFISC:string"))
                                        << 2 << false << "VRNOTAFISC";
        QTest::newRow("date as number")
            << replaced(kInvoiceLayout, QStringLiteral("DTENTRSAID:datetime"),
                        QStringLiteral("DTENTRSAID:float"))
            << 2 << false << "DTENTRSAID";
        QTest::newRow("text as date")
            << replaced(kInvoiceLayout, QStringLiteral("NRAPURACFAT:string:10"),
                        QStringLiteral("NRAPURACFAT:datetime:0"))
            << 2 << false << "NRAPURACFAT";
        // The packet has one column that no field asks for and no rows at all. It is still
        // refused, which shows that the check looks at the columns; CDFILIAL is the first declared
        // field.
        QTest::newRow("no columns at all")
            << QStringLiteral("X:string:1") << 0 << false << "CDFILIAL";
    }

    // A refused packet leaves the data set exactly as it was; an accepted one replaces it whole.
    void load()
    {
        QFETCH(QString, layout);
        QFETCH(int, rows);
        QFETCH(bool, nullRow);
        QFETCH(QString, missingOrWrong);

        TClientDataSet ds(nullptr, QStringLiteral("cdsNotasApuradas"));
        fixture::declareInvoiceFields(&ds);
        // The data set starts with five rows and row 2 current, so a refused packet that disturbed
        // anything would show.
        ds.SetData(fixture::invoiceTable(5));
        ds.MoveTo(2);
        QSignalSpy content(&ds, &TDataSet::contentChanged);

        const DataTablePtr incoming = packet(layout, rows, nullRow);
        if (!missingOrWrong.isEmpty()) {
            // Caught by hand and not with the exception macro, because the message itself is
            // checked: it must name both the field and the data set.
            try {
                ds.SetData(incoming);
                QFAIL("the packet was accepted");
            } catch (const EPacketError &e) {
                QVERIFY2(e.Message().contains(missingOrWrong), qPrintable(e.Message()));
                QVERIFY2(e.Message().contains(QStringLiteral("cdsNotasApuradas")),
                         qPrintable(e.Message()));
            }
            QVERIFY(ds.Active());
            QCOMPARE(ds.RecordCount(), 5);
            QCOMPARE(ds.currentRow(), 2);
            QCOMPARE(ds.FieldByName(u"NRLANCTONF")->AsString(), fixture::invoiceNumber(2));
            // No signal either, so views have no reason to redraw.
            QCOMPARE(content.count(), 0);
            return;
        }

        ds.SetData(incoming);
        // One signal for the whole load, however many rows it brings.
        QCOMPARE(content.count(), 1);
        QVERIFY(ds.Active());
        QCOMPARE(ds.RecordCount(), rows);
        QCOMPARE(ds.IsEmpty(), rows == 0);
        // A loaded data set stands on its first row, or on -1 when there is none.
        QCOMPARE(ds.currentRow(), rows == 0 ? -1 : 0);
        QVERIFY(ds.Bof());
        // Standing on the first row does not exclude Bof, but Eof right after loading means that
        // there are no rows.
        QCOMPARE(ds.Eof(), rows == 0);
        TField *number = ds.FieldByName(u"NRLANCTONF");
        // The field was declared in capitals; finding it by name ignores letter case.
        TField *total = ds.FieldByName(u"vrnotafisc");
        if (rows > 0) {
            QCOMPARE(number->AsString(), QStringLiteral("S0"));
            QCOMPARE(total->AsFloat(), 0.5);
        }
        if (nullRow) {
            // The null row is the last one. Null reads as empty text, a null character, 0.0 as a
            // number and 0.0 as a date, and none of these raises an error.
            ds.Last();
            for (const auto &field : ds.Fields()) {
                QVERIFY2(field->IsNull(), qPrintable(field->FieldName()));
                QCOMPARE(field->AsString(), QString());
                QCOMPARE(field->DisplayText(), QString());
                QCOMPARE(field->FirstChar(), QChar());
            }
            QCOMPARE(total->AsFloat(), 0.0);
            QCOMPARE(ds.FieldByName(u"DTENTRSAID")->AsDateTime(), 0.0);
        }
    }

    void nullOrRaggedPacketIsRefused()
    {
        TClientDataSet ds(nullptr, QStringLiteral("cdsCtrlApurFat"));
        QVERIFY_THROWS_EXCEPTION(EPacketError, ds.SetData(nullptr));
        auto ragged = packet(QStringLiteral("A:string:2,B:float:0"), 2);
        // A third value for B while A has two: the columns no longer describe the same number of
        // rows.
        ragged->column(1).appendNumber(9);
        QVERIFY_THROWS_EXCEPTION(EPacketError, ds.SetData(ragged));
        // Neither refused packet has opened the data set.
        QVERIFY(!ds.Active());
    }

    // With no declared fields the data set takes one field per column, with the defaults.
    void defaultFieldsFromTable()
    {
        TClientDataSet ds(nullptr, QStringLiteral("cds"));
        ds.SetData(packet(QStringLiteral("CODE:string:4,WHEN:datetime:0,AMOUNT:float:0"), 1));
        QCOMPARE(ds.Fields().size(), 3u);
        TField *code = ds.FieldByName(u"code");
        // The component name is the data set's name followed by the column's: "cds" and "CODE".
        QCOMPARE(code->Name(), QStringLiteral("cdsCODE"));
        QCOMPARE(code->DataType(), TFieldType::ftString);
        QCOMPARE(code->DisplayLabel(), QStringLiteral("CODE"));
        // Text takes the column's size as its width. Dates and numbers have fixed defaults, 18 and
        // 10.
        QCOMPARE(code->DisplayWidth(), 4);
        QCOMPARE(ds.FieldByName(u"WHEN")->DisplayWidth(), 18);
        QCOMPARE(ds.FieldByName(u"AMOUNT")->DisplayWidth(), 10);
        QCOMPARE(code->AsString(), QStringLiteral("S0"));

        // The same layout again keeps the field objects; another layout replaces them.
        ds.SetData(packet(QStringLiteral("CODE:string:4,WHEN:datetime:0,AMOUNT:float:0"), 2));
        // Compares addresses: a field pointer taken before a reload with the same layout stays
        // usable. After the load that follows, code must not be used any more.
        QCOMPARE(ds.FieldByName(u"CODE"), code);
        ds.SetData(packet(QStringLiteral("OTHER:string:3"), 1));
        // FindField answers null for an unknown name, while FieldByName throws.
        QCOMPARE(ds.FindField(u"CODE"), nullptr);
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, ds.FieldByName(u"CODE"));
    }

    // Walks three rows through the cursor rules. RecNo counts from one and currentRow from zero.
    // Bof and Eof are flags of their own and not just a matter of the row the cursor is on.
    void cursor()
    {
        TClientDataSet ds;
        ds.SetData(packet(QStringLiteral("A:string:3"), 3));
        TField *a = ds.FieldByName(u"A");
        QSignalSpy moved(&ds, &TDataSet::cursorMoved);

        QCOMPARE(ds.RecNo(), 1);
        ds.Next();
        ds.Next();
        QCOMPARE(a->AsString(), QStringLiteral("S2"));
        // On the last row, yet not at the end: Eof waits for a Next that finds no further row.
        QVERIFY(!ds.Eof());
        ds.Next(); // past the last row: Eof, the record stays
        QVERIFY(ds.Eof());
        QVERIFY(!ds.Bof());
        QCOMPARE(ds.currentRow(), 2);
        // Two for three calls of Next, because the last one moved nothing.
        QCOMPARE(moved.count(), 2);

        ds.First();
        QVERIFY(ds.Bof());
        QVERIFY(!ds.Eof());
        // Already on the first row, so Bof is set and the row stays, as with Next at the other
        // end.
        ds.Prior();
        QVERIFY(ds.Bof());
        QCOMPARE(ds.currentRow(), 0);
        ds.Last();
        // Last sets Eof at once, unlike arriving on the same row with Next.
        QVERIFY(ds.Eof());
        QCOMPARE(ds.RecNo(), 3);
        ds.MoveTo(1);
        QCOMPARE(a->AsString(), QStringLiteral("S1"));
        QVERIFY(!ds.Bof() && !ds.Eof());
        // A row outside 0 to 2 raises an error and leaves the cursor on row 1.
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, ds.MoveTo(3));
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, ds.MoveTo(-1));
        QCOMPARE(ds.currentRow(), 1);

        // The platform's scan visits every row once and ends on the last.
        QStringList seen;
        ds.First();
        // This loop relies on Eof coming late: "S2" is read first, and the Next after it ends the
        // scan. If Eof were set on reaching the last row, that row would be left out.
        while (!ds.Eof()) {
            seen << a->AsString();
            ds.Next();
        }
        QCOMPARE(seen, (QStringList{"S0", "S1", "S2"}));
        QCOMPARE(ds.currentRow(), 2);
    }

    // Keeps closed apart from open without rows. Fields read as null in both states, but moving
    // the cursor raises an error only in the closed one.
    void emptyAndClosed()
    {
        TClientDataSet ds(nullptr, QStringLiteral("cdsNotasApuradas"));
        fixture::declareInvoiceFields(&ds);
        // Taken once and used through two loads and a Close; the declared field remains the same
        // object.
        TField *number = ds.FieldByName(u"NRLANCTONF");
        // Closed: no rows, fields read as null, moving is refused.
        QVERIFY(!ds.Active());
        QVERIFY(ds.IsEmpty());
        QCOMPARE(ds.RecordCount(), 0);
        QCOMPARE(number->AsString(), QString());
        QCOMPARE(ds.FieldByName(u"VRNOTAFISC")->AsFloat(), 0.0);
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, ds.First());
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, ds.Next());

        ds.SetData(fixture::invoiceTable(0));
        ds.First();
        ds.Next();
        // With no rows both flags are set at the same time, so a scan loop does not start.
        QVERIFY(ds.Bof() && ds.Eof());
        QCOMPARE(ds.RecNo(), 0);
        QCOMPARE(number->AsString(), QString());

        ds.SetData(fixture::invoiceTable(2));
        QSignalSpy content(&ds, &TDataSet::contentChanged);
        ds.Close();
        // Closing counts as a change of content, so views are told.
        QCOMPARE(content.count(), 1);
        QVERIFY(!ds.Active());
        QCOMPARE(number->AsString(), QString());
        QVERIFY(number->IsNull());
    }

    // A plain data set has nothing to open from; the error says so in Portuguese.
    void openWithoutOrigin()
    {
        TClientDataSet ds(nullptr, QStringLiteral("cdsCtrlApurFat"));
        try {
            ds.Open();
            QFAIL("opened");
        } catch (const EDatabaseError &e) {
            QVERIFY2(e.Message().contains(QStringLiteral("cdsCtrlApurFat")),
                     qPrintable(e.Message()));
            QVERIFY2(e.Message().startsWith(QStringLiteral("Não é possível abrir")),
                     qPrintable(e.Message()));
        }
        QVERIFY(!ds.Active());
    }

    void displayText_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<double>("value");
        QTest::addColumn<bool>("currency");
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("asString");

        const double day = DateTimeValue::fromDate(QDate(2024, 3, 5));
        QTest::newRow("date at midnight") << "datetime" << day << false << "05/03/2024"
                                          << "05/03/2024";
        // Half past two is 52200 of 86400 seconds, about 0.604 of a day. The fraction is not exact
        // in binary, so the way back has to arrive at 14:30:00 and not a second earlier.
        QTest::newRow("date with time")
            << "datetime" << day + (14 * 3600 + 30 * 60) / 86400.0 << false << "05/03/2024 14:30:00"
            << "05/03/2024 14:30:00";
        // Qt's pt_BR currency format separates the symbol with a no-break space.
        QTest::newRow("currency") << "float" << 1234.56 << true
                                  << QStringLiteral("R$\u00A01.234,56") << "1234,56";
        // AsString drops the zero cents that the display keeps.
        QTest::newRow("currency zero cents")
            << "float" << 10.0 << true << QStringLiteral("R$\u00A010,00") << "10";
        QTest::newRow("plain number keeps its digits")
            << "float" << 1234567.891 << false << "1.234.567,891"
            << "1234567,891";
    }

    void displayText()
    {
        QFETCH(QString, kind);
        QFETCH(double, value);
        QFETCH(bool, currency);
        QFETCH(QString, display);
        QFETCH(QString, asString);

        auto table = std::make_shared<DataTable>();
        FieldKind fieldKind = FieldKind::String;
        QVERIFY(fieldKindFromName(kind, &fieldKind));
        table->addColumn(QStringLiteral("V"), fieldKind);
        table->column(0).appendNumber(value);
        TClientDataSet ds;
        TField *field = nullptr;
        // The field class has to suit the column's kind, or SetData would refuse the table.
        if (fieldKind == FieldKind::DateTime)
            field = ds.AddField<TDateTimeField>(QStringLiteral("dsV"), QStringLiteral("V"));
        else
            field = ds.AddField<TFloatField>(QStringLiteral("dsV"), QStringLiteral("V"));
        field->setCurrency(currency);
        ds.SetData(table);
        QCOMPARE(field->DisplayText(), display);
        // DisplayTextAt takes a row and DisplayText uses the current one. Both are row 0 here and
        // must agree.
        QCOMPARE(field->DisplayTextAt(0), display);
        QCOMPARE(field->AsString(), asString);
    }

    // Text read as other types, one row per case: a date, a number in Brazilian notation, a text
    // that is neither, and an empty text.
    void conversions()
    {
        auto table = std::make_shared<DataTable>();
        table->addColumn(QStringLiteral("T"), FieldKind::String, 20);
        for (const char *text : {"05/03/2024", "1.234,5", "abc", ""})
            table->column(0).appendLatin1(text, qsizetype(qstrlen(text)));
        TClientDataSet ds;
        TField *t = ds.AddField<TStringField>(QStringLiteral("dsT"), QStringLiteral("T"), 20);
        ds.SetData(table);
        QCOMPARE(t->AsDateTime(), DateTimeValue::fromDate(QDate(2024, 3, 5)));
        QCOMPARE(t->FirstChar(), QLatin1Char('0'));
        ds.Next();
        // The point groups thousands and the comma marks decimals, so "1.234,5" is 1234.5.
        QCOMPARE(t->AsFloat(), 1234.5);
        ds.Next();
        // A text that cannot be converted raises an error and does not quietly become zero.
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, t->AsFloat());
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, t->AsDateTime());
        ds.Next();
        // Empty text counts as no value, and so it reads as zero without an error.
        QCOMPARE(t->AsFloat(), 0.0);
        QCOMPARE(t->FirstChar(), QChar());
    }

    // The first character read straight from the loaded column, for every way a text column can
    // be held, and never from a table the data set has let go.
    void firstCharFollowsTheLoadedTable_data()
    {
        QTest::addColumn<QStringList>("texts"); // "<null>" for a null row
        QTest::addColumn<bool>("declared");
        const QString null = QStringLiteral("<null>");
        QTest::newRow("narrow, rows differ") << QStringList{"A", "E", "", "T", null} << true;
        QTest::newRow("narrow, every row alike") << QStringList{"N", "N", "N"} << true;
        QTest::newRow("narrow, a null among alike rows") << QStringList{"N", null, "N"} << true;
        // The euro sign lies outside Latin-1, so this column cannot be held with one byte per
        // character.
        QTest::newRow("wide") << QStringList{"A", QStringLiteral("\u20ac"), null, ""} << true;
        QTest::newRow("fields taken from the table") << QStringList{"D", "", "A"} << false;
    }

    void firstCharFollowsTheLoadedTable()
    {
        QFETCH(QStringList, texts);
        QFETCH(bool, declared);
        // Builds the table for both loads. An empty prefix keeps the texts as given; otherwise the
        // prefix takes the place of the first character, so "A" becomes "Z". Null and empty rows
        // stay as they are, which keeps the same pattern of gaps in both tables.
        const auto table = [&texts](const QString &prefix) {
            auto t = std::make_shared<DataTable>();
            t->addColumn(QStringLiteral("IDSTATUS"), FieldKind::String, 1);
            for (const QString &text : texts) {
                if (text == u"<null>")
                    t->column(0).appendNull();
                else if (text.isEmpty() || prefix.isEmpty())
                    t->column(0).appendString(text);
                else
                    t->column(0).appendString(prefix + text.mid(1));
            }
            return t;
        };
        TClientDataSet ds;
        if (declared)
            ds.AddField<TStringField>(QStringLiteral("dsIDSTATUS"), QStringLiteral("IDSTATUS"), 1);
        // The table is passed on without keeping a pointer here, so the test does not hold it
        // alive past its replacement.
        ds.SetData(table(QString()));
        TField *status = ds.FieldByName(u"IDSTATUS");
        for (int r = 0; r < texts.size(); ++r) {
            const QChar expected
                = texts[r] == u"<null>" || texts[r].isEmpty() ? QChar() : texts[r].front();
            // Read before the cursor moves: from the second pass on it still stands on the
            // previous row, so the row argument alone must decide.
            QCOMPARE(status->FirstCharAt(r), expected);
            ds.MoveTo(r);
            QCOMPARE(status->FirstChar(), expected);
        }
        // Rows before the first and after the last give a null character, not an error.
        QCOMPARE(status->FirstCharAt(-1), QChar());
        QCOMPARE(status->FirstCharAt(texts.size()), QChar());

        // A second table with other texts; the first is freed as it is replaced.
        ds.SetData(table(QStringLiteral("Z")));
        // The field object outlives the change of table, so whatever it remembers about the first
        // column must have been renewed.
        QCOMPARE(ds.FieldByName(u"IDSTATUS"), status);
        for (int r = 0; r < texts.size(); ++r) {
            const bool none = texts[r] == u"<null>" || texts[r].isEmpty();
            QCOMPARE(status->FirstCharAt(r), none ? QChar() : QChar(u'Z'));
        }
        ds.Close();
        // The same holds for closing: the field must answer null, not the text it last read.
        QCOMPARE(status->FirstChar(), QChar());
        QCOMPARE(status->FirstCharAt(0), QChar());
    }

    // While a view draws a row, the fields read that row; the cursor does not move.
    void drawRowScope()
    {
        TClientDataSet ds;
        ds.SetData(packet(QStringLiteral("A:string:3"), 4));
        TField *a = ds.FieldByName(u"A");
        // The cursor's row differs from both rows drawn below, so each reading shows where it came
        // from.
        ds.MoveTo(1);
        QSignalSpy moved(&ds, &TDataSet::cursorMoved);
        {
            DrawRowScope scope(&ds, 3);
            QCOMPARE(a->AsString(), QStringLiteral("S3"));
            {
                DrawRowScope inner(&ds, 0);
                QCOMPARE(a->AsString(), QStringLiteral("S0"));
            }
            // Leaving the inner scope goes back to the row of the outer one, not to the cursor.
            QCOMPARE(a->AsString(), QStringLiteral("S3"));
            QCOMPARE(ds.currentRow(), 1);
        }
        QCOMPARE(a->AsString(), QStringLiteral("S1"));
        // Drawing sends no cursor signal; otherwise painting a view would make the other views
        // follow.
        QCOMPARE(moved.count(), 0);
    }

    // A scan with the controls disabled tells the views nothing until the last EnableControls,
    // which catches them up once.
    void disableControls()
    {
        TClientDataSet ds;
        ds.SetData(fixture::invoiceTable(10000));
        TDataSource source;
        source.setDataSet(&ds);
        DataSetModel model;
        model.setFieldNames({QStringLiteral("NRLANCTONF")});
        model.setDataSource(&source);
        // Attached after the model is connected, so the resets of the set-up are not counted.
        QSignalSpy moved(&ds, &TDataSet::cursorMoved);
        QSignalSpy content(&ds, &TDataSet::contentChanged);
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy rowChanges(&model, &DataSetModel::currentRowChanged);

        ds.DisableControls();
        ds.DisableControls(); // nested
        int visited = 0;
        for (ds.First(); !ds.Eof(); ds.Next())
            ++visited;
        QCOMPARE(visited, 10000);
        // The calls nest: two disables need two enables, and the first one just lowers the count.
        ds.EnableControls();
        QVERIFY(ds.ControlsDisabled());
        QCOMPARE(moved.count(), 0);
        QCOMPARE(rowChanges.count(), 0);
        ds.EnableControls();
        QVERIFY(!ds.ControlsDisabled());
        // Ten thousand steps end in one signal. The rows themselves did not change, so there is
        // neither a content signal nor a model reset.
        QCOMPARE(moved.count(), 1);
        QCOMPARE(content.count(), 0);
        QCOMPARE(resets.count(), 0);
        QCOMPARE(rowChanges.count(), 1);
        // The signal carries the row where the scan ended, the last of 10000 counting from zero.
        QCOMPARE(rowChanges.first().first().toInt(), 9999);
        ds.EnableControls(); // unbalanced: harmless
        QCOMPARE(moved.count(), 1);

        // A reload while disabled: the model keeps what it showed, then resets once.
        ds.DisableControls();
        ds.SetData(fixture::invoiceTable(3));
        ds.Next();
        // The row count must not change before the reset, because Qt views hold on to indexes
        // until they are told. The model therefore goes on reporting 10000 rows over a table of
        // three.
        QCOMPARE(model.rowCount(), 10000);
        QCOMPARE(model.index(5000, 0).data().toString(), QString()); // gone rows read empty
        QCOMPARE(resets.count(), 0);
        ds.EnableControls();
        QCOMPARE(resets.count(), 1);
        QCOMPARE(content.count(), 1);
        QCOMPARE(model.rowCount(), 3);
        // The load placed the cursor on row 0 and the Next made while disabled moved it to row 1,
        // which is what the views learn.
        QCOMPARE(rowChanges.last().first().toInt(), 1);
    }

    void model()
    {
        TClientDataSet ds(nullptr, QStringLiteral("cdsNotasApuradas"));
        fixture::declareInvoiceFields(&ds);
        TDataSource source;
        source.setDataSet(&ds);
        DataSetModel model;
        // Each column is a field name and a title. An empty title takes the field's display label,
        // and a name with no field behind it shows as its own header with empty cells.
        model.setColumns({{QStringLiteral("NRLANCTONF"), QString()},
                          {QStringLiteral("VRNOTAFISC"), QStringLiteral("Total")},
                          {QStringLiteral("NOSUCHFIELD"), QString()}});
        model.setDataSource(&source);
        QCOMPARE(model.rowCount(), 0); // closed
        QCOMPARE(model.columnCount(), 3);
        QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("No. Lançamento"));
        QCOMPARE(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Total"));
        QCOMPARE(model.headerData(2, Qt::Horizontal).toString(), QStringLiteral("NOSUCHFIELD"));

        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        ds.SetData(fixture::invoiceTable(4));
        QCOMPARE(resets.count(), 1);
        QCOMPARE(model.rowCount(), 4);
        QCOMPARE(model.index(3, 0).data().toString(), fixture::invoiceNumber(3));
        // Row 3 has the total 103.25, shown as money because the fixture marks the field as
        // currency.
        QCOMPARE(model.index(3, 1).data().toString(), QStringLiteral("R$\u00A0103,25"));
        QCOMPARE(model.index(3, 2).data().toString(), QString());
        QVERIFY(!(model.flags(model.index(0, 0)) & Qt::ItemIsEditable));
        const auto alignment = Qt::Alignment(model.index(0, 1).data(Qt::TextAlignmentRole).toInt());
        QVERIFY(alignment & Qt::AlignRight);
        QCOMPARE(ds.currentRow(), 0); // reading cells never moves the cursor

        // Another data set behind the same source, and the data set going away.
        TClientDataSet other;
        other.SetData(fixture::invoiceTable(2));
        // The model is not told directly; it follows the source to the new data set.
        source.setDataSet(&other);
        QCOMPARE(model.rowCount(), 2);
        {
            // The inner block destroys this data set while the source still refers to it. The
            // source and model must let go by themselves, which leaves no rows and a null data
            // set.
            TClientDataSet shortLived;
            shortLived.SetData(fixture::invoiceTable(7));
            source.setDataSet(&shortLived);
            QCOMPARE(model.rowCount(), 7);
        }
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(model.dataSet(), nullptr);
    }
};

// Runs without a window system: the data sets and the model need no widgets.
QTEST_GUILESS_MAIN(TestDataSet)
#include "tst_dataset.moc"
