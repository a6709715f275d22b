// Bad text typed or pasted into every field of the screen: quotes, SQL fragments, control
// characters, over-long and non-Latin text. Each field takes what its mask and length allow;
// a value that names nothing is reported as not found, never as a database or server failure;
// nothing crashes; and the database, read table by table before and after, is unchanged. The
// screen then still finds the branch, the company and the calculation as before.
#include "appserver.h"
#include "messagewatch.h"
#include "screendriver.h"
#include "screenfixture.h"
#include "tablesums.h"

#include <QClipboard>
#include <QRegularExpression>

namespace {

const QStringList kBranches{"0001", "0002", "0003", "0010", "0011", "0020"};
const QStringList kCompanies{"TELSP", "AGUAS", "BRFIB", "COOPA"}; // linked to 0001 with a date

// One code point at a time, as a keyboard sends it: QTest::keyClicks carries Latin-1 only, so
// any other character goes as a key event with its text, the way an input method delivers it.
void typeText(QWidget *widget, const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.unicode() >= 0x20 && c.unicode() < 0x7f) {
            QTest::keyClick(widget, c.toLatin1());
            continue;
        }
        QString unit(c);
        if (c.isHighSurrogate() && i + 1 < text.size())
            unit += text.at(++i);
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, unit, Qt::NoModifier);
    }
}

void paste(QWidget *widget, const QString &text)
{
    QApplication::clipboard()->setText(text);
    QTest::keyClick(widget, Qt::Key_V, Qt::ControlModifier);
}

// What the period's checks say, and nothing else, when a date field holds bad text.
bool isPeriodMessage(const QString &text)
{
    static const QStringList rules{
        QStringLiteral("Data inicial deve ser informada."),
        QStringLiteral("Data final deve ser informada."),
        QStringLiteral("Data inicial deve ser menor ou igual ao  data final."),
        QStringLiteral("Data final deve ser menor ou igual à data atual."),
        QStringLiteral("Data inicial deve ser menor ou igual à data atual. "),
    };
    return text.endsWith(QStringLiteral("não é uma data válida.")) || rules.contains(text);
}

// The widget that takes the keys of a control (a date edit types into its inner edit).
QWidget *keyTarget(QWidget *control)
{
    if (auto *date = qobject_cast<TDateEditPlus *>(control))
        return date->editor();
    return control;
}

} // namespace

class TestBadInput : public QObject
{
    Q_OBJECT

    ScreenFixture fixture;
    AppServer real;
    QString engine;
    TfrmCancApurac *form = nullptr;
    std::map<QString, QString> before;

    HostContext context() const { return ScreenFixture::demoContext(real.port(), 15000); }

