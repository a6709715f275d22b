// The screen's shell: opening through the module's entry, single-instance life, closing, the
// layout, the catalogue and the fields' input rules, driven by real keys on a real X server.
#include "core/messages.h"
#include "messagewatch.h"
#include "screenfixture.h"
#include "widgets/graphics.h"

#include <QAccessible>
#include <QHeaderView>
#include <QMdiSubWindow>
#include <QProcess>

class TestScreenShell : public QObject
{
    Q_OBJECT

    ScreenFixture fixture;
    TfrmCancApurac *form = nullptr;

    HostContext context(bool fixed = false) const
    {
        // Nothing listens on port 1: the screen opens without a server.
        HostContext c = ScreenFixture::demoContext(1);
        c.moduFili = fixed;
        return c;
    }

    QWidget *control(const char *name) const
    {
        return form->findChild<QWidget *>(QString::fromLatin1(name));
    }

private Q_SLOTS:
    void initTestCase()
    {
        ScreenFixture::pinLocale();
        fixture.prepareDatabase();
        fixture.openHost(context());
    }

    void init() { form = fixture.open(); }

    void cleanup()
    {
        fixture.closeScreen();
        setHostContext(context());
    }

    void moduleExportsItsEntriesWithCLinkage()
    {
        QProcess nm;
        nm.start(QStringLiteral("nm"), {QStringLiteral("-D"), QStringLiteral("--defined-only"),
                                        qEnvironmentVariable("ZEB_BINARY_DIR")
                                            + QStringLiteral("/lib/libZeb08800.so")});
        QVERIFY(nm.waitForFinished(10000));
        const QString symbols = QString::fromUtf8(nm.readAllStandardOutput());
        for (const char *name : {"IniProc", "frmCancApurac", "boIdCriado", "Initialize", "Finalize",
                                 "GetPackageInfoTable"}) {
            const QRegularExpression plain(QStringLiteral("\\s%1$").arg(QLatin1String(name)),
                                           QRegularExpression::MultilineOption);
            QVERIFY2(plain.match(symbols).hasMatch(), name);
        }
    }

    void windowSettings()
    {
        QCOMPARE(form->windowTitle(), QStringLiteral("Cancelamento da Apuração"));
        QCOMPARE(form->size(), QSize(510, 305));
        QMdiSubWindow *window = form->subWindow();
        QVERIFY(window);
        QCOMPARE(window->mdiArea(), fixture.area());
        QCOMPARE(window->pos(), QPoint(247, 186));
        QCOMPARE(window->minimumSize(), window->maximumSize()); // not resizable
        QVERIFY(!(window->windowFlags() & Qt::WindowMaximizeButtonHint));
        QCOMPARE(form->HelpFile, QStringLiteral("Zebhelp.hlp"));
        QCOMPARE(form->HelpContext, 13208800);
    }

    void baseFormChanges()
    {
        QCOMPARE(form->lblCodTela->text(), QStringLiteral("ZEB08800"));
        QCOMPARE(form->lblCodTela->width(), 50);
        QCOMPARE(form->grbDadosRel->geometry().size(), QSize(455, 305));
        QCOMPARE(form->panMenu->x(), 455);
        QCOMPARE(form->panMenu->height(), 305);
        QVERIFY(!form->sbtConfirma->isEnabled());
        QCOMPARE(form->sbtConfirma->focusPolicy(), Qt::NoFocus);
    }

