// The five validators called the way the invoice list and the cancellation call them, each
// inside one event boundary: what the final-check flag and the form's active control change,
// the message each reports, where the focus is while the message is up and after it, and what
// the date rules read from the selected company. On SQLite and on Firebird.
#include "screenrig.h"

// Calls each validator on an open form and compares what it did with the expected values. init()
// opens the screen on the current engine; a test then places the focus, writes the field texts and
// starts a MessageWatch before the call, in that order, so that nothing from the preparation is
// counted as the validator's work. checkReport() compares the message and the focus, and the test
// itself looks at the texts and queries left behind. Table rows name fields by short keys, which
// control() turns into controls of the shared form.
class TestValidators : public QObject
{
    Q_OBJECT

    ScreenRig rig;
    // Set by init() and null again after cleanup(). emptyNumberCallsNothing() puts a second form
    // here, so the helpers read this pointer at each call and none keeps a copy.
    TfrmCancApurac *form = nullptr;

    TWinControl *control(const QString &key) const
    {
        // The keys are the words used in the data tables. A key outside these five, the empty one
        // included, falls through to null, so a new field needs a branch here before a row can
        // name it.
        if (key == u"filial")
            return form->medCdFilial;
        if (key == u"sigla")
            return form->medSgCia;
        if (key == u"nr")
            return form->medNrApuracao;
        if (key == u"ini")
            return form->depDataIni;
        if (key == u"fim")
            return form->depDataFim;
        return nullptr;
    }
    QWidget *widget(const QString &key) const
    {
        // MessageWatch records the active control as a Qt widget, so expected keys need this extra
        // step. An unknown key gives a null widget instead of a dereferenced null control.
        TWinControl *c = control(key);
        return c ? c->widget() : nullptr;
    }
    TDateEditPlus *dateEdit(const QString &key) const
    {
        // Every key other than "ini" selects the end date, so a misspelt key in a row would test
        // depDataFim without any failure pointing to it.
        return key == u"ini" ? form->depDataIni : form->depDataFim;
    }

    // The company as a user gives it: typed in its field and left with Tab.
    bool selectCompany(const QString &typed)
    {
        // Typing goes to whatever has the focus, so the keys are sent only once the acronym field
        // has it.
        if (!focusOn(form->medSgCia))
            return false;
        typeKeys(typed);
        press(Qt::Key_Tab);
        // True only if the focus comes to rest on the calculation number, the field reached by
        // Tab. A lookup that sends the focus back to the acronym gives false, so callers wrap this
        // in QVERIFY before relying on the selected company.
        return settledOn(form->medNrApuracao);
    }

    // One message at most, with the form's active control while it was up and Qt's focus after.
    void checkReport(const MessageWatch &watch, const QString &message, const QString &atMessage,
                     const QString &focusAfter)
    {
        // With no message expected, atMessage is not looked at, which is why silent rows may leave
        // it empty. The texts are joined into the failure output so that an unexpected message can
        // be read there.
        if (message.isEmpty()) {
            QVERIFY2(watch.count() == 0, qPrintable(watch.texts().join(u'|')));
        } else {
            // Comparing the whole list checks text and count together: a repeated message fails
            // just as a wrong one does. It also comes before first(), which needs at least one
            // entry; a failed comparison returns from this helper first.
            QCOMPARE(watch.texts(), QStringList{message});
            QCOMPARE(watch.seen().first().active, widget(atMessage));
        }
        // Checked for silent rows too, since a validator that reports nothing must also leave the
        // focus where the row says. A failure here ends only this helper, and the calling test
        // goes on to its own comparisons.
        QVERIFY2(settledOn(control(focusAfter)), focusText(form).constData());
    }

private Q_SLOTS:
    // Global data: every test function, with all its own rows, is repeated for each engine row,
    // and init() reads the engine name from it.
    void initTestCase_data() { addEngineRows(); }

    void initTestCase() { ScreenFixture::pinLocale(); }

    void init()
    {
        // Runs before every row, not once per function, so a company selected or a query opened by
        // one row is prepared again by the next one that needs it.
        QFETCH_GLOBAL(QString, engine);
        if (skipEngine(engine))
            QSKIP("ZEB_TEST_FIREBIRD_URL is not set: no Firebird server for this run");
        QString why;
        QVERIFY2(rig.useEngine(engine, &why), qPrintable(why));
        form = rig.open();
        QVERIFY(form);
    }

