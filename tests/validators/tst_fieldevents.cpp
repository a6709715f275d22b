// The fields' events driven with real keys and clicks: leaving each field, what every change
// clears, the dates copied from the company and from the calculation, the move to the invoice
// list, and what a failed check, a failed server or a failed database leaves behind. On SQLite
// and on Firebird, with a real application server (a scripted one where a fault must show).
#include "screenrig.h"

class TestFieldEvents : public QObject
{
    Q_OBJECT

    ScreenRig rig;
    TfrmCancApurac *form = nullptr;

    TWinControl *control(const QString &key) const
    {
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
        if (key == u"grid")
            return form->dbgNotas;
        return nullptr;
    }
    QWidget *widget(const QString &key) const
    {
        TWinControl *c = control(key);
        return c ? c->widget() : nullptr;
    }

    // Types into a field entered through the event model (its text selected, so replaced).
    bool typeInto(TWinControl *field, const QString &text)
    {
        if (!focusOn(field))
            return false;
        typeKeys(text);
        return true;
    }

    bool selectCompany(const QString &typed)
    {
        if (!typeInto(form->medSgCia, typed))
            return false;
        press(Qt::Key_Tab);
        return settledOn(form->medNrApuracao);
    }

    // TELSP and its January calculation, left with Tab: the list holds its three invoices.
    bool loadTelspJanuary()
    {
        if (!selectCompany(QStringLiteral("telsp"))
            || !typeInto(form->medNrApuracao, QStringLiteral("1")))
            return false;
        press(Qt::Key_Tab);
        return settledOn(form->dbgNotas)
            && QTest::qWaitFor([this] { return form->cdsNotasApuradas->RecordCount() == 3; });
    }

    QString dates() const
    {
        return form->depDataIni->Text() + QLatin1Char('-') + form->depDataFim->Text();
    }

    void leaveBy(const QString &way)
    {
        if (way == u"tab")
            press(Qt::Key_Tab);
        else if (way == u"backtab")
            press(Qt::Key_Backtab);
        else
            clickOn(widget(way));
    }

private Q_SLOTS:
    void initTestCase_data() { addEngineRows(); }

    void initTestCase() { ScreenFixture::pinLocale(); }

    void init()
    {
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
        if (form) {
            form->depDataIni->setText(QString());
            form->depDataFim->setText(QString());
        }
        rig.closeScreen();
        form = nullptr;
    }

    // The whole way with the keyboard: every exit checks and fills in, nothing complains.
    void tabThroughTheFields()
    {
        MessageWatch watch(form);
        QVERIFY(focusOn(form->medCdFilial));
        press(Qt::Key_Tab);
        QVERIFY(settledOn(form->medSgCia));
        QCOMPARE(form->edtNmFilial->Text(), QStringLiteral("Matriz São Paulo"));
        typeKeys(QStringLiteral("telsp"));
        QCOMPARE(form->medSgCia->Text(), QStringLiteral("TELSP"));
        press(Qt::Key_Tab);
        QVERIFY(settledOn(form->medNrApuracao));
        QCOMPARE(form->medNmCia->Text(), QStringLiteral("Telecomunicações de São Paulo S.A."));
        QCOMPARE(dates(), QStringLiteral("31/05/2024-31/05/2024"));
        press(Qt::Key_Tab); // no number: nothing is asked of the server
        QVERIFY(settledOn(form->depDataIni));
        QVERIFY(!form->cdsCtrlApurFat->Active());
        typeKeys(QStringLiteral("01052024"));
        press(Qt::Key_Tab);
        QVERIFY(settledOn(form->depDataFim));
        press(Qt::Key_Tab);
        QVERIFY(settledOn(form->dbgNotas));
        QTRY_COMPARE(form->cdsNotasApuradas->RecordCount(), 3); // May's invoices
        QCOMPARE(dates(), QStringLiteral("01/05/2024-31/05/2024"));
        QCOMPARE(watch.count(), 0);
    }

    void branchExit_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("textAfter");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("name");

