/*
 * Opens the cancellation screen against a fake application server and prints how the focus and the
 * message boxes behave, for reading in the test output. One test minimises and restores the window
 * while a date is half typed, the other opens the screen with moduFili set in the host context.
 * Both use the fixture, server and form held by the class, and the first relies on the setup
 * having registered its reply.
 */
#include "fakeappserver.h"
#include "screendriver.h"
#include "lookupdriver.h"
#include "screenfixture.h"
#include <QMdiSubWindow>

class TestScratch : public QObject
{
    Q_OBJECT
    FakeAppServer server;
    ScreenFixture fixture;
    TfrmCancApurac *form = nullptr;
private Q_SLOTS:
    void initTestCase()
    {
        ScreenFixture::pinLocale();
        fixture.prepareDatabase(ScreenFixture::Engine::SQLite);
        fixture.openHost(ScreenFixture::demoContext(server.port()));
        server.on(QStringLiteral("GetNotasApur"), FakeReply::ofPacket(fakepacket::invoices(fakepacket::freeInvoices(3, 45292))));
    }
    void minimise()
    {
        form = fixture.open();
        QTRY_VERIFY(form->netCancelApurac->Connected());
        screendriver::selectCompany(form, QStringLiteral("TELSP"));
        // Connected without a receiver object, so it keeps printing after this test ends, during
        // fixedBranch as well.
        QObject::connect(qApp, &QApplication::focusChanged, [](QWidget *a, QWidget *b) {
            qInfo() << "focus" << (a ? a->objectName() + "/" + a->metaObject()->className() : QString()) << "->" << (b ? b->objectName() + "/" + b->metaObject()->className() : QString());
        });
        form->depDataIni->SetFocus();
        QTRY_VERIFY(form->depDataIni->editor()->hasFocus());
        QTest::keyClicks(form->depDataIni->editor(), "3");
        screendriver::BoxAnswerer answerer;
        qInfo() << "minimising";
        form->subWindow()->showMinimized();
        // Lets the event loop run, so that checks or boxes set off by the lost focus appear before
        // the state is printed.
        QTest::qWait(500);
        qInfo() << "active" << screendriver::active(form) << answerer.texts();
        qInfo() << "restoring";
        form->subWindow()->showNormal();
        QTest::qWait(500);
        qInfo() << "active" << screendriver::active(form) << answerer.texts() << server.callsOf("GetNotasApur").size();
        fixture.closeScreen();
    }
    void fixedBranch()
    {
        HostContext c = ScreenFixture::demoContext(server.port());
        c.moduFili = true;
        // Must come before open, so that the new screen finds the changed context.
        setHostContext(c);
        form = fixture.open();
        QTest::qWait(500);
        qInfo() << "fixed: active" << screendriver::active(form) << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString());
    }
};
QTEST_MAIN(TestScratch)
#include "tst_scratch.moc"