    // Clears `control`, enters `text` the way the row says, and leaves it with Tab.
    void enter(TWinControl *control, const QString &text, bool pasted)
    {
        screendriver::focus(form, control);
        QWidget *target = keyTarget(control->widget());
        QTest::keyClick(target, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(target, Qt::Key_Delete);
        if (pasted)
            paste(target, text);
        else
            typeText(target, text);
    }

    void leave(QWidget *control)
    {
        QTest::keyClick(keyTarget(control), Qt::Key_Tab);
        QVERIFY(screendriver::idle());
    }

    // The branch and the company a field's check leaves behind when it fails, put right. The
    // bad field is left once more on the way, and says so again: that box is answered here.
    void goodBranchAndCompany()
    {
        MessageWatch boxes(form);
        // A field whose check failed keeps the focus until it is corrected: emptied, it lets go.
        if (QWidget *held = QApplication::focusWidget()) {
            QTest::keyClick(held, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(held, Qt::Key_Delete);
        }
        enter(form->medCdFilial, QStringLiteral("0001"), false);
        leave(form->medCdFilial);
        QCOMPARE(form->edtNmFilial->Text(), QStringLiteral("Matriz São Paulo"));
        screendriver::selectCompany(form, QStringLiteral("TELSP"));
    }

    static void addTexts(bool pasted)
    {
        const char *how = pasted ? "pasted" : "typed";
        auto row = [how](const char *name) {
            return &QTest::newRow(
                qPrintable(QStringLiteral("%1 %2").arg(QLatin1String(how), QLatin1String(name))));
        };
        *row("quote") << QStringLiteral("'") << pasted;
        *row("always true") << QStringLiteral("' OR '1'='1") << pasted;
        *row("drop table") << QStringLiteral("0001'; DROP TABLE FILIAL; --") << pasted;
        *row("comment and semicolon") << QStringLiteral("T'--;") << pasted;
        *row("wildcards") << QStringLiteral("%_*") << pasted;
        *row("double quote and backslash") << QStringLiteral("\"\\\"") << pasted;
        *row("japanese") << QStringLiteral("日本語") << pasted;
        *row("greek") << QStringLiteral("Ωμέγα") << pasted;
        *row("emoji") << QStringLiteral("😀🎉") << pasted;
        *row("over-long") << QString(pasted ? 100000 : 300, QLatin1Char('9')) + QLatin1Char('X')
                          << pasted;
        if (pasted) {
            *row("control characters") << QStringLiteral("\x01\x1b[2J\x7f") << pasted;
            *row("line break and tab") << QStringLiteral("TE\nL\tSP") << pasted;
            *row("nul") << QString(QStringLiteral("TE")) + QChar(0) + QStringLiteral("LSP")
                        << pasted;
        }
    }

private Q_SLOTS:
    void initTestCase_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::newRow("sqlite") << QStringLiteral("sqlite");
        QTest::newRow("firebird") << QStringLiteral("firebird");
        QTest::newRow("postgresql") << QStringLiteral("postgresql");
    }

    void initTestCase() { ScreenFixture::pinLocale(); }

    void init()
    {
        QFETCH_GLOBAL(QString, engine);
        if (const QString why = ScreenFixture::skipReasonFor(engine); !why.isEmpty())
            QSKIP(qPrintable(why));
        if (this->engine != engine) {
            fixture.closeHost();
            real.stop();
            if (dtmDBGeral()->Connected())
                dtmDBGeral()->Close();
            fixture.prepareDatabase(ScreenFixture::engineNamed(engine));
            QVERIFY2(real.startOn(fixture.url()) > 0, qPrintable(real.log()));
            this->engine = engine;
            fixture.openHost(context());
        }
        setHostContext(context());
        QString error;
        before = tableSums(fixture.url(), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        MessageWatch boxes(nullptr);
        form = fixture.open();
        QVERIFY(form);
        QVERIFY(screendriver::idle());
        QCOMPARE(boxes.count(), 0);
    }

    void cleanup()
    {
        fixture.closeScreen();
        if (QTest::currentTestFailed() || before.empty())
            return;
        QString error;
        const auto after = tableSums(fixture.url(), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY2(after == before,
                 qPrintable(QStringLiteral("before:\n%1\nafter:\n%2")
                                .arg(describeSums(before), describeSums(after))));
    }

    void cleanupTestCase()
    {
        fixture.closeHost();
        real.stop();
    }

    void intoEveryField_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("pasted");
        addTexts(false);
        addTexts(true);
    }

    void intoEveryField()
    {
        QFETCH(QString, text);
        QFETCH(bool, pasted);

        // The branch: only what the mask lets in reaches the query; a code that names no
        // branch is not found.
        {
            MessageWatch boxes(form);
            enter(form->medCdFilial, text, pasted);
            const QString code = form->medCdFilial->Text();
            QVERIFY2(code.size() <= 4, qPrintable(code));
            leave(form->medCdFilial);
            QTest::qWait(100);
            const QString justified = Ajusta(code, 4);
            if (EmptyString(code) || kBranches.contains(justified)) {
                QVERIFY2(boxes.count() == 0, qPrintable(boxes.all()));
            } else {
                QVERIFY2(boxes.all() == QStringLiteral("Filial não cadastrada."),
                         qPrintable(code + QLatin1String(": ") + boxes.all()));
                QVERIFY(screendriver::settledOn(form, form->medCdFilial));
                QVERIFY(EmptyString(form->edtNmFilial->Text()));
            }
        }
        goodBranchAndCompany();
        if (QTest::currentTestFailed())
            return;

        // The company: the acronym goes as typed, and names no company.
        {
            MessageWatch boxes(form);
            enter(form->medSgCia, text, pasted);
            const QString acronym = form->medSgCia->Text();
            QVERIFY2(acronym.size() <= 5, qPrintable(acronym));
            leave(form->medSgCia);
            QTest::qWait(100);
            if (EmptyString(acronym)) {
                QVERIFY2(boxes.count() == 0, qPrintable(boxes.all()));
            } else if (pasted && kCompanies.contains(acronym)) {
                // Pasted text is typed: a line break, a tab or a nul is refused as typing
                // refuses it, and what is left may name a company, which is then found.
                QVERIFY2(boxes.count() == 0, qPrintable(boxes.all()));
                QVERIFY(!EmptyString(form->medNmCia->Text()));
            } else {
                QVERIFY2(!kCompanies.contains(acronym), qPrintable(acronym));
                QVERIFY2(boxes.all() == QStringLiteral("Companhia não cadastrada."),
                         qPrintable(acronym + QLatin1String(": ") + boxes.all()));
                QVERIFY(screendriver::settledOn(form, form->medSgCia));
                QVERIFY(EmptyString(form->medNmCia->Text()));
            }
        }
        goodBranchAndCompany();
        if (QTest::currentTestFailed())
            return;

        // The calculation number goes to the server, which finds no such calculation.
        {
            MessageWatch boxes(form);
            enter(form->medNrApuracao, text, pasted);
            const QString number = form->medNrApuracao->Text();
            QVERIFY2(number.size() <= 10, qPrintable(number));
            leave(form->medNrApuracao);
            QTest::qWait(100);
            if (EmptyString(number)) {
                QVERIFY2(boxes.count() == 0, qPrintable(boxes.all()));
            } else {
                QVERIFY2(boxes.all() == QStringLiteral("Apuração não cadastrada."),
                         qPrintable(number + QLatin1String(": ") + boxes.all()));
                QVERIFY(screendriver::settledOn(form, form->medNrApuracao));
                QCOMPARE(form->depDataIni->Text(), QStringLiteral("31/05/2024"));
            }
            form->medNrApuracao->selectAll();
            QTest::keyClick(form->medNrApuracao, Qt::Key_Delete);
        }

        // The dates take digits only; what they hold then is at most reported as no date, or
        // by the period's own rules when Tab from the end date enters the list.
        for (TDateEditPlus *date : {form->depDataIni, form->depDataFim}) {
            MessageWatch boxes(form);
            enter(date, text, pasted);
            const QString typed = date->Text();
            QVERIFY2(!typed.contains(QRegularExpression(QStringLiteral("[^0-9/ _]")))
                         && typed.size() <= 10,
                     qPrintable(typed));
            leave(date);
            QTest::qWait(100);
            QVERIFY2(boxes.count() <= 1, qPrintable(boxes.all()));
            if (boxes.count() == 1)
                QVERIFY2(isPeriodMessage(boxes.last()), qPrintable(boxes.all()));
            // A date that is not one keeps the focus until it is emptied.
            if (QApplication::focusWidget() == date->editor()) {
                QTest::keyClick(date->editor(), Qt::Key_A, Qt::ControlModifier);
                QTest::keyClick(date->editor(), Qt::Key_Delete);
            }
        }

        // Entering the list with whatever the dates hold: at most the period's own message.
        {
            MessageWatch boxes(form);
            screendriver::clickGrid(form);
            QVERIFY(screendriver::idle());
            QTest::qWait(100);
            QVERIFY2(boxes.count() <= 1, qPrintable(boxes.all()));
            if (boxes.count() == 1)
                QVERIFY2(isPeriodMessage(boxes.last()), qPrintable(boxes.all()));
            QVERIFY(form->isVisible());
        }

        // The screen still finds what it found before.
        goodBranchAndCompany();
        {
            MessageWatch boxes(form);
            screendriver::typeNumber(form, QStringLiteral("1"));
            QTest::keyClick(form->medNrApuracao, Qt::Key_Tab);
            screendriver::waitForList(form, 3);
            QVERIFY2(boxes.count() == 0, qPrintable(boxes.all()));
        }
    }
};

QTEST_MAIN(TestBadInput)
#include "tst_screen_badinput.moc"
