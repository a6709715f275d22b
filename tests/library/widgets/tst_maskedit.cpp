// The edits the screen types into: masks, letter case, length limits, the change and key press
// events and pasting, driven with real key events on a real X server.
#include "rotgeral/widgets/edit.h"
#include "rotgeral/widgets/maskedit.h"
#include "rotgeralbase/base/exceptions.h"
#include "windowwait.h"

#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QTest>
#include <QVBoxLayout>

#include <functional>
#include <memory>

// Drives the edit fields through Qt's test events on a shown form and compares what they display
// and return. Qt Test runs a test once for each row its _data function adds. The test builds its
// field with makeField, sends keys or sets text, and then reads the field back. EditText is what
// the screen shows, with blanks and literals, while Text is the value the program reads. The form
// is shared through a member that owns the fields, and cleanup destroys it before the next row
// starts.
class TestMaskEdit : public QObject
{
    Q_OBJECT

private:
    // Owns the fields too, because they are its children. The raw pointers the tests hold die when
    // this is reset or replaced.
    std::unique_ptr<QWidget> form;

    // A shown, active form holding one field, set up before it is shown as the form resource
    // does, and then given the focus.
    template<class Edit>
    Edit *makeField(const std::function<void(Edit *)> &setup = {})
    {
        // Replacing the form deletes the previous one with its fields, so a test that needs two
        // fields cannot call makeField twice.
        form = std::make_unique<QWidget>();
        markAsForm(form.get());
        auto *layout = new QVBoxLayout(form.get());
        auto *field = new Edit(form.get());
        // An empty std::function tests false and is skipped; calling it would throw
        // std::bad_function_call.
        if (setup)
            setup(field);
        layout->addWidget(field);
        form->show();
        form->activateWindow();
        // A widget has keyboard focus only while its window is active, so activation comes before
        // SetFocus. On a timeout the caller gets null and checks it there: QVERIFY fails with a
        // bare return, which a function returning a pointer cannot use.
        if (!QTest::qWaitForWindowActive(form.get(), kWindowWaitMs))
            return nullptr;
        field->SetFocus();
        return field;
    }

    // A field with the settings of a row: a mask, or the letter case and limit of a field
    // without one.
    TMaskEdit *makeField(const QString &mask, int maxLength, bool upper)
    {
        // The explicit template argument selects the other overload. Capturing by reference works
        // because the setup is called before makeField returns, while the arguments still exist.
        return makeField<TMaskEdit>([&](TMaskEdit *field) {
            field->setEditMask(mask);
            field->setMaxLength(maxLength);
            if (upper)
                field->setCharCase(ecUpperCase);
        });
    }

private Q_SLOTS:
    // Qt Test calls this after every row, including failed and skipped ones, so no field or
    // handler carries over to the next.
    void cleanup() { form.reset(); }

    void typingThroughMask_data()
    {
        QTest::addColumn<QString>("mask");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("editText");
        QTest::addColumn<QString>("text");

        // The rows show how the three parts of a mask act: the positions with their letter case,
        // then 0 to drop literals from Text or 1 to keep them, then the character that displays an
        // unfilled position. Here that character is a space.
        const QString branch = QStringLiteral(">aaaa;0; ");
        QTest::newRow("letters upper-cased") << branch << "ab1c"
                                             << "AB1C"
                                             << "AB1C";
        // A refused key does not move the cursor. The a and b fill positions one and two although
        // a dash came between them, and the last two positions stay blank.
        QTest::newRow("non-alphanumerics refused") << branch << "a-b.!"
                                                   << "AB  "
                                                   << "AB";
        QTest::newRow("a blank refused like the others") << branch << "a b"
                                                         << "AB  "
                                                         << "AB";
        QTest::newRow("fifth character refused") << branch << "abcde"
                                                 << "ABCD"
                                                 << "ABCD";
        QTest::newRow("partial: Text drops the blanks") << branch << "12"
                                                        << "12  "
                                                        << "12";
        // The letters are refused, so 1, 2 and 3 fill three of four positions. The last shows as
        // an underscore, which Text leaves out.
        QTest::newRow("digits only") << "0000;0;_"
                                     << "1a2b3"
                                     << "123_"
                                     << "123";
        // The slashes are not typed: 12 fills the first pair and 03 lands after the slash. Text
        // keeps the literals and returns each unfilled position as a space, so it ends in four
        // spaces where the screen shows four underscores.
        QTest::newRow("literals kept") << "99/99/9999;1;_"
                                       << "1203"
                                       << "12/03/____"
                                       << "12/03/    ";
        // The backslash is doubled for C++, so the mask holds a single one before the dash. The
        // dash is displayed but left out of Text.
        QTest::newRow("literals dropped") << "00\\-00;0;_"
                                          << "1234"
                                          << "12-34"
                                          << "1234";
        QTest::newRow("lower case") << "<ll;1;_"
                                    << "AB"
                                    << "ab"
                                    << "ab";
        QTest::newRow("letters refuse digits") << "LLL;0;_"
                                               << "a1b"
                                               << "ab_"
                                               << "ab";
    }

