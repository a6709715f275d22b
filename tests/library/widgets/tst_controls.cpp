// The simple controls of the layout: the flat button that takes no focus, labels that size
// themselves, the bevel's line, colours and the design font.
#include "rotgeral/widgets/bevel.h"
#include "rotgeral/widgets/buttonflat.h"
#include "rotgeral/widgets/dateeditplus.h"
#include "rotgeral/widgets/edit.h"
#include "rotgeral/widgets/graphics.h"
#include "rotgeral/widgets/label.h"
#include "rotgeral/widgets/panel.h"
#include "windowwait.h"

#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

// Exercises the plain controls one at a time, with real windows where focus matters and unshown
// widgets where only geometry, palette or pixels do. Each test builds its own widgets, so no state
// passes from one to the next and they can run in any order. The button test records events in a
// log and compares it after each action. The label, font and colour tests compare measured values
// with the design's sizes or the application's palette, and the bevel is drawn into an image and
// read back by pixel.
class TestControls : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Clicking the confirm-style button leaves the focus where it was: no exit, no enter, the
    // edit still the active control, and the click handler sees it so.
    void buttonFlatNeverTakesTheFocus()
    {
        auto form = std::make_unique<QWidget>();
        markAsForm(form.get());
        auto *layout = new QVBoxLayout(form.get());
        auto *edit = new TEdit(form.get());
        auto *button = new TButtonFlat(form.get());
        button->setCaption(QStringLiteral("Confirma"));
        layout->addWidget(edit);
        layout->addWidget(button);
        QStringList log;
        edit->OnExit = [&](QObject *) {
            log << QStringLiteral("exit edit");
        };
        edit->OnEnter = [&](QObject *) {
            log << QStringLiteral("enter edit");
        };
        // Records which control is active at the moment of the click. A QCOMPARE that fails in
        // here returns from the handler only; the test is marked as failed but its body runs on.
        button->OnClick = [&](QObject *sender) {
            log << QStringLiteral("click active=%1").arg(edit->Focused() ? "edit" : "other");
            QCOMPARE(sender, button);
        };
        form->show();
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get(), kWindowWaitMs));
        edit->SetFocus();
        QTRY_VERIFY(edit->hasFocus());
        // Drops the "enter edit" written while the focus was being set, so the next comparison
        // sees the click alone.
        log.clear();

        QTest::mouseClick(button, Qt::LeftButton);
        // An event that must not come cannot be waited for, so the test allows time for a late
        // exit or enter before it reads the log.
        QTest::qWait(100);
        QCOMPARE(log, QStringList{"click active=edit"});
        QVERIFY(edit->hasFocus());

        // Disabled: a mouse click does nothing; the program's Click still runs the handler.
        button->setEnabled(false);
        log.clear();
        QTest::mouseClick(button, Qt::LeftButton);
        QTest::qWait(50);
        QCOMPARE(log, QStringList());
        button->Click();
        QCOMPARE(log, QStringList{"click active=edit"});
        QVERIFY(edit->hasFocus());
    }

    // Labels size themselves to their caption in the design font, close to the 96-dpi design's
    // widths; a fixed-size label keeps its size.
    void labelSizesToCaption_data()
    {
        QTest::addColumn<QString>("caption");
        QTest::addColumn<int>("designWidth");
        QTest::newRow("Filial") << "Filial" << 27;
        QTest::newRow("Período") << "Período" << 46;
        QTest::newRow("Notas Fiscais Apuradas") << "Notas Fiscais Apuradas" << 134;
    }

    void labelSizesToCaption()
    {
        QFETCH(QString, caption);
        QFETCH(int, designWidth);
        QWidget parent;
        auto *label = new TLabel(&parent);
        label->setFont(designFont(true));
        // Starts at 1 x 1 so that the size checked below can only come from the caption and font;
        // the position has to survive the resizing.
        label->setGeometry(6, 21, 1, 1);
        label->setText(caption);
        QCOMPARE(label->pos(), QPoint(6, 21));
        const int advance = QFontMetrics(label->font()).horizontalAdvance(caption);
        QVERIFY2(label->width() >= advance && label->width() <= advance + 2,
                 qPrintable(QStringLiteral("width %1, text %2").arg(label->width()).arg(advance)));
        // Integer division sets the tolerance: 27 / 10 allows 2 pixels either way, so "Filial" may
        // be 25 to 29 wide, and 134 / 10 allows 13.
        QVERIFY2(
            qAbs(label->width() - designWidth) <= designWidth / 10,
            qPrintable(QStringLiteral("width %1, design %2").arg(label->width()).arg(designWidth)));
        QVERIFY2(qAbs(label->height() - 13) <= 1, qPrintable(QString::number(label->height())));

        // Fixed size, set before the caption or (as a form resource does) after it.
        auto *fixedFirst = new TLabel(&parent);
        fixedFirst->setAutoSize(false);
        fixedFirst->setGeometry(6, 46, 66, 13);
        fixedFirst->setCaption(caption);
        QCOMPARE(fixedFirst->geometry(), QRect(6, 46, 66, 13));
        QCOMPARE(fixedFirst->Caption(), caption);

        auto *fixedAfter = new TLabel(&parent);
        fixedAfter->setGeometry(6, 71, 66, 13);
        fixedAfter->setText(caption);
        fixedAfter->setFont(designFont(true));
        // Still sizing itself, the label has already replaced the 66 x 13 it was given.
        QVERIFY(fixedAfter->size() != QSize(66, 13));
        // Turning the sizing off brings back the size last set by setGeometry, so the label has to
        // remember it while text and font resize it. A later font change must then leave it alone.
        fixedAfter->setAutoSize(false);
        QCOMPARE(fixedAfter->geometry(), QRect(6, 71, 66, 13));
        fixedAfter->setFont(designFont(false));
        QCOMPARE(fixedAfter->geometry(), QRect(6, 71, 66, 13));
    }

    void designFontMeasures()
    {
        for (bool bold : {false, true}) {
            const QFont font = designFont(bold);
            // QFontInfo describes the font really found on the machine, while QFont would only
            // repeat what was asked for.
            const QFontInfo info(font);
            QCOMPARE(info.pixelSize(), 11);
            QCOMPARE(info.bold(), bold);
            const QStringList expected{"MS Sans Serif", "DejaVu Sans Condensed", "Liberation Sans"};
            QVERIFY2(expected.contains(info.family()), qPrintable(info.family()));
        }
    }

    void colours_data()
    {
        QTest::addColumn<int>("color");
        QTest::addColumn<QColor>("expected");
        // Expected system colours are read from the running application's palette, so the rows
        // hold under any desktop theme.
        const QPalette pal = QApplication::palette();
        // The casts are needed because QTest wants each value to have exactly the type its column
        // was added with.
        QTest::newRow("clBlue") << int(clBlue) << QColor(0, 0, 255);
        QTest::newRow("clRed") << int(clRed) << QColor(255, 0, 0);
        // Red sits in the lowest byte: 0x00336699 gives red 0x99, green 0x66, blue 0x33. Read as
        // RGB, red and blue would be swapped.
        QTest::newRow("BGR order") << int(0x00336699) << QColor(0x99, 0x66, 0x33);
        QTest::newRow("clInfoBk") << int(clInfoBk) << pal.color(QPalette::ToolTipBase);
        QTest::newRow("clWindow") << int(clWindow) << pal.color(QPalette::Base);
        QTest::newRow("clBtnFace") << int(clBtnFace) << pal.color(QPalette::Button);
        QTest::newRow("clWindowText") << int(clWindowText) << pal.color(QPalette::Text);
        QTest::newRow("clHighlight") << int(clHighlight) << pal.color(QPalette::Highlight);
        // No colour maps to an invalid QColor, which is different from black.
        QTest::newRow("clNone") << int(clNone) << QColor();
    }

    void colours()
    {
        QFETCH(int, color);
        QFETCH(QColor, expected);
        QCOMPARE(toQColor(color), expected);
    }

    // The background goes to the role each control paints it with.
    void setColorPaintsTheBackground()
    {
        const QColor info = toQColor(clInfoBk);
        const QColor face = toQColor(clBtnFace);
        // If both colours were equal, the checks below would pass even when SetColor did nothing.
        QVERIFY(info != QApplication::palette().color(QPalette::Base));

        TEdit edit;
        SetColor(&edit, clInfoBk);
        QCOMPARE(edit.palette().color(QPalette::Base), info);

        TDateEditPlus date;
        SetColor(&date, clInfoBk);
        // The date control is a composite, so the colour has to reach the edit inside it.
        QCOMPARE(date.editor()->palette().color(QPalette::Base), info);

        TPanel panel;
        SetColor(&panel, clBtnFace);
        QCOMPARE(panel.palette().color(QPalette::Window), face);
        // A child widget does not paint its Window colour by itself; without this flag the palette
        // entry would have no effect on screen.
        QVERIFY(panel.autoFillBackground());

        SetFontColor(&edit, clRed);
        QCOMPARE(edit.palette().color(QPalette::Text), QColor(Qt::red));
    }

    // The separator between the input area and the list: only the bottom line is drawn.
    void bevelDrawsOnlyItsBottomLine()
    {
        TBevel bevel;
        bevel.setShape(TBevel::bsBottomLine);
        bevel.resize(100, 20);
        QImage image(bevel.size(), QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        // DrawChildren without DrawWindowBackground keeps the background out of the image, so
        // pixels the bevel does not draw stay transparent.
        bevel.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        const QColor dark = bevel.palette().color(QPalette::Dark);
        const QColor light = bevel.palette().color(QPalette::Light);
        // At height 20 the line takes the last two rows: 18 dark, 19 light.
        QCOMPARE(QColor(image.pixel(50, 18)).rgb(), dark.rgb());
        QCOMPARE(QColor(image.pixel(50, 19)).rgb(), light.rgb());
        // One point each at the top, left and right edges and in the middle, where a frame or box
        // shape would leave paint.
        for (QPoint p : {QPoint(50, 0), QPoint(0, 10), QPoint(99, 10), QPoint(50, 10)})
            QCOMPARE(qAlpha(image.pixel(p)), 0);
    }
};

QTEST_MAIN(TestControls)
#include "tst_controls.moc"