    void cleanup()
    {
        // The form is null when init() stopped before a screen was opened, and then there are no
        // date fields to empty.
        if (form) {
            // No invalid text may be left for an exit to report while the screen closes.
            form->depDataIni->setText(QString());
            form->depDataFim->setText(QString());
        }
        // The dates must be emptied before this call, because closing can make a date field lose
        // the focus. The pointer is dropped afterwards, as the form must not be used once its
        // screen is closed.
        rig.closeScreen();
        form = nullptr;
    }

    // Vd_Filial queries a non-empty branch whatever the flag and wherever the focus is.
    void branchValidator_data()
    {
        QTest::addColumn<bool>("boFinal");
        QTest::addColumn<QString>("branch");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("textAfter");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("focusAfter");

        // An empty branch is accepted without the flag and refused with it, as the next row shows.
        // Neither case runs the query.
        QTest::newRow("empty, flag false") << false << ""
                                           << ""
                                           << ""
                                           << ""
                                           << "nr";
        QTest::newRow("empty, flag true") << true << ""
                                          << "Filial deve ser informada."
                                          << ""
                                          << ""
                                          << "filial";
        // The flag does not suppress the lookup here, unlike in Vd_SgCia: with the focus on the
        // number, "1" is still padded to "0001" and its name fetched.
        QTest::newRow("short code, flag true, focus elsewhere") << true << "1"
                                                                << ""
                                                                << "0001"
                                                                << "Matriz São Paulo"
                                                                << "nr";
        QTest::newRow("short code, flag false") << false << "2"
                                                << ""
                                                << "0002"
                                                << "Filial Campinas"
                                                << "nr";
        QTest::newRow("full code") << false << "0010"
                                   << ""
                                   << "0010"
                                   << "Filial Belo Horizonte"
                                   << "nr";
        QTest::newRow("unknown, flag false") << false << "9"
                                             << "Filial não cadastrada."
                                             << "0009"
                                             << ""
                                             << "filial";
        // Letters are accepted in a code and put in capitals as well as padded: "ab" is looked up
        // as "00AB". The completed code stays in the field after the failed lookup, so textAfter
        // is not empty.
        QTest::newRow("unknown, flag true") << true << "ab"
                                            << "Filial não cadastrada."
                                            << "00AB"
                                            << ""
                                            << "filial";
    }

    void branchValidator()
    {
        QFETCH(bool, boFinal);
        QFETCH(QString, branch);
        QFETCH(QString, message);
        QFETCH(QString, textAfter);
        QFETCH(QString, name);
        QFETCH(QString, focusAfter);

        QVERIFY(focusOn(form->medNrApuracao)); // leaving the branch field queried it
        // Closed so that Active() at the end tells whether this call opened the query. Left open
        // by the earlier exit, it would make the empty rows fail.
        form->qryFilial->Close();
        form->medCdFilial->setText(branch);
        MessageWatch watch(form);
        EventBoundary::run([&] { form->Vd_Filial(boFinal); });
        // The message is expected while the number still has the focus, even in rows that end on
        // the branch field: Vd_Filial reports first and moves the focus afterwards.
        checkReport(watch, message, QStringLiteral("nr"), focusAfter);
        QCOMPARE(form->medCdFilial->Text(), textAfter);
        QCOMPARE(form->edtNmFilial->Text(), name);
        // Queried exactly when the field holds a code; an unknown code leaves the query open
        // with no row.
        QCOMPARE(form->qryFilial->Active(), !branch.isEmpty());
        // A closed query counts as empty too, so this holds for the rows with no branch, where
        // name is empty and nothing was opened, as well as for unknown codes.
        QCOMPARE(form->qryFilial->IsEmpty(), name.isEmpty());
    }

