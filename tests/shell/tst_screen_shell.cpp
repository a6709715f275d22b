// The screen's shell: opening through the module's entry, single-instance life, closing, the
// form resource as the live form shows it, the catalogue and the fields' input rules, driven by
// real keys and clicks on a real X server.
#include "formresource.h"
#include "messagewatch.h"
#include "rotgeral/core/messages.h"
#include "rotgeral/widgets/buttonflat.h"
#include "rotgeral/widgets/graphics.h"
#include "screenfixture.h"

#include <QAccessible>
#include <QHeaderView>
#include <QMdiSubWindow>
#include <QMetaProperty>
#include <QProcess>

// Opens the screen through a fixture for every test and data row, drives it with keys and clicks,
// and compares it with the Designer resource and with fixed expectations. initTestCase() reads the
// resource once, then pins the locale, prepares the database and opens the host; init() puts a
// screen into form, and cleanup() closes it and restores the default host context. The resource is
// only read after that, and also supplies the rows of one data-driven test. A test that closes the
// screen itself must store the newly opened one in form before going on.
class TestScreenShell : public QObject
{
    Q_OBJECT

    ScreenFixture fixture;
    // Set by init() and valid only while that screen is open. After a test closes the screen, the
    // pointer must not be used until fixture.open() has given a new one.
    TfrmCancApurac *form = nullptr;
    FormResource resource;

    // With fixed set, the host dictates the branch, and the screen disables the branch field with
    // its caption and lookup button, as branchFixedByTheHost() checks.
    HostContext context(bool fixed = false) const
    {
        // Nothing listens on port 1: the screen opens without a server.
        HostContext c = ScreenFixture::demoContext(1);
        c.moduFili = fixed;
        return c;
    }

    // Gives null when no control has that name. The callers use the result unchecked, so pass only
    // names the form is known to have.
    QWidget *control(const char *name) const
    {
        return form->findChild<QWidget *>(QString::fromLatin1(name));
    }

    // A missing widget or geometry gives a null rectangle, so a comparison with a real position
    // fails in the normal way instead of crashing on a null pointer.
    QRect resourceRect(const QString &name) const
    {
        const FormResource::Widget *w = resource.widget(name);
        const FormResource::Property *p = w ? w->property(QStringLiteral("geometry")) : nullptr;
        return p ? p->value.toRect() : QRect();
    }

    // How the live widget differs from one property of the resource; empty when it does not.
    // A property this cannot read is reported too, so that none goes unchecked.
    static QString differs(const QWidget *w, const FormResource::Property &p)
    {
        QVariant live;
        QVariant expected = p.value;
        // The index is -1 for a name that is not a Qt property of the class. Such names go on to
        // the typed accessors further down.
        const int index = w->metaObject()->indexOfProperty(p.name.toLatin1().constData());
        if (index >= 0) {
            const QMetaProperty meta = w->metaObject()->property(index);
            live = meta.read(w);
            // The two sides spell an enum differently, so both are brought to the bare key: a
            // resource value "QFrame::NoFrame" becomes "NoFrame", which is also what valueToKey()
            // returns for the live number.
            if (p.type == u"enum" && meta.isEnumType()) {
                live = QString::fromLatin1(meta.enumerator().valueToKey(live.toInt()));
                expected = p.value.toString().section(QStringLiteral("::"), -1);
            }
        } else if (auto *button = qobject_cast<const TBtnPesquisa *>(w);
                   button && p.name == u"Title") {
            live = button->Title();
        } else if (button && p.name == u"EmptyError") {
            // The variable button was declared in the condition above and is still in scope here.
            // It is null when the control is not a lookup button, hence the test before its use.
            live = button->EmptyError();
        } else if (auto *grid = qobject_cast<const TDBGrid *>(w); grid && p.name == u"Options") {
            // The option sets are compared as numbers, so the order in which the resource lists
            // the flags does not matter.
            live = int(grid->Options());
            expected = int(gridOptions(p.value.toString()));
        } else {
            return QStringLiteral("%1 is not read by this test").arg(p.name);
        }
        // Lists are compared as lists because a QVariant holding several strings converts to an
        // empty text, which would make two different lists look equal. Other values may differ in
        // type as long as they read the same as text.
        if (p.type == u"stringlist" ? live.toStringList() == expected.toStringList()
                                    : live == expected || live.toString() == expected.toString())
            return QString();
        return QStringLiteral("%1: %2, the resource says %3")
            .arg(p.name, live.toString(), expected.toString());
    }