    void controlsInPlace_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("className");
        QTest::addColumn<QRect>("place");
        QTest::addColumn<int>("background"); // TColor, or -1 when not set
        QTest::newRow("Bevel1") << "Bevel1" << "TBevel" << QRect(2, 15, 451, 112) << -1;
        QTest::newRow("lblFilial") << "lblFilial" << "TLabel" << QRect(6, 21, 27, 13) << -1;
        QTest::newRow("medCdFilial") << "medCdFilial" << "TMaskEdit" << QRect(84, 18, 56, 21) << int(clInfoBk);
        QTest::newRow("btpFilial") << "btpFilial" << "TBtnPesquisa" << QRect(143, 18, 21, 21) << -1;
        QTest::newRow("edtNmFilial") << "edtNmFilial" << "TEdit" << QRect(168, 18, 263, 21) << int(clBtnFace);
        QTest::newRow("lblCompanhia") << "lblCompanhia" << "TLabel" << QRect(6, 46, 66, 13) << -1;
        QTest::newRow("medSgCia") << "medSgCia" << "TMaskEdit" << QRect(84, 43, 56, 21) << int(clInfoBk);
        QTest::newRow("btpCompanhia") << "btpCompanhia" << "TBtnPesquisa" << QRect(143, 43, 21, 21) << -1;
        QTest::newRow("medNmCia") << "medNmCia" << "TMaskEdit" << QRect(168, 43, 263, 21) << int(clBtnFace);
        QTest::newRow("Label1") << "Label1" << "TLabel" << QRect(6, 71, 66, 13) << -1;
        QTest::newRow("medNrApuracao") << "medNrApuracao" << "TMaskEdit" << QRect(84, 68, 100, 21) << int(clWindow);
        QTest::newRow("btnCtrlApurFat") << "btnCtrlApurFat" << "TBtnPesquisa" << QRect(188, 68, 20, 21) << -1;
        QTest::newRow("lblPeriodo") << "lblPeriodo" << "TLabel" << QRect(6, 96, 46, 13) << -1;
        QTest::newRow("depDataIni") << "depDataIni" << "TDateEditPlus" << QRect(84, 93, 99, 21) << int(clInfoBk);
        QTest::newRow("lblA") << "lblA" << "TLabel" << QRect(189, 96, 8, 13) << -1;
        QTest::newRow("depDataFim") << "depDataFim" << "TDateEditPlus" << QRect(202, 93, 99, 21) << int(clInfoBk);
        QTest::newRow("lblNotas") << "lblNotas" << "TLabel" << QRect(6, 130, 134, 13) << -1;
        QTest::newRow("dbgNotas") << "dbgNotas" << "TDBGrid" << QRect(6, 144, 443, 156) << int(clInfoBk);
    }

    void controlsInPlace()
    {
        QFETCH(QString, name);
        QFETCH(QString, className);
        QFETCH(QRect, place);
        QFETCH(int, background);
        QWidget *w = form->findChild<QWidget *>(name);
        QVERIFY2(w, qPrintable(name));
        QCOMPARE(QString::fromLatin1(w->metaObject()->className()), className);
        QCOMPARE(w->parentWidget(), static_cast<QWidget *>(form->grbDadosRel));
        // Labels that size themselves keep their top-left corner and fit their caption.
        if (className == u"TLabel" && name != u"lblCompanhia" && name != u"Label1")
            QCOMPARE(w->pos(), place.topLeft());
        else
            QCOMPARE(w->geometry(), place);
        if (background >= 0) {
            QWidget *painted = w->focusProxy() ? w->focusProxy() : w;
            QCOMPARE(painted->palette().color(QPalette::Base), toQColor(TColor(background)));
        }
    }

    void captionsFontsAndHints()
    {
        const QList<QPair<const char *, QString>> labels = {
            {"lblFilial", QStringLiteral("Filial")},   {"lblCompanhia", QStringLiteral("Companhia")},
            {"Label1", QStringLiteral("Apuração")},    {"lblPeriodo", QStringLiteral("Período")},
            {"lblA", QStringLiteral("a")},             {"lblNotas", QStringLiteral("Notas Fiscais Apuradas")}};
        for (const auto &[name, caption] : labels) {
            auto *label = qobject_cast<QLabel *>(control(name));
            QCOMPARE(label->text(), caption);
            QVERIFY(label->font().bold());
            QCOMPARE(label->font().pixelSize(), 11);
            QCOMPARE(label->font().family(), QStringLiteral("MS Sans Serif"));
        }
        for (const char *name : {"medCdFilial", "medSgCia", "medNrApuracao", "medNmCia", "edtNmFilial"}) {
            QVERIFY(!control(name)->font().bold());
            QCOMPARE(control(name)->font().pixelSize(), 11);
        }
        for (const char *name : {"btpFilial", "btpCompanhia", "btnCtrlApurFat"}) {
            QCOMPARE(control(name)->toolTip(), QStringLiteral("Pesquisar"));
            QCOMPARE(control(name)->focusPolicy(), Qt::NoFocus);
        }
        QCOMPARE(form->btpFilial->Title(), QStringLiteral("Filial"));
        QCOMPARE(form->btpFilial->EmptyError(), QStringLiteral("Não há filial cadastrada."));
        QCOMPARE(form->btpCompanhia->EmptyError(), QStringLiteral("Não há companhia cadastrada."));
        QCOMPARE(form->btnCtrlApurFat->EmptyError(),
                 QStringLiteral("Não há apuração cadastrada para o cliente informado."));
        QCOMPARE(form->depDataIni->NomeSemana(),
                 (QStringList{"Domingo", "Segunda", "Terça", "Quarta", "Quinta", "Sexta", "Sábado"}));
        QCOMPARE(form->depDataFim->ValidDateColor(), clBlue);
        QVERIFY(!form->depDataIni->SaveTime());
    }

    void accessibleNamesInTheUsersWords()
    {
        const QStringList names = {"Filial", "Nome da filial", "Companhia", "Nome da companhia",
                                   "Apuração", "Data inicial", "Data final", "Notas Fiscais Apuradas",
                                   "Pesquisar Filial", "Pesquisar Companhia", "Pesquisar Apuração",
                                   "Confirmar"};
        QStringList found;
        for (QWidget *w : form->findChildren<QWidget *>())
            if (!w->accessibleName().isEmpty())
                found << w->accessibleName();
        for (const QString &name : names)
            QVERIFY2(found.contains(name), qPrintable(name));
    }

    void catalogueHoldsItsThirteenLines()
    {
        const QStringList expected = {
            "Conf|Deseja cancelar a apuração e conseqüentemente apagar todas as Notas Fiscais apuradas entre %s e %s?",
            "Sigla_Inf|Companhia deve ser informada.",
            "Sigla_Cad|Companhia não cadastrada.",
            "Apurac_Cad|Apuração não cadastrada.",
            "Data_inva|  não é uma data válida.",
            "DataIni_deve|Data inicial deve ser informada.",
            "DataFim_deve|Data final deve ser informada.",
            "Ini_dvmenor_Fim|Data inicial deve ser menor ou igual ao  data final.",
            "Filial_Inf|Filial deve ser informada.",
            "Filial_Cad|Filial não cadastrada.",
            "Bloq_Apur|Cancelamento da apuração bloqueado!Existe(m) nota(s ) emitida(s) ou transmitida(s) eletronicamente no período apurado.",
            "DataFin_Maior_atual|Data final deve ser menor ou igual à data atual.",
            "DataIni_Maior_atual|Data inicial deve ser menor ou igual à data atual. ",
        };
        QCOMPARE(form->msgPadrao->Messages, expected);
        QCOMPARE(form->msgPadrao->Msg(QStringLiteral("DataIni_Deve")),
                 QStringLiteral("Data inicial deve ser informada."));
        QCOMPARE(form->msgPadrao->Msg(QStringLiteral("DataFim_Deve")),
                 QStringLiteral("Data final deve ser informada."));
        QCOMPARE(form->msgPadrao->Msg(QStringLiteral("Data_inva")), QStringLiteral("  não é uma data válida."));
    }

    void typedInput_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::newRow("branch upper case, 4 at most") << "medCdFilial" << "ab12c" << "AB12";
        QTest::newRow("branch refuses other characters") << "medCdFilial" << "1-2.x" << "12X";
        QTest::newRow("branch refuses a blank too") << "medCdFilial" << "1 2 x" << "12X";
        QTest::newRow("company upper case, 5 at most") << "medSgCia" << "telspx" << "TELSP";
        QTest::newRow("company keeps digits") << "medSgCia" << "a1-b" << "A1-B";
        QTest::newRow("calculation upper case, 10 at most") << "medNrApuracao" << "ab345678901" << "AB34567890";
    }

    void typedInput()
    {
        QFETCH(QString, field);
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        MessageWatch answers; // leaving a field checks it: whatever it reports is answered
        auto *edit = form->findChild<TMaskEdit *>(field);
        edit->SetFocus();
        QTRY_VERIFY(edit->hasFocus());
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, typed);
        QCOMPARE(edit->Text().trimmed(), shown);
        edit->setText(QString());
    }

    void companyNameShowsFiftyCharactersWhole()
    {
        const QString name = QStringLiteral("Cooperativa Agroindústria dos Produtores do Paraná");
        QCOMPARE(name.size(), 50);
        form->medNmCia->setText(name);
        const int room = form->medNmCia->width() - 6; // frame and margins
        QVERIFY2(form->medNmCia->fontMetrics().horizontalAdvance(name) <= room,
                 qPrintable(QString::number(form->medNmCia->fontMetrics().horizontalAdvance(name))));
    }

    void tabVisitsTheFieldsInOrder()
    {
        MessageWatch answers;
        form->medCdFilial->SetFocus();
        QTRY_VERIFY(form->medCdFilial->hasFocus());
        const QList<QWidget *> order = {form->medSgCia, form->medNrApuracao, form->depDataIni,
                                        form->depDataFim};
        for (QWidget *next : order) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QTRY_VERIFY2(form->ActiveControl() && form->ActiveControl()->widget() == next,
                         qPrintable(next->objectName()));
        }
        // The list comes next: entering it checks the period first.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTRY_COMPARE(answers.texts(), QStringList{"Data inicial deve ser informada."});
        QTRY_VERIFY(form->ActiveControl() && form->ActiveControl()->widget() == form->depDataIni);
        QVERIFY(!form->edtNmFilial->isEnabled());
        QVERIFY(!form->medNmCia->isEnabled());
    }

    void gridColumnsAndOptions()
    {
        TDBGrid *grid = form->dbgNotas;
        QCOMPARE(grid->Columns()->Count(), 4);
        const QStringList fields = {"NRLANCTONF", "DTENTRSAID", "VRNOTAFISC", "NRAPURACFAT"};
        const QList<int> widths = {97, 84, 134, 100};
        const QStringList titles = {"No. Lançamento", "Data Saída", "Total da Nota", "Nr. Apuração"};
        for (int i = 0; i < 4; ++i) {
            TColumn *column = grid->Columns()->Items(i);
            QCOMPARE(column->FieldName(), fields[i]);
            QCOMPARE(column->Width(), widths[i]);
            QCOMPARE(column->Field()->DisplayLabel(), titles[i]);
            QCOMPARE(grid->model()->headerData(i, Qt::Horizontal).toString(), titles[i]);
        }
        QCOMPARE(grid->model()->columnCount(), 4);
        QCOMPARE(grid->Options(), dgTitles | dgColumnResize | dgColLines | dgRowLines | dgTabs
                                      | dgRowSelect | dgAlwaysShowSelection);
        QVERIFY(!grid->verticalHeader()->isVisible()); // no indicator column
        QCOMPARE(grid->editTriggers(), QAbstractItemView::NoEditTriggers);
        QCOMPARE(grid->selectionBehavior(), QAbstractItemView::SelectRows);
        QVERIFY(!grid->TitleFont().bold());
    }

    void openedScreenIsEmptyWithTheHostsBranch()
    {
        QCOMPARE(form->medCdFilial->Text(), QStringLiteral("0001"));
        QCOMPARE(form->edtNmFilial->Text(), QStringLiteral("Matriz São Paulo"));
        QVERIFY(EmptyString(form->medSgCia->Text()));
        QVERIFY(EmptyString(form->medNrApuracao->Text()));
        QVERIFY(EmptyString(form->depDataIni->Text()));
        QVERIFY(EmptyString(form->depDataFim->Text()));
        QVERIFY(form->qryCia->Active());
        QVERIFY(form->qryCia->IsEmpty());
        QCOMPARE(form->qryCia->FieldByName(u"CDCLIENTE")->AsString(), QString());
        QCOMPARE(form->qryCia->FieldByName(u"IDPERCANAPUFUT")->AsString(), QString());
        QVERIFY(!form->cdsNotasApuradas->Active());
        QVERIFY(!form->cdsCtrlApurFat->Active());
    }

    void branchFixedByTheHost_data()
    {
        QTest::addColumn<bool>("fixed");
        QTest::newRow("fixed") << true;
        QTest::newRow("free") << false;
    }

    void branchFixedByTheHost()
    {
        QFETCH(bool, fixed);
        fixture.closeScreen();
        setHostContext(context(fixed));
        form = fixture.open();
        QCOMPARE(form->medCdFilial->isEnabled(), !fixed);
        QCOMPARE(form->btpFilial->isEnabled(), !fixed);
        QCOMPARE(form->lblFilial->isEnabled(), !fixed);
        QCOMPARE(form->medCdFilial->Text(), QStringLiteral("0001"));
        QCOMPARE(form->edtNmFilial->Text(), QStringLiteral("Matriz São Paulo"));
        // The screen opens in its first field that takes input.
        QWidget *first = fixed ? static_cast<QWidget *>(form->medSgCia)
                               : static_cast<QWidget *>(form->medCdFilial);
        QTRY_VERIFY(first->hasFocus());
        QTRY_VERIFY(form->ActiveControl() && form->ActiveControl()->widget() == first);
    }

    void secondIniProcReusesTheInstance()
    {
        TfrmCancApurac *first = form;
        IniProc();
        QCOMPARE(frmCancApurac, first);
        QVERIFY(boIdCriado);
        QCOMPARE(fixture.area()->subWindowList().size(), 1);
    }

    void iniProcRestoresAMinimisedWindow()
    {
        form->subWindow()->showMinimized();
        QTRY_VERIFY(form->subWindow()->isMinimized());
        IniProc();
        QTRY_COMPARE(form->WindowState(), wsNormal);
        QCOMPARE(form->size(), QSize(510, 305));
    }

    void closedScreenIsReleasedAndReopenedFresh()
    {
        QPointer<TfrmCancApurac> old = form;
        form->medSgCia->setText(QStringLiteral("TELSP"));
        form->subWindow()->close();
        QVERIFY(!boIdCriado);
        QTRY_VERIFY(old.isNull());
        QVERIFY(!boIdCriado);
        // The branch the host now holds is the one the new instance shows.
        HostContext c = context();
        c.filiProc = QStringLiteral("0002");
        c.nomeFiliProc = QStringLiteral("Filial Campinas");
        setHostContext(c);
        form = fixture.open();
        QVERIFY(boIdCriado);
        QCOMPARE(form->medCdFilial->Text(), QStringLiteral("0002"));
        QCOMPARE(form->edtNmFilial->Text(), QStringLiteral("Filial Campinas"));
        QVERIFY(EmptyString(form->medSgCia->Text()));
        // The connection was set up again from the host context.
        QCOMPARE(form->netCancelApurac->Host(), QStringLiteral("127.0.0.1"));
        QCOMPARE(form->netCancelApurac->Port(), 1);
    }

    void helpKeyAsksTheHostForTheScreensTopic()
    {
        QString file;
        int topic = 0;
        auto previous = Application()->helpHandler;
        Application()->helpHandler = [&](const QString &f, int c) {
            file = f;
            topic = c;
        };
        form->medSgCia->SetFocus();
        QTRY_VERIFY(form->medSgCia->hasFocus());
        QTest::keyClick(form->medSgCia, Qt::Key_F1);
        QTRY_COMPARE(topic, 13208800);
        QCOMPARE(file, QStringLiteral("Zebhelp.hlp"));
        Application()->helpHandler = previous;
    }
};

QTEST_MAIN(TestScreenShell)
#include "tst_screen_shell.moc"