    // Vd_SgCia: with the flag, a non-empty acronym is queried only while its field is active.
    void companyValidator_data()
    {
        QTest::addColumn<bool>("boFinal");
        QTest::addColumn<QString>("acronym");
        QTest::addColumn<QString>("active");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("selected"); // SGCIA of the company query's record after
        QTest::addColumn<QString>("focusAfter");

        const QString inf = QStringLiteral("Companhia deve ser informada.");
        const QString cad = QStringLiteral("Companhia não cadastrada.");
        // Every row starts with AGUAS selected, so "AGUAS" in the selected column means that no
        // query ran. An empty value means that a query ran and found nothing, and "TELSP" that it
        // found the new company.
        QTest::newRow("empty, flag false") << false << ""
                                           << "nr"
                                           << ""
                                           << "AGUAS"
                                           << "nr";
        QTest::newRow("empty, flag true") << true << ""
                                          << "nr" << inf << "AGUAS"
                                          << "sigla";
        QTest::newRow("empty, flag true, in the field") << true << ""
                                                        << "sigla" << inf << "AGUAS"
                                                        << "sigla";
        // The acronym exists but is not looked up, because the flag is set and the field is not
        // active. The record stays on AGUAS while the field shows TELSP, so the two may differ
        // after a silent call.
        QTest::newRow("known, flag true, focus elsewhere") << true << "TELSP"
                                                           << "nr"
                                                           << ""
                                                           << "AGUAS"
                                                           << "nr";
        QTest::newRow("known, flag true, in the field") << true << "TELSP"
                                                        << "sigla"
                                                        << ""
                                                        << "TELSP"
                                                        << "sigla";
        QTest::newRow("known, flag false, focus elsewhere") << false << "TELSP"
                                                            << "nr"
                                                            << ""
                                                            << "TELSP"
                                                            << "nr";
        // Paired with the next row: the same unknown acronym passes silently while another field
        // is active and is reported once its own field is.
        QTest::newRow("unknown, flag true, focus elsewhere") << true << "XYZ"
                                                             << "nr"
                                                             << ""
                                                             << "AGUAS"
                                                             << "nr";
        QTest::newRow("unknown, flag true, in the field") << true << "XYZ"
                                                          << "sigla" << cad << ""
                                                          << "sigla";
        QTest::newRow("unknown, flag false") << false << "XYZ"
                                             << "nr" << cad << ""
                                             << "sigla";
        // This acronym and the one in the next row get the same answer as one that does not exist:
        // the message, an empty query and the focus back on the acronym.
        QTest::newRow("linked without a closing date") << false << "ENSUL"
                                                       << "nr" << cad << ""
                                                       << "sigla";
        QTest::newRow("linked to another branch only") << false << "MVERD"
                                                       << "nr" << cad << ""
                                                       << "sigla";
    }

    void companyValidator()
    {
        QFETCH(bool, boFinal);
        QFETCH(QString, acronym);
        QFETCH(QString, active);
        QFETCH(QString, message);
        QFETCH(QString, selected);
        QFETCH(QString, focusAfter);

        QVERIFY(selectCompany(QStringLiteral("aguas")));
        // The focus is placed while the field still holds the accepted company. Were the new
        // acronym written first, leaving the field could look it up before the validator is
        // called.
        QVERIFY(focusOn(control(active)));
        form->medSgCia->setText(acronym); // clears the name, not the company query
        // Confirms the starting point: the field text has changed but the record has not, so a
        // different record after the call can come only from the validator.
        QCOMPARE(form->qryCia->FieldByName(u"SGCIA")->AsString(), QStringLiteral("AGUAS"));
        MessageWatch watch(form);
        EventBoundary::run([&] { form->Vd_SgCia(boFinal); });
        checkReport(watch, message, active, focusAfter);
        QVERIFY(form->qryCia->Active());
        QCOMPARE(form->qryCia->FieldByName(u"SGCIA")->AsString(), selected);
        // Tells a lookup that found the company from both other outcomes. For TELSP in its field,
        // selected equals acronym and a name is expected; for TELSP with the focus elsewhere,
        // selected is AGUAS, so the name cleared by setText must stay empty.
        const bool queried = selected == acronym && !acronym.isEmpty();
        QCOMPARE(form->medNmCia->Text().isEmpty(), !queried);
        QCOMPARE(form->qryCia->IsEmpty(), selected.isEmpty());
    }