    // Turns the resource's text for a set into grid options. Each flag may carry a scope, which is
    // cut off: "TDBGrid::dgTitles|TDBGrid::dgTabs" gives dgTitles and dgTabs.
    static TDBGridOptions gridOptions(const QString &set)
    {
        static const QHash<QString, TGridOption> names = {
            {"dgEditing", dgEditing},
            {"dgTitles", dgTitles},
            {"dgIndicator", dgIndicator},
            {"dgColumnResize", dgColumnResize},
            {"dgColLines", dgColLines},
            {"dgRowLines", dgRowLines},
            {"dgTabs", dgTabs},
            {"dgRowSelect", dgRowSelect},
            {"dgAlwaysShowSelection", dgAlwaysShowSelection},
        };
        TDBGridOptions options;
        for (const QString &flag : set.split(u'|')) {
            const QString name = flag.section(QStringLiteral("::"), -1).trimmed();
            // An unknown flag is named in the test's output and the reading goes on. An empty text
            // still splits into one empty name, so it warns as well.
            if (!names.contains(name))
                qWarning("unknown grid option %s", qPrintable(name));
            options |= names.value(name);
        }
        return options;
    }

    // The events of one control that have a handler, named as the handlers are: control + event.
    static QStringList boundEvents(QObject *control)
    {
        const QString name = control->objectName();
        QStringList bound;
        // Adds the name only when a handler is set. For medSgCia with its exit event bound, the
        // result is "medSgCiaExit", the spelling that handlersBoundByName() expects.
        auto note = [&](bool set, const char *event) {
            if (set)
                bound << name + QLatin1String(event);
        };
        // The blocks below add to each other and do not exclude one another: medSgCia gets its
        // Exit from this one and its Change and KeyPress from the one for edits.
        if (auto *win = dynamic_cast<TWinControl *>(control)) {
            note(bool(win->OnEnter), "Enter");
            note(bool(win->OnExit), "Exit");
        }
        if (auto *edit = qobject_cast<TCustomEdit *>(control)) {
            note(bool(edit->OnChange), "Change");
            note(bool(edit->OnKeyPress), "KeyPress");
        }
        if (auto *date = qobject_cast<TDateEditPlus *>(control))
            note(bool(date->OnChange), "Change");
        if (auto *button = qobject_cast<TBtnPesquisa *>(control)) {
            note(bool(button->OnBeforePesq), "BeforePesq");
            note(bool(button->OnAfterPesq), "AfterPesq");
        }
        if (auto *grid = qobject_cast<TDBGrid *>(control)) {
            note(bool(grid->OnKeyDown), "KeyDown");
            note(bool(grid->OnDrawColumnCell), "DrawColumnCell");
        }
        if (auto *button = qobject_cast<TButtonFlat *>(control))
            note(bool(button->OnClick), "Click");
        return bound;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The path is fixed when the test is built. A resource that cannot be read stops the whole
        // run here, since Qt Test runs no test function after a failed initTestCase().
        resource = FormResource::load(QStringLiteral(ZEB_FORM_RESOURCE));
        QVERIFY2(resource.error.isEmpty(), qPrintable(resource.error));
        QVERIFY(!resource.widgets.isEmpty());
        // The other tests rely on this: they take the widget without a parent in the resource to
        // be the form's grbDadosRel.
        QCOMPARE(resource.widgets.constFirst().name, QStringLiteral("grbDadosRel"));
        ScreenFixture::pinLocale();
        fixture.prepareDatabase();
        fixture.openHost(context());
    }

    // Qt Test calls this before every data row too, so each row starts with a newly opened screen
    // and sees nothing typed in an earlier one.
    void init() { form = fixture.open(); }

    void cleanup()
    {
        // Runs after a failed test as well. Putting the default context back here keeps a test
        // that changed the branch from affecting the next one, whose init() opens the screen from
        // that context.
        fixture.closeScreen();
        setHostContext(context());
    }

    void moduleExportsItsEntriesWithCLinkage()
    {
        QProcess nm;
        // Lists the dynamic symbols the library itself defines, which are the names a host can
        // look up at run time.
        nm.start(QStringLiteral("nm"),
                 {QStringLiteral("-D"), QStringLiteral("--defined-only"),
                  qEnvironmentVariable("ZEB_BINARY_DIR") + QStringLiteral("/lib/libZeb08800.so")});
        QVERIFY(nm.waitForFinished(10000));
        const QString symbols = QString::fromUtf8(nm.readAllStandardOutput());
        for (const char *name : {"IniProc", "frmCancApurac", "boIdCriado", "Initialize", "Finalize",
                                 "GetPackageInfoTable"}) {
            // The name must follow a blank and end its line. A C++ function would be listed in
            // mangled form, such as _Z7IniProcv, and would not match. The multiline option lets
            // the end anchor match at every line, not only at the end of the output.
            const QRegularExpression plain(QStringLiteral("\\s%1$").arg(QLatin1String(name)),
                                           QRegularExpression::MultilineOption);
            QVERIFY2(plain.match(symbols).hasMatch(), name);
        }
    }