    void typingThroughMask()
    {
        QFETCH(QString, mask);
        QFETCH(QString, typed);
        QFETCH(QString, editText);
        QFETCH(QString, text);
        // A limit of 0 sets no limit of its own, so the mask alone decides how much fits.
        TMaskEdit *field = makeField(mask, 0, false);
        QVERIFY(field);
        // Focus arrives asynchronously from the window system, so this runs the event loop until
        // it is there.
        QTRY_VERIFY(field->hasFocus());
        QTest::keyClicks(field, typed);
        QCOMPARE(field->EditText(), editText);
        QCOMPARE(field->Text(), text);
    }

    void nothingTypedReadsEmpty_data()
    {
        QTest::addColumn<QString>("mask");
        QTest::newRow("blank is a space") << ">aaaa;0; ";
        QTest::newRow("literals kept") << "99/99/9999;1;_";
    }

    void nothingTypedReadsEmpty()
    {
        QFETCH(QString, mask);
        TMaskEdit *field = makeField(mask, 0, false);
        QVERIFY(field);
        // The untouched date mask is a special case. By the rule for partly filled text it would
        // read as spaces and slashes, yet it must read as empty.
        QCOMPARE(field->Text(), QString());
        QTest::keyClicks(field, QStringLiteral("1"));
        QVERIFY(!field->Text().isEmpty());
        // Deleting the single digit must bring back the empty reading, not leave a text of blanks
        // and literals.
        QTest::keyClick(field, Qt::Key_Backspace);
        QCOMPARE(field->Text(), QString());
    }

    // The company and calculation-number fields: no mask, letters in upper case, a limit.
    void upperCaseWithLimit_data()
    {
        QTest::addColumn<int>("maxLength");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("text");
        QTest::newRow("company: sixth refused") << 5 << "abc1de"
                                                << "ABC1D";
        // These are exactly five characters, so the limit does not interfere and the row shows
        // that punctuation passes without a mask.
        QTest::newRow("company: others pass") << 5 << "a-b.1"
                                              << "A-B.1";
        QTest::newRow("calculation: eleventh refused") << 10 << "12345abcdez"
                                                       << "12345ABCDE";
    }

    void upperCaseWithLimit()
    {
        QFETCH(int, maxLength);
        QFETCH(QString, typed);
        QFETCH(QString, text);
        TMaskEdit *field = makeField(QString(), maxLength, true);
        QVERIFY(field);
        QTest::keyClicks(field, typed);
        QCOMPARE(field->Text(), text);
        // Without a mask there are no blanks or literals to add, so both readings must agree.
        QCOMPARE(field->EditText(), text);
    }

    void programText_data()
    {
        QTest::addColumn<QString>("mask");
        QTest::addColumn<bool>("upper");
        QTest::addColumn<QString>("set");
        QTest::addColumn<QString>("editText");
        QTest::addColumn<QString>("text");
        const QString branch = QStringLiteral(">aaaa;0; ");
        QTest::newRow("fitted and upper-cased") << branch << false << "ab"
                                                << "AB  "
                                                << "AB";
        QTest::newRow("longer text cut at the mask") << branch << false << "00012"
                                                     << "0001"
                                                     << "0001";
        // Typing refuses a space under this mask, but text set by the program keeps one between
        // filled positions. Text drops just the trailing blank.
        QTest::newRow("inner blank kept") << branch << false << "1 2"
                                          << "1 2 "
                                          << "1 2";
        QTest::newRow("literals matched") << "99/99/9999;1;_" << false << "15/03/2024"
                                          << "15/03/2024"
                                          << "15/03/2024";
        // The set value has the form Text returns for a partly filled date. Its spaces become
        // unfilled positions, shown as underscores, and read back as the same spaces, so writing
        // Text back changes nothing.
        QTest::newRow("Text written back") << "99/99/9999;1;_" << false << "12/  /    "
                                           << "12/__/____"
                                           << "12/  /    ";
        QTest::newRow("no mask, upper case") << "" << true << "abc"
                                             << "ABC"
                                             << "ABC";
    }