    // vd_Data: what is missing, what is no date, and where the focus goes.
    void dateValidator_data()
    {
        QTest::addColumn<bool>("boFinal");
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QString>("ini");
        QTest::addColumn<QString>("fim");
        QTest::addColumn<QString>("active");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("atMessage");
        QTest::addColumn<QString>("focusAfter");

        const QString iniDeve = QStringLiteral("Data inicial deve ser informada.");
        const QString fimDeve = QStringLiteral("Data final deve ser informada.");
        // The two leading blanks belong to the expected text, since messages are compared exactly.
        // A row puts the quoted date in front, giving '31/02/2024' followed by both blanks.
        const QString inva = QStringLiteral("  não é uma data válida.");
        // A missing date moves the focus before the report.
        QTest::newRow("both empty, start") << false << "ini"
                                           << ""
                                           << ""
                                           << "nr" << iniDeve << "ini"
                                           << "ini";
        // Checking the end date looks at the start date first, so with both empty the start is the
        // one named and the one that gets the focus.
        QTest::newRow("both empty, end: reported as the start") << false << "fim"
                                                                << ""
                                                                << ""
                                                                << "nr" << iniDeve << "ini"
                                                                << "ini";
        QTest::newRow("end empty") << false << "fim"
                                   << "01/05/2024"
                                   << ""
                                   << "nr" << fimDeve << "fim"
                                   << "fim";
        QTest::newRow("start empty, end given") << false << "ini"
                                                << ""
                                                << "31/05/2024"
                                                << "nr" << iniDeve << "ini"
                                                << "ini";
        QTest::newRow("start empty, flag true") << true << "ini"
                                                << ""
                                                << "31/05/2024"
                                                << "nr" << iniDeve << "ini"
                                                << "ini";
        // With the flag, an empty end date is accepted, whereas the empty start date of the row
        // before is still reported.
        QTest::newRow("end empty, flag true") << true << "fim"
                                              << "01/05/2024"
                                              << ""
                                              << "nr"
                                              << ""
                                              << ""
                                              << "nr";
        // The flag also silences the missing start when the end date is the one checked; without
        // it, the same texts give the start date message above.
        QTest::newRow("both empty, end, flag true") << true << "fim"
                                                    << ""
                                                    << ""
                                                    << "nr"
                                                    << ""
                                                    << ""
                                                    << "nr";
        // A text that is no date is quoted as shown; the focus stays where it is.
        QTest::newRow("no such day") << false << "ini"
                                     << "31/02/2024"
                                     << ""
                                     << "nr"
                                     << "'31/02/2024'" + inva << "nr"
                                     << "nr";
        // Only "12" is set, but the message quotes the text with its mask, so the open positions
        // appear as underscores: '12/__/____'.
        QTest::newRow("half typed") << false << "fim"
                                    << "01/05/2024"
                                    << "12"
                                    << "nr"
                                    << "'12/__/____'" + inva << "nr"
                                    << "nr";
        // With the flag, a text that is no date is reported only while its own field is active.
        // This row and the next differ in nothing but the active field.
        QTest::newRow("no date, flag true, focus elsewhere") << true << "ini"
                                                             << "31/02/2024"
                                                             << ""
                                                             << "nr"
                                                             << ""
                                                             << ""
                                                             << "nr";
        QTest::newRow("no date, flag true, in the field") << true << "ini"
                                                          << "31/02/2024"
                                                          << ""
                                                          << "ini"
                                                          << "'31/02/2024'" + inva << "ini"
                                                          << "ini";
        QTest::newRow("end no date, flag true, in the field") << true << "fim"
                                                              << "01/05/2024"
                                                              << "30/02/2024"
                                                              << "fim"
                                                              << "'30/02/2024'" + inva << "fim"
                                                              << "fim";
        QTest::newRow("valid") << false << "ini"
                               << "01/05/2024"
                               << "31/05/2024"
                               << "nr"
                               << ""
                               << ""
                               << "nr";
        QTest::newRow("valid, flag true, in the field") << true << "fim"
                                                        << "01/05/2024"
                                                        << "31/05/2024"
                                                        << "fim"
                                                        << ""
                                                        << ""
                                                        << "fim";
    }

    void dateValidator()
    {
        QFETCH(bool, boFinal);
        QFETCH(QString, edit);
        QFETCH(QString, ini);
        QFETCH(QString, fim);
        QFETCH(QString, active);
        QFETCH(QString, message);
        QFETCH(QString, atMessage);
        QFETCH(QString, focusAfter);

        // The texts go in once the focus is in place, so that no exit checks them first.
        QVERIFY(focusOn(control(active)));
        form->depDataIni->setText(ini);
        form->depDataFim->setText(fim);
        MessageWatch watch(form);
        // Only the date passed here is the one under test; the other field still matters, because
        // checking the end can report a missing start.
        EventBoundary::run([&] { form->vd_Data(boFinal, dateEdit(edit)); });
        checkReport(watch, message, atMessage, focusAfter);
        // The validator must neither clear a refused date nor fill an empty one. Only emptiness is
        // compared, and the trim makes a field holding nothing but blanks count as empty.
        QCOMPARE(form->depDataIni->Text().trimmed().isEmpty(), ini.isEmpty());
        QCOMPARE(form->depDataFim->Text().trimmed().isEmpty(), fim.isEmpty());
    }