        QTest::newRow("left empty") << ""
                                    << ""
                                    << ""
                                    << "";
        QTest::newRow("one digit, justified") << "1"
                                              << "0001"
                                              << ""
                                              << "Matriz São Paulo";
        QTest::newRow("two digits") << "11"
                                    << "0011"
                                    << ""
                                    << "Filial Porto Alegre";
        QTest::newRow("full code") << "0020"
                                   << "0020"
                                   << ""
                                   << "Filial Recife";
        QTest::newRow("unknown") << "9"
                                 << "0009"
                                 << "Filial não cadastrada."
                                 << "";
        QTest::newRow("letters") << "ab"
                                 << "00AB"
                                 << "Filial não cadastrada."
                                 << "";
    }

    void branchExit()
    {
        QFETCH(QString, typed);
        QFETCH(QString, textAfter);
        QFETCH(QString, message);
        QFETCH(QString, name);

        QVERIFY(focusOn(form->medCdFilial));
        form->medCdFilial->setText(QString());
        form->qryFilial->Close();
        typeKeys(typed);
        MessageWatch watch(form);
        press(Qt::Key_Tab);
        if (message.isEmpty()) {
            QVERIFY2(settledOn(form->medSgCia), focusText(form).constData());
            QCOMPARE(watch.count(), 0);
        } else {
            QTRY_COMPARE(watch.texts(), QStringList{message});
            // Shown while the company field was receiving the focus; the focus comes back after.
            QCOMPARE(watch.seen().first().active, form->medSgCia);
            QVERIFY2(settledOn(form->medCdFilial), focusText(form).constData());
        }
        QCOMPARE(form->medCdFilial->Text(), textAfter);
        QCOMPARE(form->edtNmFilial->Text(), name);
        // An empty branch is not queried; an unknown one leaves the query open with no row.
        QCOMPARE(form->qryFilial->Active(), !typed.isEmpty());
        QCOMPARE(form->qryFilial->IsEmpty(), name.isEmpty());
    }

    void companyExit_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("datesAfter");

        const QString cad = QStringLiteral("Companhia não cadastrada.");
        const QString typedDates = QStringLiteral("15/03/2024-20/03/2024");
        QTest::newRow("found") << "telsp"
                               << ""
                               << "Telecomunicações de São Paulo S.A."
                               << "31/05/2024-31/05/2024";
        QTest::newRow("other closing date") << "brfib"
                                            << ""
                                            << "Brasil Fibra Óptica Ltda."
                                            << "30/04/2024-30/04/2024";
        QTest::newRow("linked without a closing date") << "ensul" << cad << "" << typedDates;
        QTest::newRow("linked to another branch only") << "mverd" << cad << "" << typedDates;
        QTest::newRow("unknown") << "zz9" << cad << "" << typedDates;
        // Nothing queried yet: the query holds no record and the dates are emptied.
        QTest::newRow("left empty, nothing queried yet") << ""
                                                         << ""
                                                         << ""
                                                         << "-";
    }

    void companyExit()
    {
        QFETCH(QString, typed);
        QFETCH(QString, message);
        QFETCH(QString, name);
        QFETCH(QString, datesAfter);

        QVERIFY(typeInto(form->depDataIni, QStringLiteral("15032024")));
        QVERIFY(typeInto(form->depDataFim, QStringLiteral("20032024")));
        QVERIFY(typeInto(form->medSgCia, typed));
        MessageWatch watch(form);
        press(Qt::Key_Tab);
        if (message.isEmpty()) {
            QVERIFY2(settledOn(form->medNrApuracao), focusText(form).constData());
            QCOMPARE(watch.count(), 0);
        } else {
            QTRY_COMPARE(watch.texts(), QStringList{message});
            QCOMPARE(watch.seen().first().active, form->medNrApuracao);
            QVERIFY2(settledOn(form->medSgCia), focusText(form).constData());
            QVERIFY(form->qryCia->Active());
            QVERIFY(form->qryCia->IsEmpty());
        }
        QCOMPARE(form->medNmCia->Text(), name);
        QCOMPARE(dates(), datesAfter);
    }

    // Every exit of the company field resets the period to the closing date of the company
    // query's record, whatever the dates came from, also when the field is left empty.
    void companyExitResetsThePeriodEveryTime()
    {
        MessageWatch watch(form);
        QVERIFY(loadTelspJanuary());
        QCOMPARE(dates(), QStringLiteral("01/01/2024-31/01/2024"));
        form->medNrApuracao->setText(QString()); // or leaving it would go to the list again

        // Back through the company field, unchanged: queried again, the period is the company's.
        QVERIFY(focusOn(form->medSgCia));
        press(Qt::Key_Tab);
        QVERIFY(settledOn(form->medNrApuracao));
        QCOMPARE(dates(), QStringLiteral("31/05/2024-31/05/2024"));

        // Dates typed by the user are reset too.
        QVERIFY(typeInto(form->depDataIni, QStringLiteral("01052024")));
        QVERIFY(typeInto(form->depDataFim, QStringLiteral("15052024")));
        clickOn(form->medSgCia);
        QVERIFY(settledOn(form->medSgCia));
        press(Qt::Key_Tab);
        QVERIFY(settledOn(form->medNrApuracao));
        QCOMPARE(dates(), QStringLiteral("31/05/2024-31/05/2024"));

        // Left empty: no message, the date of the company queried last.
        QVERIFY(typeInto(form->depDataIni, QStringLiteral("01052024")));
        QVERIFY(focusOn(form->medSgCia));
        press(Qt::Key_Delete);
        QVERIFY(form->medSgCia->Text().isEmpty());
        press(Qt::Key_Tab);
        QVERIFY(settledOn(form->medNrApuracao));
        QCOMPARE(dates(), QStringLiteral("31/05/2024-31/05/2024"));
        QCOMPARE(watch.count(), 0);

        // After a company not found the query holds no record: leaving the field empty then
        // empties the dates.
        QVERIFY(typeInto(form->medSgCia, QStringLiteral("xyz")));
        press(Qt::Key_Tab);
        QTRY_COMPARE(watch.texts(), QStringList{"Companhia não cadastrada."});
        QVERIFY(settledOn(form->medSgCia));
        QCOMPARE(dates(), QStringLiteral("31/05/2024-31/05/2024"));
        press(Qt::Key_A, Qt::ControlModifier);
        press(Qt::Key_Delete);
        press(Qt::Key_Tab);
        QVERIFY(settledOn(form->medNrApuracao));
        QCOMPARE(dates(), QStringLiteral("-"));
        QCOMPARE(watch.count(), 1);
    }

    void companyKeyPress_data()
    {
        QTest::addColumn<QChar>("typed");
        QTest::addColumn<QChar>("passed");

        QTest::newRow("a") << QChar(u'a') << QChar(u'A');
        QTest::newRow("m") << QChar(u'm') << QChar(u'M');
        QTest::newRow("z") << QChar(u'z') << QChar(u'Z');
        QTest::newRow("capital") << QChar(u'Q') << QChar(u'Q');
        QTest::newRow("digit") << QChar(u'7') << QChar(u'7');
        QTest::newRow("hyphen") << QChar(u'-') << QChar(u'-');
        QTest::newRow("accented letter") << QChar(u'ç') << QChar(u'ç');
        QTest::newRow("backspace") << QChar(u'\b') << QChar(u'\b');
    }

    // The handler itself turns only a to z; the field's letter case does the rest on screen.
    void companyKeyPress()
    {
        QFETCH(QChar, typed);
        QFETCH(QChar, passed);
        QChar key = typed;
        form->medSgCiaKeyPress(form->medSgCia, key);
        QCOMPARE(key, passed);
    }

    // What each change empties. The state before each row: branch 0001 with its name, TELSP
    // with its name, calculation 0000000001 loaded, its invoices listed.
    void cascade_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("branchName");
        QTest::addColumn<bool>("company");
        QTest::addColumn<bool>("companyName");
        QTest::addColumn<bool>("number");
        QTest::addColumn<bool>("calculations");
        QTest::addColumn<bool>("invoices");

        QTest::newRow("branch typed")
            << "branch typed" << true << true << true << true << true << true;
        QTest::newRow("branch set by the program")
            << "branch set" << true << true << true << true << true << true;
        // Vd_Filial writes the justified code back: that too is a change.
        QTest::newRow("branch justified on leaving")
            << "branch justified" << false << true << true << true << true << true;
        QTest::newRow("branch left unchanged")
            << "branch left" << false << false << false << false << false << false;
        QTest::newRow("company typed")
            << "company typed" << false << false << true << false << false << true;
        QTest::newRow("company set by the program")
            << "company set" << false << false << true << false << false << true;
        QTest::newRow("number typed")
            << "number typed" << false << false << false << false << false << false;
        QTest::newRow("date typed")
            << "date typed" << false << false << false << false << false << false;
    }

    void cascade()
    {
        QFETCH(QString, change);
        QFETCH(bool, branchName);
        QFETCH(bool, company);
        QFETCH(bool, companyName);
        QFETCH(bool, number);
        QFETCH(bool, calculations);
        QFETCH(bool, invoices);

        MessageWatch watch(form);
        QVERIFY(loadTelspJanuary());
        QVERIFY(form->cdsCtrlApurFat->Active());

        if (change == u"branch typed") {
            QVERIFY(focusOn(form->medCdFilial));
            press(Qt::Key_End);
            press(Qt::Key_Backspace);
            QCOMPARE(form->medCdFilial->Text(), QStringLiteral("000"));
            QVERIFY(form->medSgCia->Text().isEmpty());
            // Again at the next keystroke.
            form->medSgCia->setText(QStringLiteral("TELSP"));
            form->medNrApuracao->setText(QStringLiteral("0000000001"));
            typeKeys(QStringLiteral("2"));
            QCOMPARE(form->medCdFilial->Text(), QStringLiteral("0002"));
        } else if (change == u"branch set") {
            form->medCdFilial->setText(QStringLiteral("0002"));
        } else if (change == u"branch justified") {
            form->medCdFilial->setText(QStringLiteral("1"));
            form->medSgCia->setText(QStringLiteral("TELSP"));
            form->medNmCia->setText(QStringLiteral("Telecomunicações de São Paulo S.A."));
            form->medNrApuracao->setText(QStringLiteral("0000000001"));
            QVERIFY(focusOn(form->medCdFilial));
            press(Qt::Key_Tab);
            QVERIFY(settledOn(form->medSgCia));
            QCOMPARE(form->medCdFilial->Text(), QStringLiteral("0001"));
        } else if (change == u"branch left") {
            QVERIFY(focusOn(form->medCdFilial));
            press(Qt::Key_Tab);
            QVERIFY(settledOn(form->medSgCia));
        } else if (change == u"company typed") {
            QVERIFY(focusOn(form->medSgCia));
            press(Qt::Key_End);
            press(Qt::Key_Backspace);
            QCOMPARE(form->medSgCia->Text(), QStringLiteral("TELS"));
        } else if (change == u"company set") {
            form->medSgCia->setText(QStringLiteral("AGUAS"));
        } else if (change == u"number typed") {
            QVERIFY(focusOn(form->medNrApuracao));
            press(Qt::Key_End);
            press(Qt::Key_Backspace);
        } else if (change == u"date typed") {
            QVERIFY(focusOn(form->depDataIni));
            press(Qt::Key_End);
            press(Qt::Key_Backspace);
        }

        QCOMPARE(form->edtNmFilial->Text().isEmpty(), branchName);
        QCOMPARE(form->medSgCia->Text().isEmpty(), company);
        QCOMPARE(form->medNmCia->Text().isEmpty(), companyName);
        QCOMPARE(form->medNrApuracao->Text().isEmpty(), number);
        QCOMPARE(!form->cdsCtrlApurFat->Active(), calculations);
        QCOMPARE(!form->cdsNotasApuradas->Active(), invoices);
        // No change touches the company query: TELSP is still the selected company.
        QCOMPARE(form->qryCia->FieldByName(u"SGCIA")->AsString(), QStringLiteral("TELSP"));
        QCOMPARE(watch.count(), 0);
    }

    // A calculation found: its dates, and the invoice list, whichever way the field is left.
    void numberExitMovesToTheList_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("way");
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("period");
        QTest::addColumn<int>("invoices");

        QTest::newRow("tab") << "1"
                             << "tab"
                             << "0000000001"
                             << "01/01/2024-31/01/2024" << 3;
        QTest::newRow("shift+tab") << "2"
                                   << "backtab"
                                   << "0000000002"
                                   << "01/02/2024-29/02/2024" << 7;
        QTest::newRow("click on the end date") << "5"
                                               << "fim"
                                               << "0000000005"
                                               << "01/05/2024-31/05/2024" << 3;
        QTest::newRow("click on the company") << "0000000003"
                                              << "sigla"
                                              << "0000000003"
                                              << "01/03/2024-31/03/2024" << 5;
        QTest::newRow("click on the list") << "4"
                                           << "grid"
                                           << "0000000004"
                                           << "01/04/2024-30/04/2024" << 0;
    }

    void numberExitMovesToTheList()
    {
        QFETCH(QString, typed);
        QFETCH(QString, way);
        QFETCH(QString, number);
        QFETCH(QString, period);
        QFETCH(int, invoices);

        QVERIFY(selectCompany(QStringLiteral("telsp")));
        QVERIFY(typeInto(form->medNrApuracao, typed));
        MessageWatch watch(form);
        leaveBy(way);
        QVERIFY2(settledOn(form->dbgNotas), focusText(form).constData());
        QCOMPARE(form->medNrApuracao->Text(), number);
        QCOMPARE(form->cdsCtrlApurFat->RecordCount(), 1);
        QCOMPARE(form->cdsCtrlApurFat->FieldByName(u"NRAPURACFAT")->AsString(), number);
        // The company field was never entered (its exit would have reset the period).
        QCOMPARE(dates(), period);
        QTRY_VERIFY(form->cdsNotasApuradas->Active());
        QCOMPARE(form->cdsNotasApuradas->RecordCount(), invoices);
        QVERIFY(!ShowAviVisible());
        QCOMPARE(watch.count(), 0);
    }

    void numberNotFound_data()
    {
        QTest::addColumn<QString>("company");
        QTest::addColumn<bool>("afterValidOne");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("way"); // also the control receiving the focus meanwhile
        QTest::addColumn<QString>("number");

        QTest::newRow("unknown number") << "telsp" << false << "99"
                                        << "ini"
                                        << "0000000099";
        QTest::newRow("unknown number, click on the list") << "telsp" << false << "99"
                                                           << "grid"
                                                           << "0000000099";
        QTest::newRow("cancelled calculation") << "telsp" << false << "6"
                                               << "ini"
                                               << "0000000006";
        QTest::newRow("another client's number") << "aguas" << false << "4"
                                                 << "ini"
                                                 << "0000000004";
        QTest::newRow("after a valid one") << "telsp" << true << "77"
                                           << "ini"
                                           << "0000000077";
        // After "Sigla_Cad" the company query holds no record: no client code goes.
        QTest::newRow("after a company not found") << "xyz" << false << "1"
                                                   << "ini"
                                                   << "0000000001";
    }

    // "Apurac_Cad" after the busy animation is hidden; the justified number and the empty
    // result stay, the dates stay as they were, the list is not entered.
    void numberNotFound()
    {
        QFETCH(QString, company);
        QFETCH(bool, afterValidOne);
        QFETCH(QString, typed);
        QFETCH(QString, way);
        QFETCH(QString, number);

        QString period = QStringLiteral("31/05/2024-31/05/2024");
        if (afterValidOne) {
            QVERIFY(loadTelspJanuary());
            period = QStringLiteral("01/01/2024-31/01/2024");
        } else if (company == u"xyz") {
            MessageWatch notFound;
            QVERIFY(selectCompany(QStringLiteral("telsp")));
            QVERIFY(typeInto(form->medSgCia, company));
            press(Qt::Key_Tab);
            QTRY_COMPARE(notFound.texts(), QStringList{"Companhia não cadastrada."});
            QVERIFY(settledOn(form->medSgCia));
            form->medSgCia->setText(QString()); // left empty: no message, no closing date
            period = QStringLiteral("-");
        } else {
            QVERIFY(selectCompany(company));
        }
        QVERIFY(typeInto(form->medNrApuracao, typed));
        form->cdsNotasApuradas->Close();
        MessageWatch watch(form);
        leaveBy(way == u"ini" ? QStringLiteral("tab") : way);
        QTRY_COMPARE(watch.texts(), QStringList{"Apuração não cadastrada."});
        QCOMPARE(watch.seen().first().busy, false);
        QCOMPARE(watch.seen().first().active, widget(way));
        QVERIFY2(settledOn(form->medNrApuracao), focusText(form).constData());
        QCOMPARE(form->medNrApuracao->Text(), number);
        QVERIFY(form->cdsCtrlApurFat->Active());
        QVERIFY(form->cdsCtrlApurFat->IsEmpty());
        QCOMPARE(dates(), period);
        QVERIFY(!form->cdsNotasApuradas->Active());
        QVERIFY(!ShowAviVisible());
    }

    // What travels to the server, and the busy animation of kind 1 while it works.
    void numberCallAndAnimation()
    {
        ScriptedServer server(ScriptedServer::Fault::RpcError);
        form = rig.open(server.port());
        QVERIFY(form);
        QVERIFY(selectCompany(QStringLiteral("telsp")));
        QVERIFY(typeInto(form->medNrApuracao, QStringLiteral("99")));
        MessageWatch watch(form);
        press(Qt::Key_Tab);
        QTRY_COMPARE(watch.texts(), QStringList{server.errorText});
        QCOMPARE(server.calls().size(), 1);
        const ScriptedCall &request = server.calls().first();
        QCOMPARE(request.fullMethod(), QStringLiteral("Zeb08800.rdmCancelApurac.VdCtrlApurFat"));
        const QJsonArray expected{QJsonObject{{"text", "0001"}},
                                  QJsonObject{{"text", "000000000000000010001"}},
                                  QJsonObject{{"text", "0000000099"}}};
        QCOMPARE(request.params, expected);
        QVERIFY(request.busy);
        QCOMPARE(request.busyKind, 1);
        QCOMPARE(watch.seen().first().busy, false);
        QVERIFY(settledOn(form->medNrApuracao));
        QVERIFY(!ShowAviVisible());
    }

    void serverFailure_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("message"); // a part of it

        QTest::newRow("answer that is no JSON") << "garbage"
                                                << "Resposta inválida do servidor de aplicação";
        QTest::newRow("JSON-RPC error") << "error"
                                        << "Banco de dados do servidor indisponível.";
        QTest::newRow("no data packet")
            << "no packet"
            << "O servidor de aplicação não devolveu os dados esperados.";
        QTest::newRow("server stopped") << "stopped"
                                        << "servidor de aplicação";
    }

    // One message shown with the animation hidden, the focus back on the number, nothing loaded:
    // the calculations and the dates as they were, the list not entered.
    void serverFailure()
    {
        QFETCH(QString, fault);
        QFETCH(QString, message);

        std::unique_ptr<ScriptedServer> server;
        if (fault == u"garbage")
            server = std::make_unique<ScriptedServer>(ScriptedServer::Fault::Garbage);
        else if (fault == u"error")
            server = std::make_unique<ScriptedServer>(ScriptedServer::Fault::RpcError);
        else if (fault == u"no packet")
            server = std::make_unique<ScriptedServer>(ScriptedServer::Fault::WrongValue);
        if (server) {
            server->errorText = QStringLiteral("Banco de dados do servidor indisponível.");
            form = rig.open(server->port());
        }
        QVERIFY(form);
        QVERIFY(selectCompany(QStringLiteral("telsp")));
        if (fault == u"stopped") {
            rig.stopServer();
            QTest::qWait(200); // the connection notices the server's end
        }
        QVERIFY(typeInto(form->medNrApuracao, QStringLiteral("1")));
        MessageWatch watch(form);
        press(Qt::Key_Tab);
        QTRY_COMPARE(watch.count(), 1);
        QVERIFY2(watch.texts().first().contains(message), qPrintable(watch.texts().first()));
        QCOMPARE(watch.seen().first().busy, false); // never a message under the animation
        QVERIFY2(settledOn(form->medNrApuracao), focusText(form).constData());
        QVERIFY(!ShowAviVisible());
        QCOMPARE(form->medNrApuracao->Text(), QStringLiteral("0000000001"));
        QVERIFY(!form->cdsCtrlApurFat->Active());
        QCOMPARE(dates(), QStringLiteral("31/05/2024-31/05/2024"));
        QVERIFY(!form->cdsNotasApuradas->Active());
        QTest::qWait(100);
        QCOMPARE(watch.count(), 1);
    }

    // A database failure while leaving the branch or the company: shown once, the focus back on
    // the field, and the rest of the exit not run.
    void databaseFailure_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("typed");
        QTest::newRow("branch") << "filial"
                                << "2";
        QTest::newRow("company") << "sigla"
                                 << "telsp";
    }

    void databaseFailure()
    {
        QFETCH(QString, field);
        QFETCH(QString, typed);

        QVERIFY(typeInto(form->depDataIni, QStringLiteral("15032024")));
        QVERIFY(typeInto(control(field), typed));
        dtmDBGeral()->Close();
        MessageWatch watch(form);
        press(Qt::Key_Tab);
        QTRY_COMPARE(watch.count(), 1);
        QVERIFY2(watch.texts().first().contains(QStringLiteral("banco de dados")),
                 qPrintable(watch.texts().first()));
        QVERIFY2(settledOn(control(field)), focusText(form).constData());
        if (field == u"filial") {
            QCOMPARE(form->medCdFilial->Text(), QStringLiteral("0002"));
            QVERIFY(form->edtNmFilial->Text().isEmpty());
        } else {
            QVERIFY(form->medNmCia->Text().isEmpty());
            QCOMPARE(form->depDataIni->Text(), QStringLiteral("15/03/2024")); // not copied
        }
    }

    // The list's entry checks again with the flag set, while the list is the active control.
    void listEntryChecks_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("focusAfter");

        QTest::newRow("empty branch") << "empty branch"
                                      << "Filial deve ser informada."
                                      << "filial";
        QTest::newRow("empty company") << "empty company"
                                       << "Companhia deve ser informada."
                                       << "sigla";
        QTest::newRow("missing start date") << "no start"
                                            << "Data inicial deve ser informada."
                                            << "ini";
        QTest::newRow("number not found") << "number 99"
                                          << "Apuração não cadastrada."
                                          << "nr";
        // The acronym is not queried again from the list: the company query's record is used.
        QTest::newRow("company text not queried again") << "company XYZ"
                                                        << ""
                                                        << "grid";
    }

    void listEntryChecks()
    {
        QFETCH(QString, setup);
        QFETCH(QString, message);
        QFETCH(QString, focusAfter);

        QVERIFY(selectCompany(QStringLiteral("telsp")));
        QVERIFY(focusOn(form->depDataFim));
        if (setup == u"empty branch")
            form->medCdFilial->setText(QString());
        else if (setup == u"empty company")
            form->medSgCia->setText(QString());
        else if (setup == u"number 99")
            form->medNrApuracao->setText(QStringLiteral("99"));
        else if (setup == u"company XYZ")
            form->medSgCia->setText(QStringLiteral("XYZ"));
        form->depDataIni->setText(setup == u"no start" ? QString() : QStringLiteral("01/05/2024"));
        MessageWatch watch(form);
        clickOn(form->dbgNotas);
        if (message.isEmpty()) {
            QVERIFY(settledOn(form->dbgNotas));
            QTRY_COMPARE(form->cdsNotasApuradas->RecordCount(), 3); // TELSP's May invoices
            QCOMPARE(form->qryCia->FieldByName(u"SGCIA")->AsString(), QStringLiteral("TELSP"));
            QCOMPARE(watch.count(), 0);
        } else {
            QTRY_COMPARE(watch.texts(), QStringList{message});
            // The list is the active control while it checks. (The missing date's move, made
            // before the report, is a move inside an enter handler: it runs once the handler
            // has ended, so it is not looked at here.)
            if (setup != u"no start")
                QCOMPARE(watch.seen().first().active, form->dbgNotas);
            QVERIFY2(settledOn(control(focusAfter)), focusText(form).constData());
            QVERIFY(!form->cdsNotasApuradas->Active());
        }
    }

    // Leaving a date runs the date edit's own check.
    void dateExit_data()
    {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("way");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("textAfter");

        const QString inva = QStringLiteral("'31/02/2024' não é uma data válida.");
        QTest::newRow("start, no such day") << "ini"
                                            << "31022024"
                                            << "tab" << inva << "31/02/2024";
        QTest::newRow("end, no such day") << "fim"
                                          << "31022024"
                                          << "backtab" << inva << "31/02/2024";
        QTest::newRow("start, two-digit year") << "ini"
                                               << "010224"
                                               << "tab"
                                               << ""
                                               << "01/02/2024";
        QTest::newRow("end, two-digit year") << "fim"
                                             << "010224"
                                             << "backtab"
                                             << ""
                                             << "01/02/2024";
    }

    void dateExit()
    {
        QFETCH(QString, edit);
        QFETCH(QString, typed);
        QFETCH(QString, way);
        QFETCH(QString, message);
        QFETCH(QString, textAfter);

        auto *date = static_cast<TDateEditPlus *>(widget(edit));
        QVERIFY(typeInto(date, typed));
        MessageWatch watch(form);
        leaveBy(way);
        if (message.isEmpty()) {
            QVERIFY(settledOn(edit == u"ini" ? form->depDataFim : form->depDataIni));
            QCOMPARE(watch.count(), 0);
        } else {
            QTRY_COMPARE(watch.texts(), QStringList{message});
            QVERIFY2(settledOn(date), focusText(form).constData());
        }
        QCOMPARE(date->EditText(), textAfter);
    }

    // Minimising the screen is no move of the user's: the field being edited is not left, no
    // check reports over the minimised window, and once restored the focus is back where it
    // was, with the field's text as it stood; leaving it then checks it as usual.
    void minimiseAndRestoreRunNothing_data()
    {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("message"); // what leaving the field reports afterwards
        QTest::newRow("start date half typed") << "ini"
                                               << "3"
                                               << "'3_/__/____' não é uma data válida.";
        QTest::newRow("end date half typed") << "fim"
                                             << "12"
                                             << "'12/__/____' não é uma data válida.";
        QTest::newRow("number of another company") << "nr"
                                                   << "9"
                                                   << "Apuração não cadastrada.";
        QTest::newRow("unknown company") << "sigla"
                                         << "XX"
                                         << "Companhia não cadastrada.";
    }

    void minimiseAndRestoreRunNothing()
    {
        QFETCH(QString, edit);
        QFETCH(QString, typed);
        QFETCH(QString, message);
        QVERIFY(selectCompany(QStringLiteral("telsp")));
        QVERIFY(typeInto(control(edit), typed));
        const QString text = edit == u"ini" || edit == u"fim"
            ? static_cast<TDateEditPlus *>(widget(edit))->EditText()
            : static_cast<TMaskEdit *>(widget(edit))->Text();
        MessageWatch watch(form);
        form->subWindow()->showMinimized();
        QTRY_VERIFY(form->subWindow()->isMinimized());
        QTest::qWait(300);
        QCOMPARE(watch.count(), 0);
        QCOMPARE(activeOf(form), widget(edit));
        form->subWindow()->showNormal();
        QTRY_VERIFY(!form->subWindow()->isMinimized());
        QVERIFY2(settledOn(control(edit)), focusText(form).constData());
        QTest::qWait(300);
        QCOMPARE(watch.count(), 0);
        QVERIFY(!form->cdsNotasApuradas->Active());
        const QString after = edit == u"ini" || edit == u"fim"
            ? static_cast<TDateEditPlus *>(widget(edit))->EditText()
            : static_cast<TMaskEdit *>(widget(edit))->Text();
        QCOMPARE(after, text);
        press(Qt::Key_Tab);
        QTRY_COMPARE(watch.texts(), QStringList{message});
    }
};

QTEST_MAIN(TestFieldEvents)
#include "tst_fieldevents.moc"