    void programText()
    {
        QFETCH(QString, mask);
        QFETCH(bool, upper);
        QFETCH(QString, set);
        QFETCH(QString, editText);
        QFETCH(QString, text);
        TMaskEdit *field = makeField(mask, 0, upper);
        QVERIFY(field);
        field->setText(set);
        QCOMPARE(field->EditText(), editText);
        QCOMPARE(field->Text(), text);
    }

    // OnChange runs once for every change of the text, typed or set by the program, and never
    // when the text stays the same; the handler already sees the new text.
    void onChangeOncePerChange_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("TEdit") << "edit";
        QTest::newRow("TMaskEdit, upper case, 5") << "upper";
        QTest::newRow("TMaskEdit, branch mask") << "mask";
    }

    void onChangeOncePerChange()
    {
        QFETCH(QString, kind);
        // The base class pointer lets one test body cover both field types.
        TCustomEdit *field = nullptr;
        if (kind == QLatin1String("edit")) {
            field = makeField<TEdit>();
            QVERIFY(field);
            field->setMaxLength(5);
        } else {
            field
                = makeField(kind == QLatin1String("mask") ? QStringLiteral(">aaaa;0; ") : QString(),
                            kind == QLatin1String("mask") ? 4 : 5, kind == QLatin1String("upper"));
            QVERIFY(field);
        }
        QStringList seen;
        // Assigned after the field is set up, so the settings made above add nothing to the list.
        field->OnChange = [&](QObject *sender) {
            // A failed comparison returns from the handler alone. The failure is still recorded,
            // but the test body goes on.
            QCOMPARE(sender, field);
            seen << field->Text();
        };
        const bool upper = kind != QLatin1String("edit");

        QTest::keyClicks(field, QStringLiteral("ab"));
        const QStringList typed = upper ? QStringList{"A", "AB"} : QStringList{"a", "ab"};
        QCOMPARE(seen, typed);

        QTest::keyClick(field, Qt::Key_Minus); // refused by the mask, accepted elsewhere
        // With the mask the count stays at the two letters; the other two kinds accept the dash as
        // a third change.
        const int afterMinus = kind == QLatin1String("mask") ? 2 : 3;
        QCOMPARE(seen.size(), afterMinus);
        // Replacing the whole text must count as one change, not as a deletion followed by an
        // insertion. The value is already in upper case, so all three kinds store it unaltered.
        field->setText(QStringLiteral("XY"));
        QCOMPARE(seen.size(), afterMinus + 1);
        QCOMPARE(seen.last(), QStringLiteral("XY"));
        field->setText(QStringLiteral("XY"));
        QCOMPARE(seen.size(), afterMinus + 1);
        field->Clear();
        QCOMPARE(seen.size(), afterMinus + 2);
        QCOMPARE(seen.last(), QString());
        // The field is already empty, so neither this call nor the Backspace may add to the count.
        field->Clear();
        QTest::keyClick(field, Qt::Key_Backspace); // nothing to delete
        QCOMPARE(seen.size(), afterMinus + 2);
    }

    // The key press handler sees each typed character before it is inserted; it may replace it
    // or discard it, and a mask still filters the replacement.
    void onKeyPressReplacesAndDiscards_data()
    {
        QTest::addColumn<QString>("mask");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("handled");
        // The handler turns x into Y and discards the dash, giving aYb. The last column holds the
        // keys as they reached the handler, before it changed them, so all four appear.
        QTest::newRow("no mask") << ""
                                 << "ax-b"
                                 << "aYb"
                                 << "ax-b";
        QTest::newRow("mask filters the replacement") << "aaaa;0; "
                                                      << "x-1"
                                                      << "Y1"
                                                      << "x-1";
        // The handler receives Backspace as a character too. Left unaltered, it still deletes the
        // b.
        QTest::newRow("backspace passes through") << ""
                                                  << "ab\b"
                                                  << "a"
                                                  << "ab\b";
    }

    void onKeyPressReplacesAndDiscards()
    {
        QFETCH(QString, mask);
        QFETCH(QString, typed);
        QFETCH(QString, text);
        QFETCH(QString, handled);
        TMaskEdit *field = makeField(mask, 0, false);
        QVERIFY(field);
        QString keys;
        // The key comes by reference: assigning another character replaces it, and a null QChar
        // discards it.
        field->OnKeyPress = [&](QObject *, QChar &key) {
            keys += key;
            if (key == QLatin1Char('x'))
                key = QLatin1Char('Y');
            else if (key == QLatin1Char('-'))
                key = QChar();
        };
        // Backspace is sent by its key code. The other characters go through toLatin1, so the rows
        // must stay within Latin-1.
        for (const QChar c : typed) {
            if (c == QLatin1Char('\b'))
                QTest::keyClick(field, Qt::Key_Backspace);
            else
                QTest::keyClick(field, c.toLatin1());
        }
        QCOMPARE(field->Text(), text);
        QCOMPARE(keys, handled);
    }

    // The company field's handler upper-cases each key; a field without its own letter case
    // then holds what the handler made of the keys.
    void keyPressUpCase()
    {
        // The field gets no letter case of its own, so capitals in the result can come only from
        // the handler.
        TMaskEdit *field = makeField(QString(), 5, false);
        QVERIFY(field);
        field->OnKeyPress = [](QObject *, QChar &key) {
            if (key >= QLatin1Char('a') && key <= QLatin1Char('z'))
                key = key.toUpper();
        };
        QTest::keyClicks(field, QStringLiteral("cia-1"));
        QCOMPARE(field->Text(), QStringLiteral("CIA-1"));
    }

    // Entering a field from the keyboard selects its text, so typing replaces it, mask or not.
    void typingAfterTabReplacesText_data()
    {
        QTest::addColumn<QString>("mask");
        QTest::addColumn<bool>("upper");
        QTest::newRow("branch mask") << ">aaaa;0; " << false;
        QTest::newRow("company field") << "" << true;
    }

    void typingAfterTabReplacesText()
    {
        QFETCH(QString, mask);
        QFETCH(bool, upper);
        TMaskEdit *first = makeField(QString(), 0, false);
        QVERIFY(first);
        // Built by hand because makeField would destroy the first field. Being created later in
        // the same form, it follows that field in the tab order.
        auto *field = new TMaskEdit(form.get());
        field->setEditMask(mask);
        field->setMaxLength(5);
        if (upper)
            field->setCharCase(ecUpperCase);
        field->setText(QStringLiteral("0001"));
        form->layout()->addWidget(field);
        field->show();
        // The first field must hold the focus before Tab is sent, or the move would not start from
        // it.
        QTRY_VERIFY(first->hasFocus());
        QTest::keyClick(first, Qt::Key_Tab);
        QTRY_VERIFY(field->hasFocus());
        // The old 0001 must be gone. If the letters were added to it, Text would still contain
        // those digits.
        QTest::keyClicks(field, QStringLiteral("ab"));
        QCOMPARE(field->Text(), QStringLiteral("AB"));
    }

    // Text that arrives by paste, drop or the middle-click paste is typed character by
    // character: the mask, the key handler and the limit refuse what typing refuses, and the
    // change event fires as typing fires it, once per character accepted.
    void insertedTextIsTyped_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("mask");
        QTest::addColumn<int>("maxLength");
        QTest::addColumn<QString>("clip");
        QTest::addColumn<QString>("text");
        const QString branch = QStringLiteral(">aaaa;0; ");
        // Crosses four ways of inserting with three kinds of field, giving twelve rows. The way is
        // part of the row name to keep names distinct.
        for (const char *how : {"Ctrl+V", "Shift+Insert", "drop", "middle click"}) {
            const QString h = QString::fromLatin1(how);
            // The dash and the space are refused, so a, b, c and 1 fill the four positions and d
            // no longer fits.
            QTest::newRow(qPrintable(h + QStringLiteral(", branch mask")))
                << h << branch << 4 << "ab-c 1d"
                << "ABC1";
            // The line break is dropped without using up the limit, so five letters are taken from
            // both sides of it.
            QTest::newRow(qPrintable(h + QStringLiteral(", company field")))
                << h << "" << 5 << "ab\ncdefgh"
                << "ABCDE";
            QTest::newRow(qPrintable(h + QStringLiteral(", calculation field")))
                << h << "" << 10 << "apur-2024-000001"
                << "APUR-2024-";
        }
    }

    void insertedTextIsTyped()
    {
        QFETCH(QString, how);
        QFETCH(QString, mask);
        QFETCH(int, maxLength);
        QFETCH(QString, clip);
        QFETCH(QString, text);
        // Fields without a mask get their capitals from the letter case setting; the masked one
        // gets them from its mask.
        TMaskEdit *field = makeField(mask, maxLength, mask.isEmpty());
        QVERIFY(field);
        QStringList seen;
        // Counts the keys offered, including refused ones, so it may exceed the length of the
        // text. That is why the final check is a lower bound.
        int keys = 0;
        field->OnChange = [&](QObject *) {
            seen << field->Text();
        };
        field->OnKeyPress = [&](QObject *, QChar &) {
            ++keys;
        };
        const QPoint start(4, field->height() / 2);
        if (how == u"drop") {
            // The drag events keep a pointer to this object, so it must outlive both.
            QMimeData mime;
            mime.setText(clip);
            QDragEnterEvent enter(start, Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton,
                                  Qt::NoModifier);
            QApplication::sendEvent(field, &enter);
            QVERIFY(enter.isAccepted());
            QDropEvent drop(QPointF(start), Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton,
                            Qt::NoModifier);
            QApplication::sendEvent(field, &drop);
            QVERIFY(drop.isAccepted());
            // The source offers copy and move. Reporting a move would tell it to remove its own
            // text, so the field must settle on copy.
            QCOMPARE(drop.dropAction(), Qt::CopyAction);
        } else if (how == u"middle click") {
            // Middle-click paste reads the selection clipboard, which X11 has and some platforms
            // lack. The skip ends just this row.
            if (!QGuiApplication::clipboard()->supportsSelection())
                QSKIP("this platform has no selection clipboard");
            QGuiApplication::clipboard()->setText(clip, QClipboard::Selection);
            QTRY_COMPARE(QGuiApplication::clipboard()->text(QClipboard::Selection), clip);
            QTest::mouseClick(field, Qt::MiddleButton, {}, start);
        } else {
            QGuiApplication::clipboard()->setText(clip);
            // The clipboard may take a moment to offer the new content, so the paste waits until
            // it can be read back.
            QTRY_COMPARE(QGuiApplication::clipboard()->text(), clip);
            if (how == u"Ctrl+V")
                QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
            else
                QTest::keyClick(field, Qt::Key_Insert, Qt::ShiftModifier);
        }
        QCOMPARE(field->Text(), text);
        // One change for each accepted character: the branch mask row gives A, AB, ABC and ABC1,
        // four entries for a text of four.
        QCOMPARE(seen.size(), text.size());
        QCOMPARE(seen.last(), text);
        // Every character that was not a line break reached the key handler, as if typed.
        QVERIFY2(keys >= text.size(), qPrintable(QString::number(keys)));
    }

    // A handler that fails is reported by the event boundary and its key is not inserted.
    void failingKeyPressDiscardsKey()
    {
        // With no mask and no limit, nothing but the handler can keep the exclamation mark out.
        TMaskEdit *field = makeField(QString(), 0, false);
        QVERIFY(field);
        field->OnKeyPress = [](QObject *, QChar &key) {
            if (key == QLatin1Char('!'))
                throw EAbort();
        };
        // The b after the failing key shows that the field goes on taking input and calling the
        // handler.
        QTest::keyClicks(field, QStringLiteral("a!b"));
        QCOMPARE(field->Text(), QStringLiteral("ab"));
    }
};

// Supplies main with the application object and runs the private slots as tests. The moc output is
// included below because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_MAIN(TestMaskEdit)
#include "tst_maskedit.moc"