    // The future-date rule: only "N", read from the company query's current record,
    // forbids a date after today; the flag does not change it.
    void futureDateRule_data()
    {
        QTest::addColumn<QString>("company"); // typed and left; "" for none
        QTest::addColumn<bool>("boFinal");
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QString>("day");
        QTest::addColumn<QString>("message");

        // Days are counted from the date of the run, so the rows keep their meaning whenever the
        // tests are executed.
        const QString today = dayFromToday(0);
        const QString tomorrow = dayFromToday(1);
        // The trailing blank is part of the expected message; the end date's message has none, and
        // the comparison is exact.
        const QString iniMaior
            = QStringLiteral("Data inicial deve ser menor ou igual à data atual. ");
        const QString fimMaior = QStringLiteral("Data final deve ser menor ou igual à data atual.");
        QTest::newRow("N, today, start") << "telsp" << false << "ini" << today << "";
        QTest::newRow("N, today, end") << "telsp" << false << "fim" << today << "";
        QTest::newRow("N, yesterday") << "telsp" << false << "fim" << dayFromToday(-1) << "";
        QTest::newRow("N, tomorrow, start") << "telsp" << false << "ini" << tomorrow << iniMaior;
        QTest::newRow("N, tomorrow, end") << "telsp" << false << "fim" << tomorrow << fimMaior;
        QTest::newRow("N, tomorrow, flag true, start")
            << "telsp" << true << "ini" << tomorrow << iniMaior;
        QTest::newRow("N, tomorrow, flag true, end")
            << "telsp" << true << "fim" << tomorrow << fimMaior;
        // From any day, 366 days on falls in the next calendar year, even from 1 January of a leap
        // year, so this row crosses a year end whatever the date of the run.
        QTest::newRow("N, next year") << "telsp" << false << "fim" << dayFromToday(366) << fimMaior;
        QTest::newRow("S, tomorrow, start") << "aguas" << false << "ini" << tomorrow << "";
        QTest::newRow("S, tomorrow, end") << "aguas" << false << "fim" << tomorrow << "";
        QTest::newRow("no indicator") << "brfib" << false << "fim" << tomorrow << "";
        QTest::newRow("no company yet") << "" << false << "ini" << tomorrow << "";
        QTest::newRow("after a company not found") << "xyz" << false << "fim" << tomorrow << "";
        // A validity test skipped by the flag reads the date of no date, which is never after
        // today.
        QTest::newRow("N, no date, flag true, focus elsewhere") << "telsp" << true << "ini"
                                                                << "31/02/2999"
                                                                << "";
    }

    void futureDateRule()
    {
        QFETCH(QString, company);
        QFETCH(bool, boFinal);
        QFETCH(QString, edit);
        QFETCH(QString, day);
        QFETCH(QString, message);

        // TELSP, which forbids future dates, is selected first and then replaced by a failed
        // lookup. If the rule remembered the earlier "N" instead of reading the now empty query,
        // tomorrow would be refused and the row would fail.
        if (company == u"xyz") {
            QVERIFY(selectCompany(QStringLiteral("telsp")));
            // Lives only in this branch, so the message about the unknown company is collected
            // here and is not counted by the watch on the validator below.
            MessageWatch notFound;
            // Emptied before typing, so that the new letters do not mix with the acronym already
            // there.
            form->medSgCia->setText(QString());
            QVERIFY(focusOn(form->medSgCia));
            typeKeys(company);
            press(Qt::Key_Tab);
            // The message comes from the events that follow the Tab, so the comparison is repeated
            // until it appears or the wait runs out.
            QTRY_COMPARE(notFound.texts(), QStringList{"Companhia não cadastrada."});
            QVERIFY(form->qryCia->IsEmpty());
            // Takes the unknown acronym out of the field before the focus is moved again, so that
            // it is not there to be looked up a second time.
            form->medSgCia->setText(QString());
        } else if (!company.isEmpty()) {
            QVERIFY(selectCompany(company));
        }

        QVERIFY(focusOn(form->medNrApuracao));
        // Both fields get the same day because an end date is checked only after the start is
        // found present. With an empty start, the "fim" rows would report the missing start
        // instead of the future date.
        form->depDataIni->setText(day);
        form->depDataFim->setText(day);
        MessageWatch watch(form);
        EventBoundary::run([&] { form->vd_Data(boFinal, dateEdit(edit)); });
        // The focus goes to the date before the report.
        const QString focus = message.isEmpty() ? QStringLiteral("nr") : edit;
        checkReport(watch, message, focus, focus);
    }