    // The window is exactly as large as the group box and the side panel beside it, opens where
    // it was designed and cannot be resized.
    void windowSettings()
    {
        QCOMPARE(form->windowTitle(), QStringLiteral("Cancelamento da Apuração"));
        // QRect::right() is the last column inside the rectangle, so the width up to the panel's
        // edge is one more: a panel from 500 to 579 makes the form 580 wide.
        QCOMPARE(form->size(),
                 QSize(form->panMenu->geometry().right() + 1, form->grbDadosRel->height()));
        QMdiSubWindow *window = form->subWindow();
        QVERIFY(window);
        QCOMPARE(window->mdiArea(), fixture.area());
        QCOMPARE(window->pos(), QPoint(247, 186));
        // Equal limits leave the window a single possible size, so dragging its border cannot
        // change it.
        QCOMPARE(window->minimumSize(), window->maximumSize()); // not resizable
        QVERIFY(!(window->windowFlags() & Qt::WindowMaximizeButtonHint));
    }

    void baseFormChanges()
    {
        QCOMPARE(form->lblCodTela->text(), QStringLiteral("ZEB08800"));
        // The screen code is shown whole inside the side panel.
        QVERIFY(form->panMenu->rect().contains(form->lblCodTela->geometry()));
        // The label's rectangle lying inside the panel is not enough: the text could still be cut
        // off within the label, so its width is measured too.
        QVERIFY(form->lblCodTela->fontMetrics().horizontalAdvance(form->lblCodTela->text())
                <= form->lblCodTela->contentsRect().width());
        QCOMPARE(form->grbDadosRel->geometry(), resourceRect(QStringLiteral("grbDadosRel")));
        // The panel starts in the very next column after the group box, with neither gap nor
        // overlap.
        QCOMPARE(form->panMenu->x(), form->grbDadosRel->geometry().right() + 1);
        QCOMPARE(form->panMenu->height(), form->grbDadosRel->height());
        // Nothing has been filled in yet, so there is nothing to confirm. Without a focus policy
        // the button is also left out of the Tab order.
        QVERIFY(!form->sbtConfirma->isEnabled());
        QCOMPARE(form->sbtConfirma->focusPolicy(), Qt::NoFocus);
    }

    // Every control of the resource is on the form, of its class, in its parent, and every
    // property the resource gives it is what the live control has.
    void controlsAsTheResourceSays_data()
    {
        QTest::addColumn<QString>("name");
        // The rows come from the resource, which initTestCase() has already loaded. A control
        // added to the resource is therefore checked without a change here.
        for (const FormResource::Widget &w : resource.widgets)
            QTest::newRow(qPrintable(w.name)) << w.name;
    }

    void controlsAsTheResourceSays()
    {
        QFETCH(QString, name);
        const FormResource::Widget *expected = resource.widget(name);
        // The root is taken from the form's own member. Its name, class and properties are checked
        // like the others', but not its parent, as the resource gives none.
        QWidget *w = expected->parent.isEmpty() ? static_cast<QWidget *>(form->grbDadosRel)
                                                : form->findChild<QWidget *>(name);
        QVERIFY2(w, qPrintable(name));
        QCOMPARE(w->objectName(), name);
        QCOMPARE(QString::fromLatin1(w->metaObject()->className()), expected->className);
        if (!expected->parent.isEmpty())
            QCOMPARE(w->parentWidget()->objectName(), expected->parent);
        for (const FormResource::Property &p : expected->properties) {
            if (p.name == u"geometry") {
                const QRect place = p.value.toRect();
                // A label that sizes itself keeps its top-left corner and fits its caption.
                auto *label = qobject_cast<TLabel *>(w);
                if (label && label->AutoSize()) {
                    QCOMPARE(w->pos(), place.topLeft());
                    QCOMPARE(w->size(), label->sizeHint());
                } else {
                    QCOMPARE(w->geometry(), place);
                }
                // Geometry is settled above, with the exception for self-sizing labels, and must
                // not reach differs(), which would compare the full rectangle.
                continue;
            }
            const QString difference = differs(w, p);
            QVERIFY2(difference.isEmpty(), qPrintable(difference));
        }
    }

    // Fields to fill are painted the info colour, the optional one the window's, the names the
    // screen fills in the buttons' face.
    void fieldColours_data()
    {
        QTest::addColumn<QString>("name");
        // The colour travels through the table as an int, and the test turns it back into a TColor
        // before comparing.
        QTest::addColumn<int>("background");
        QTest::newRow("medCdFilial") << "medCdFilial" << int(clInfoBk);
        QTest::newRow("medSgCia") << "medSgCia" << int(clInfoBk);
        QTest::newRow("medNrApuracao") << "medNrApuracao" << int(clWindow);
        QTest::newRow("depDataIni") << "depDataIni" << int(clInfoBk);
        QTest::newRow("depDataFim") << "depDataFim" << int(clInfoBk);
        QTest::newRow("dbgNotas") << "dbgNotas" << int(clInfoBk);
        QTest::newRow("edtNmFilial") << "edtNmFilial" << int(clBtnFace);
        QTest::newRow("medNmCia") << "medNmCia" << int(clBtnFace);
    }

