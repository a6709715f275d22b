// The busy animation shown around server calls: visible and painted as soon as it is asked
// for, animating while a nested event loop runs, never taking the focus, and gone when hidden.
#include "rotgeral/core/routines.h"
#include "rotgeral/widgets/edit.h"
#include "rotgeral/widgets/showavi.h"
#include "windowwait.h"

#include <QApplication>
#include <QEventLoop>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <memory>

class TestBusyAnimation : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QWidget> mainForm;
    TEdit *edit = nullptr;

    static BusyAnimation *shown()
    {
        BusyAnimation *found = nullptr;
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (w->objectName() == QLatin1String("busyAnimation") && w->isVisible()) {
                if (found)
                    return nullptr; // more than one: a fault of its own
                found = qobject_cast<BusyAnimation *>(w);
            }
        }
        return found;
    }

    static void runEventLoop(int ms)
    {
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    }

private Q_SLOTS:
    void init()
    {
        mainForm = std::make_unique<QWidget>();
        markAsForm(mainForm.get());
        mainForm->resize(640, 480);
        auto *layout = new QVBoxLayout(mainForm.get());
        edit = new TEdit(mainForm.get());
        layout->addWidget(edit);
        mainForm->show();
        mainForm->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(mainForm.get(), kWindowWaitMs));
        edit->SetFocus();
        QTRY_VERIFY(edit->hasFocus());
    }

    void cleanup()
    {
        DeactiveShowAvi();
        mainForm.reset();
    }

    void shownPaintedAndAnimating()
    {
        QVERIFY(!ShowAviVisible());
        ActiveShowAvi(mainForm.get(), 1);

        // Nothing processed since the call returned: it must already be on screen.
        BusyAnimation *busy = shown();
        QVERIFY2(busy, "no single visible busy animation");
        QVERIFY(busy->windowHandle() && busy->windowHandle()->isExposed());
        QVERIFY(busy->paintCount() > 0);
        QVERIFY(ShowAviVisible());
        QCOMPARE(ShowAviKind(), 1);
        QCOMPARE(busy->text(), QStringLiteral("Processando..."));
        QCOMPARE(busy->accessibleName(), QStringLiteral("busyAnimation"));

        const QPoint formCentre = mainForm->frameGeometry().center();
        const QPoint busyCentre = busy->frameGeometry().center();
        QVERIFY2((formCentre - busyCentre).manhattanLength() <= 4,
                 qPrintable(QStringLiteral("form centre %1,%2; animation centre %3,%4")
                                .arg(formCentre.x())
                                .arg(formCentre.y())
                                .arg(busyCentre.x())
                                .arg(busyCentre.y())));

        // A blocking call's nested loop: the animation moves on and repaints.
        const int frame = busy->frame();
        const int paints = busy->paintCount();
        runEventLoop(200);
        QVERIFY2(busy->frame() >= frame + 2, qPrintable(QString::number(busy->frame() - frame)));
        QVERIFY(busy->paintCount() > paints);

        // It never takes the focus from the screen.
        QCOMPARE(QApplication::activeWindow(), mainForm.get());
        QVERIFY(edit->hasFocus());

        DeactiveShowAvi();
        QVERIFY(!ShowAviVisible());
        QCOMPARE(ShowAviKind(), -1);
        QVERIFY(!shown());
        DeactiveShowAvi(); // harmless when none is shown
        QVERIFY(!ShowAviVisible());
    }

    // Showing it again while shown replaces the kind; there is still one.
    void showingAgainReplacesTheKind_data()
    {
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("second");
        QTest::addColumn<QString>("text");
        QTest::newRow("connecting, then loading") << 0 << 6 << "Carregando...";
        QTest::newRow("loading, then connecting") << 6 << 0 << "Conectando ao servidor...";
        QTest::newRow("loading, then processing") << 6 << 1 << "Processando...";
    }

    void showingAgainReplacesTheKind()
    {
        QFETCH(int, first);
        QFETCH(int, second);
        QFETCH(QString, text);
        ActiveShowAvi(mainForm.get(), first);
        ActiveShowAvi(mainForm.get(), second);
        BusyAnimation *busy = shown();
        QVERIFY2(busy, "no single visible busy animation");
        QCOMPARE(ShowAviKind(), second);
        QCOMPARE(busy->text(), text);
    }

    // Without a main form it goes over the active window.
    void withoutMainFormUsesTheActiveWindow()
    {
        ActiveShowAvi(nullptr, 6);
        BusyAnimation *busy = shown();
        QVERIFY2(busy, "no single visible busy animation");
        QCOMPARE(busy->parentWidget(), mainForm.get());
        QCOMPARE(busy->text(), QStringLiteral("Carregando..."));
    }
};

QTEST_MAIN(TestBusyAnimation)
#include "tst_busyanimation.moc"