    // vd_DataMenor: only the start date's check compares, only a valid end date can fail it.
    void startNotAfterEnd_data()
    {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QString>("ini");
        QTest::addColumn<QString>("fim");
        QTest::addColumn<QString>("message");

        // The double blank before "data" is part of the expected text and must be kept for the
        // exact comparison.
        const QString menor
            = QStringLiteral("Data inicial deve ser menor ou igual ao  data final.");
        QTest::newRow("end before start") << "ini"
                                          << "10/05/2024"
                                          << "01/05/2024" << menor;
        // The day number of the end, 30, is greater than that of the start, 1, so only a
        // comparison of whole dates finds the end to be earlier. The next row does the same for
        // the year, with day and month equal.
        QTest::newRow("end one day before") << "ini"
                                            << "01/05/2024"
                                            << "30/04/2024" << menor;
        QTest::newRow("end a year before") << "ini"
                                           << "01/05/2024"
                                           << "01/05/2023" << menor;
        QTest::newRow("equal dates") << "ini"
                                     << "01/05/2024"
                                     << "01/05/2024"
                                     << "";
        QTest::newRow("end after start") << "ini"
                                         << "01/05/2024"
                                         << "02/05/2024"
                                         << "";
        QTest::newRow("end empty") << "ini"
                                   << "01/05/2024"
                                   << ""
                                   << "";
        // The same dates as in the first row, which reports them; called for the end date they
        // pass, so a start after the end is found only through the start date's check.
        QTest::newRow("called for the end date") << "fim"
                                                 << "10/05/2024"
                                                 << "01/05/2024"
                                                 << "";
        QTest::newRow("end no such day") << "ini"
                                         << "10/05/2024"
                                         << "31/02/2024"
                                         << "";
        QTest::newRow("end half typed") << "ini"
                                        << "10/05/2024"
                                        << "12"
                                        << "";
        // An unreadable start is not reported here, although the end date is valid; the message
        // for a text that is no date comes from vd_Data.
        QTest::newRow("start no such day") << "ini"
                                           << "31/02/2024"
                                           << "01/05/2024"
                                           << "";
        QTest::newRow("start empty") << "ini"
                                     << ""
                                     << "01/05/2024"
                                     << "";
    }

    void startNotAfterEnd()
    {
        QFETCH(QString, edit);
        QFETCH(QString, ini);
        QFETCH(QString, fim);
        QFETCH(QString, message);

        QVERIFY(focusOn(form->medNrApuracao));
        form->depDataIni->setText(ini);
        form->depDataFim->setText(fim);
        MessageWatch watch(form);
        // Unlike vd_Data, this validator reports before it moves the focus: for 10/05/2024 and
        // 01/05/2024 the number is still active while the message is up, and the start date is
        // active afterwards.
        EventBoundary::run([&] { form->vd_DataMenor(dateEdit(edit)); });
        // The focus goes back to the start date after the message.
        checkReport(watch, message, QStringLiteral("nr"),
                    message.isEmpty() ? QStringLiteral("nr") : QStringLiteral("ini"));
    }

    // The calculation number is optional: an empty one calls nothing and moves nothing.
    void emptyNumberCallsNothing()
    {
        // The server counts the calls it receives and is set to answer with an error, so a call
        // made by mistake would show in its list.
        ScriptedServer server(ScriptedServer::Fault::RpcError);
        // Replaces the form opened by init() with one that uses this server's port. cleanup() then
        // works on this second form.
        form = rig.open(server.port());
        QVERIFY(form);
        QVERIFY(selectCompany(QStringLiteral("telsp")));
        // The focus is put on a field other than the calculation number, so that a validator
        // moving it to its own field would be noticed below.
        QVERIFY(focusOn(form->depDataFim));
        MessageWatch watch(form);
        EventBoundary::run([&] { form->Vd_NrApuracao(); });
        QCOMPARE(watch.count(), 0);
        QCOMPARE(server.calls().size(), 0);
        QVERIFY(!ShowAviVisible());
        QCOMPARE(activeOf(form), form->depDataFim);
        // The data set staying closed shows that the validator stopped at the empty number, before
        // opening any result.
        QVERIFY(!form->cdsCtrlApurFat->Active());
    }
};

QTEST_MAIN(TestValidators)
#include "tst_validators.moc"