    void fieldColours()
    {
        QFETCH(QString, name);
        QFETCH(int, background);
        QWidget *w = form->findChild<QWidget *>(name);
        QVERIFY2(w, qPrintable(name));
        // A control made of several widgets passes its focus to an inner one. That inner widget
        // paints the field's background, so its palette is the one to look at.
        QWidget *painted = w->focusProxy() ? w->focusProxy() : w;
        // The active colours: the names the screen fills in are disabled and drawn greyed.
        const QPalette colours = painted->palette();
        QCOMPARE(colours.color(QPalette::Active, QPalette::Base), toQColor(TColor(background)));
        QCOMPARE(colours.color(QPalette::Active, QPalette::Text), toQColor(clWindowText));
    }

    // Each caption is shown whole, in the bold design font, on the line of the field it names
    // and to its left (the list's caption above the list).
    void captionsIntroduceTheirFields_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("field");
        QTest::newRow("lblFilial") << "lblFilial"
                                   << "Filial"
                                   << "medCdFilial";
        QTest::newRow("lblCompanhia") << "lblCompanhia"
                                      << "Companhia"
                                      << "medSgCia";
        QTest::newRow("Label1") << "Label1"
                                << "Apuração"
                                << "medNrApuracao";
        QTest::newRow("lblPeriodo") << "lblPeriodo"
                                    << "Período"
                                    << "depDataIni";
        QTest::newRow("lblA") << "lblA"
                              << "a"
                              << "depDataFim";
        QTest::newRow("lblNotas") << "lblNotas"
                                  << "Notas Fiscais Apuradas"
                                  << "dbgNotas";
    }

    void captionsIntroduceTheirFields()
    {
        QFETCH(QString, label);
        QFETCH(QString, caption);
        QFETCH(QString, field);
        auto *l = form->findChild<TLabel *>(label);
        QWidget *f = form->findChild<QWidget *>(field);
        QVERIFY(l && f);
        QCOMPARE(l->text(), caption);
        QVERIFY(l->isVisible());
        QVERIFY(l->font().bold());
        QCOMPARE(l->font().pixelSize(), 11);
        QCOMPARE(l->font().family(), QStringLiteral("MS Sans Serif"));
        const QRect shown = l->contentsRect();
        // The width is measured with the label's real font. When it does not fit, the failure
        // message gives the number of pixels the caption needs.
        QVERIFY2(l->fontMetrics().horizontalAdvance(caption) <= shown.width(),
                 qPrintable(QString::number(l->fontMetrics().horizontalAdvance(caption))));
        QVERIFY(l->fontMetrics().height() <= shown.height());
        const QRect c = l->geometry();
        const QRect g = f->geometry();
        if (qobject_cast<TDBGrid *>(f)) {
            // The list is tall, so its caption stands above it and shares its left edge. The other
            // fields have theirs on the left, where the middle of the caption must fall within the
            // field's height.
            QVERIFY(c.bottom() < g.top());
            QCOMPARE(c.left(), g.left());
        } else {
            QVERIFY(c.right() < g.left());
            QVERIFY(c.center().y() >= g.top() && c.center().y() <= g.bottom());
        }
        // A field the period splits: "a" stands between the two dates.
        if (label == u"lblA")
            QVERIFY(c.left() > form->depDataIni->geometry().right());
    }

    void editsUseThePlainDesignFont()
    {
        for (const char *name : {"medCdFilial", "medSgCia", "medNrApuracao", "medNmCia",
                                 "edtNmFilial", "depDataIni", "depDataFim"}) {
            QVERIFY2(!control(name)->font().bold(), name);
            QCOMPARE(control(name)->font().pixelSize(), 11);
        }
        // The list names no font of its own to compare with; it has to show the same one as the
        // group box around it.
        QCOMPARE(form->dbgNotas->font(), form->grbDadosRel->font());
    }

    // Each lookup button stands just right of its field, on its line, takes no focus and looks
    // up for that field, naming it in its list and in its message when there is nothing to show.
    void lookupButtonsServeTheirFields_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("emptyError");
        QTest::newRow("btpFilial") << "btpFilial"
                                   << "medCdFilial"
                                   << "Filial"
                                   << "Não há filial cadastrada.";
        QTest::newRow("btpCompanhia") << "btpCompanhia"
                                      << "medSgCia"
                                      << "Companhia"
                                      << "Não há companhia cadastrada.";
        QTest::newRow("btnCtrlApurFat") << "btnCtrlApurFat"
                                        << "medNrApuracao"
                                        << "Apuração"
                                        << "Não há apuração cadastrada para o cliente informado.";
    }

    void lookupButtonsServeTheirFields()
    {
        QFETCH(QString, button);
        QFETCH(QString, field);
        QFETCH(QString, title);
        QFETCH(QString, emptyError);
        auto *b = form->findChild<TBtnPesquisa *>(button);
        QWidget *f = form->findChild<QWidget *>(field);
        QVERIFY(b && f);
        // The association tells the button which field it serves, so a button placed beside the
        // right field but tied to another one fails here.
        QCOMPARE(b->Associate(), f);
        // The lookup reads its rows through this chain, so both the source and the data set behind
        // it have to be connected.
        QVERIFY(b->DataSource() && b->DataSource()->DataSet());
        QCOMPARE(b->Title(), title);
        QCOMPARE(b->EmptyError(), emptyError);
        QCOMPARE(b->toolTip(), QStringLiteral("Pesquisar"));
        QCOMPARE(b->focusPolicy(), Qt::NoFocus);
        QVERIFY(b->x() > f->geometry().right());
        // right() is the field's last column, so a difference of 1 means touching and 5 leaves at
        // most four free columns: a field ending at 99 allows a button at 104.
        QVERIFY(b->x() - f->geometry().right() <= 5);
        QCOMPARE(b->y(), f->y());
    }

    // A valid date is written in blue and names its weekday, Sunday first.
    void datesNameTheirWeekday_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("weekday");
        const QStringList names
            = {"Domingo", "Segunda", "Terça", "Quarta", "Quinta", "Sexta", "Sábado"};
        for (int day = 0; day < 7; ++day) {
            // 6 December 2026 is a Sunday, so days 6 to 12 run through the week in the order of
            // the names. The first row types "06122026" and expects "Domingo".
            const QString typed = QDate(2026, 12, 6 + day).toString(QStringLiteral("ddMMyyyy"));
            QTest::newRow(qPrintable(names[day])) << "depDataIni" << typed << names[day];
        }
        QTest::newRow("final date") << "depDataFim"
                                    << "19122026"
                                    << "Sábado";
    }

    void datesNameTheirWeekday()
    {
        QFETCH(QString, field);
        QFETCH(QString, typed);
        QFETCH(QString, weekday);
        MessageWatch answers; // leaving a field checks it: whatever it reports is answered
        auto *date = form->findChild<TDateEditPlus *>(field);
        QVERIFY(date);
        date->SetFocus();
        QTRY_VERIFY(date->editor()->hasFocus());
        // The first four digits are day and month, the rest the year. Stopping between them shows
        // that neither colour nor weekday appears before the date is complete.
        QTest::keyClicks(date->editor(), typed.left(4));
        QVERIFY(date->toolTip().isEmpty()); // not a date yet
        QVERIFY(date->editor()->palette().color(QPalette::Text) != toQColor(clBlue));
        QTest::keyClicks(date->editor(), typed.mid(4));
        // Checked before the weekday and the colour, so that a date that was not accepted is
        // reported with the text the field really holds.
        QVERIFY2(date->IsDateValid(), qPrintable(date->EditText()));
        QCOMPARE(date->toolTip(), weekday);
        QCOMPARE(date->editor()->palette().color(QPalette::Text), toQColor(clBlue));
        QVERIFY(!date->SaveTime());
        date->Clear();
    }

    void accessibleNamesInTheUsersWords()
    {
        const QStringList names = {"Filial",
                                   "Nome da filial",
                                   "Companhia",
                                   "Nome da companhia",
                                   "Apuração",
                                   "Data inicial",
                                   "Data final",
                                   "Notas Fiscais Apuradas",
                                   "Pesquisar Filial",
                                   "Pesquisar Companhia",
                                   "Pesquisar Apuração",
                                   "Confirmar"};
        // Gathers the names of all widgets below the form. Further names are allowed; only a
        // missing one fails, and it is then named in the message.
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
            "Conf|Deseja cancelar a apuração e conseqüentemente apagar todas as Notas Fiscais "
            "apuradas entre %s e %s?",
            "Sigla_Inf|Companhia deve ser informada.",
            "Sigla_Cad|Companhia não cadastrada.",
            "Apurac_Cad|Apuração não cadastrada.",
            "Data_inva|  não é uma data válida.",
            "DataIni_deve|Data inicial deve ser informada.",
            "DataFim_deve|Data final deve ser informada.",
            "Ini_dvmenor_Fim|Data inicial deve ser menor ou igual ao  data final.",
            "Filial_Inf|Filial deve ser informada.",
            "Filial_Cad|Filial não cadastrada.",
            "Bloq_Apur|Cancelamento da apuração bloqueado!Existe(m) nota(s ) emitida(s) ou "
            "transmitida(s) eletronicamente no período apurado.",
            "DataFin_Maior_atual|Data final deve ser menor ou igual à data atual.",
            "DataIni_Maior_atual|Data inicial deve ser menor ou igual à data atual. ",
        };
        // The whole list is compared, so order, spelling and spacing all count, including the
        // double blank in one line and the trailing blank in the last.
        QCOMPARE(form->msgPadrao->Messages, expected);
        // The key is found whatever its case: the catalogue has "DataIni_deve", while the text is
        // asked for as "DataIni_Deve".
        QCOMPARE(form->msgPadrao->Msg(QStringLiteral("DataIni_Deve")),
                 QStringLiteral("Data inicial deve ser informada."));
        QCOMPARE(form->msgPadrao->Msg(QStringLiteral("DataFim_Deve")),
                 QStringLiteral("Data final deve ser informada."));
        // The two leading blanks belong to the message and must come back with it, so the lookup
        // may not trim the text.
        QCOMPARE(form->msgPadrao->Msg(QStringLiteral("Data_inva")),
                 QStringLiteral("  não é uma data válida."));
    }

    void typedInput_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::newRow("branch upper case, 4 at most") << "medCdFilial"
                                                      << "ab12c"
                                                      << "AB12";
        // A refused character is dropped and typing goes on: from "1-2.x" the hyphen and the dot
        // are lost, and the x still arrives, in upper case.
        QTest::newRow("branch refuses other characters") << "medCdFilial"
                                                         << "1-2.x"
                                                         << "12X";
        QTest::newRow("branch refuses a blank too") << "medCdFilial"
                                                    << "1 2 x"
                                                    << "12X";
        // The sixth letter finds the field full and is dropped, so "telspx" leaves "TELSP".
        QTest::newRow("company upper case, 5 at most") << "medSgCia"
                                                       << "telspx"
                                                       << "TELSP";
        // The hyphen that the branch refuses is accepted here, so the two fields do not share one
        // input rule.
        QTest::newRow("company keeps digits") << "medSgCia"
                                              << "a1-b"
                                              << "A1-B";
        QTest::newRow("calculation upper case, 10 at most") << "medNrApuracao"
                                                            << "ab345678901"
                                                            << "AB34567890";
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
        // The branch field opens with the host's branch in it. Without emptying it first, its four
        // characters would already fill the field and the typed ones would not be seen.
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        // The characters are sent as key presses, because setText() would go past the handling of
        // keys that these rows are about.
        QTest::keyClicks(edit, typed);
        QCOMPARE(edit->Text().trimmed(), shown);
        edit->setText(QString());
    }

    void companyNameShowsFiftyCharactersWhole()
    {
        const QString name = QStringLiteral("Cooperativa Agroindústria dos Produtores do Paraná");
        // Guards the sample itself: if the name were edited to another length, the width check
        // below would no longer be about fifty characters.
        QCOMPARE(name.size(), 50);
        form->medNmCia->setText(name);
        const int room = form->medNmCia->width() - 6; // frame and margins
        QVERIFY2(
            form->medNmCia->fontMetrics().horizontalAdvance(name) <= room,
            qPrintable(QString::number(form->medNmCia->fontMetrics().horizontalAdvance(name))));
    }

    void tabVisitsTheFieldsInOrder()
    {
        MessageWatch answers;
        form->medCdFilial->SetFocus();
        QTRY_VERIFY(form->medCdFilial->hasFocus());
        const QList<QWidget *> order
            = {form->medSgCia, form->medNrApuracao, form->depDataIni, form->depDataFim};
        for (QWidget *next : order) {
            // The key goes to whichever widget really has the focus, which in a date field is its
            // inner editor. For the same reason the result is read from ActiveControl() and not
            // from the field's hasFocus().
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QTRY_VERIFY2(form->ActiveControl() && form->ActiveControl()->widget() == next,
                         qPrintable(next->objectName()));
        }
        // The list comes next: entering it checks the period first.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTRY_COMPARE(answers.texts(), QStringList{"Data inicial deve ser informada."});
        // With the period empty, the list does not keep the focus: once the message is answered,
        // the cursor is back in the first date that has to be filled.
        QTRY_VERIFY(form->ActiveControl() && form->ActiveControl()->widget() == form->depDataIni);
        // The two name fields are disabled, which is why Tab passed over them on the way.
        QVERIFY(!form->edtNmFilial->isEnabled());
        QVERIFY(!form->medNmCia->isEnabled());
    }

    // The list shows its four columns in order, titled by the data set's layout, each as wide as
    // its column says and all of them in sight; it selects whole rows and edits nothing.
    void gridColumnsAndOptions()
    {
        TDBGrid *grid = form->dbgNotas;
        QCOMPARE(grid->Columns()->Count(), 4);
        const QStringList fields = {"NRLANCTONF", "DTENTRSAID", "VRNOTAFISC", "NRAPURACFAT"};
        const QStringList titles
            = {"No. Lançamento", "Data Saída", "Total da Nota", "Nr. Apuração"};
        QHeaderView *header = grid->horizontalHeader();
        int widths = 0;
        for (int i = 0; i < 4; ++i) {
            TColumn *column = grid->Columns()->Items(i);
            QCOMPARE(column->FieldName(), fields[i]);
            QCOMPARE(column->Field()->DisplayLabel(), titles[i]);
            // The title is read twice, from the field's label and from the model that feeds the
            // header, so a label that never reaches the screen is noticed.
            QCOMPARE(grid->model()->headerData(i, Qt::Horizontal).toString(), titles[i]);
            QVERIFY(column->Width() > 0);
            // The column object and the header each hold a width; they have to agree, or the grid
            // would be drawn differently from what its columns say.
            QCOMPARE(header->sectionSize(i), column->Width());
            widths += column->Width();
        }
        QCOMPARE(grid->model()->columnCount(), 4);
        // The viewport is the area left for the cells, without frame or scroll bar. A sum within
        // it means that no column has to be scrolled into sight.
        QVERIFY2(widths <= grid->viewport()->width(), qPrintable(QString::number(widths)));
        QVERIFY(header->isVisibleTo(grid));
        QCOMPARE(header->sectionResizeMode(0), QHeaderView::Interactive);
        QVERIFY(!grid->verticalHeader()->isVisibleTo(grid)); // no indicator column
        QCOMPARE(grid->editTriggers(), QAbstractItemView::NoEditTriggers);
        QCOMPARE(grid->selectionBehavior(), QAbstractItemView::SelectRows);
        QVERIFY(!grid->TitleFont().bold());
    }

    // The Tab chain the form builds is the one the resource lists: what the chain visits of the
    // resource's tab stops comes in the resource's order.
    void focusChainFollowsTheResource()
    {
        QVERIFY(!resource.tabstops.isEmpty());
        // Finds the tab stop a widget belongs to by walking up its parents, so that an editor
        // inside depDataIni counts as depDataIni. The walk ends at the group box or at the top,
        // and the result is then empty.
        auto stop = [this](QWidget *w) -> QString {
            for (; w && w != form->grbDadosRel; w = w->parentWidget())
                if (resource.tabstops.contains(w->objectName()))
                    return w->objectName();
            return QString();
        };
        QWidget *first = control("medCdFilial");
        QStringList visited;
        QWidget *w = first;
        // The focus chain is a ring, so the walk ends when it comes back to its first widget. As
        // it starts at medCdFilial, the comparison also requires that field to be the first tab
        // stop of the resource.
        do {
            const QString name = stop(w);
            // Several widgets in the chain can belong to one tab stop; it is noted once, at the
            // first of them.
            if (!name.isEmpty() && !visited.contains(name))
                visited << name;
            w = w->nextInFocusChain();
        } while (w && w != first);
        QCOMPARE(visited, resource.tabstops);
    }

    // The names the screen fills in take neither a click nor a key.
    void namesShownRefuseInput_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("branch name") << "edtNmFilial";
        QTest::newRow("company name") << "medNmCia";
    }

    void namesShownRefuseInput()
    {
        QFETCH(QString, name);
        MessageWatch answers;
        auto *field = form->findChild<TCustomEdit *>(name);
        QVERIFY(field);
        const QString before = field->Text();
        // The focus is first put into a field that accepts input, so that the checks below can
        // show it did not move.
        form->medSgCia->SetFocus();
        QTRY_VERIFY(form->medSgCia->hasFocus());
        QTest::mouseClick(field, Qt::LeftButton, {}, field->rect().center());
        QTest::keyClicks(field, QStringLiteral("xyz"));
        QCOMPARE(field->Text(), before);
        QVERIFY(!field->hasFocus());
        QVERIFY(form->medSgCia->hasFocus());
        // The keys sent to the refused field must not end up in the focused one either.
        QVERIFY(EmptyString(form->medSgCia->Text()));
    }

    // Every handler is bound to the control it is named after, and no other event of the
    // resource's controls has one.
    void handlersBoundByName()
    {
        const QStringList handlers = {
            "medCdFilialChange",  "medCdFilialExit",          "btpFilialBeforePesq",
            "btpFilialAfterPesq", "medSgCiaChange",           "medSgCiaExit",
            "medSgCiaKeyPress",   "btpCompanhiaBeforePesq",   "btpCompanhiaAfterPesq",
            "medNrApuracaoExit",  "btnCtrlApurFatBeforePesq", "btnCtrlApurFatAfterPesq",
            "depDataIniExit",     "depDataFimExit",           "dbgNotasEnter",
            "dbgNotasExit",       "dbgNotasKeyDown",          "dbgNotasDrawColumnCell",
            "sbtConfirmaClick",
        };
        QStringList bound;
        for (const FormResource::Widget &w : resource.widgets) {
            // The root is left out because it is not one of the controls whose handlers are listed
            // above.
            if (w.parent.isEmpty())
                continue;
            QWidget *live = form->findChild<QWidget *>(w.name);
            QVERIFY2(live, qPrintable(w.name));
            bound << boundEvents(live);
        }
        // The confirm button is not in the resource but in the side panel, so the loop does not
        // reach it and its events are added by hand.
        bound << boundEvents(form->sbtConfirma);
        QStringList expected = handlers;
        // Both lists are sorted because only their content matters. Comparing them whole makes a
        // missing handler and an unexpected one fail alike.
        expected.sort();
        bound.sort();
        QCOMPARE(bound, expected);
        // These two are not widgets and so are not met in the loop; only the presence of their
        // handlers is checked.
        QVERIFY(form->qryCia->BeforeOpen);
        QVERIFY(form->netCancelApurac->BeforeConnect);
    }

    void openedScreenIsEmptyWithTheHostsBranch()
    {
        QCOMPARE(form->medCdFilial->Text(), QStringLiteral("0001"));
        QCOMPARE(form->edtNmFilial->Text(), QStringLiteral("Matriz São Paulo"));
        QVERIFY(EmptyString(form->medSgCia->Text()));
        QVERIFY(EmptyString(form->medNrApuracao->Text()));
        QVERIFY(EmptyString(form->depDataIni->Text()));
        QVERIFY(EmptyString(form->depDataFim->Text()));
        // The company query is already open but has no row. Its fields can therefore be read, and
        // they give empty text, as the next checks show.
        QVERIFY(form->qryCia->Active());
        QVERIFY(form->qryCia->IsEmpty());
        QCOMPARE(form->qryCia->FieldByName(u"CDCLIENTE")->AsString(), QString());
        QCOMPARE(form->qryCia->FieldByName(u"IDPERCANAPUFUT")->AsString(), QString());
        // The list of invoices and the lookup of calculations stay closed on opening, as nothing
        // has been asked for yet.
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
        // init() has already opened a screen with the default context. It must be closed before
        // the new context is set, because an open screen would be reused and would keep the branch
        // field as it was.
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
        // The focus is checked twice, as Qt reports it and as the form's own record of its active
        // control, since the two are kept separately.
        QTRY_VERIFY(first->hasFocus());
        QTRY_VERIFY(form->ActiveControl() && form->ActiveControl()->widget() == first);
    }

    void secondIniProcReusesTheInstance()
    {
        TfrmCancApurac *first = form;
        // A second call to the entry while the screen is open must leave the global pointer and
        // the flag as they are and add no second window to the area.
        IniProc();
        QCOMPARE(frmCancApurac, first);
        QVERIFY(boIdCriado);
        QCOMPARE(fixture.area()->subWindowList().size(), 1);
    }

    void iniProcRestoresAMinimisedWindow()
    {
        // Taken before minimising, so that the restored form can be compared with the size it had
        // and not only with the normal state.
        const QSize designed = form->size();
        form->subWindow()->showMinimized();
        QTRY_VERIFY(form->subWindow()->isMinimized());
        IniProc();
        QTRY_COMPARE(form->WindowState(), wsNormal);
        QCOMPARE(form->size(), designed);
    }

    void closedScreenIsReleasedAndReopenedFresh()
    {
        // A QPointer becomes null when its object is destroyed, which makes the release visible
        // without touching freed memory.
        QPointer<TfrmCancApurac> old = form;
        form->medSgCia->setText(QStringLiteral("TELSP"));
        form->subWindow()->close();
        // The flag falls as soon as the window is closed, while the form itself may be destroyed
        // later from the event loop. That is why the flag is checked directly and the pointer is
        // polled.
        QVERIFY(!boIdCriado);
        QTRY_VERIFY(old.isNull());
        // Checked again after the destruction, which must not set the flag once more.
        QVERIFY(!boIdCriado);
        // The branch the host now holds is the one the new instance shows.
        HostContext c = context();
        c.filiProc = QStringLiteral("0002");
        c.nomeFiliProc = QStringLiteral("Filial Campinas");
        setHostContext(c);
        // Until this assignment form still points to the destroyed screen. cleanup() and the
        // checks below need the new one.
        form = fixture.open();
        QVERIFY(boIdCriado);
        QCOMPARE(form->medCdFilial->Text(), QStringLiteral("0002"));
        QCOMPARE(form->edtNmFilial->Text(), QStringLiteral("Filial Campinas"));
        // The company typed into the old screen is gone, so the new instance did not take over its
        // contents.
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
        // The topic starts at 0, so the wait ends only once the handler has run. The handler
        // stores the file before the topic, and the file can therefore be compared right after.
        QTRY_COMPARE(topic, 13208800);
        QCOMPARE(file, QStringLiteral("Zebhelp.hlp"));
        Application()->helpHandler = previous;
    }
};

QTEST_MAIN(TestScreenShell)
#include "tst_screen_shell.moc"
