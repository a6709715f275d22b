/*
 * Builds a message box from button flags, runs it in its own modal scope and maps the button
 * pressed to a modal result.
 */
#include "dialogs.h"

#include "eventmodel.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

TModalResult MessageDlg(const QString &text, TMsgDlgType type, TMsgDlgButtons buttons, int)
{
    ModalScope modal;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    switch (type) {
    case mtWarning:
        icon = QMessageBox::Warning;
        break;
    case mtError:
        icon = QMessageBox::Critical;
        break;
    case mtInformation:
        icon = QMessageBox::Information;
        break;
    case mtConfirmation:
        icon = QMessageBox::Question;
        break;
    case mtCustom:
        break;
    }
    QWidget *owner = dialogOwner();
    QMessageBox box(icon, QCoreApplication::applicationName(), text, QMessageBox::NoButton, owner);
    box.setObjectName(QStringLiteral("messageDialog"));
    QAbstractButton *first = nullptr;
    QAbstractButton *escape = nullptr;
    auto add = [&](int flag, QMessageBox::StandardButton standard) {
        if (!(buttons & flag))
            return;
        QPushButton *b = box.addButton(standard);
        // The order of the add calls below decides the default button, since the first one added
        // is kept.
        if (!first)
            first = b;
        // No wins over Cancel for Esc: with Yes, No and Cancel, No is added first and Cancel then
        // finds `escape` already set. With OK and Cancel, Esc means Cancel.
        if (standard == QMessageBox::No || (standard == QMessageBox::Cancel && !escape))
            escape = b;
    };
    add(mbYes, QMessageBox::Yes);
    add(mbNo, QMessageBox::No);
    add(mbOK, QMessageBox::Ok);
    add(mbCancel, QMessageBox::Cancel);
    if (auto *p = qobject_cast<QPushButton *>(first))
        box.setDefaultButton(p);
    box.setEscapeButton(escape ? escape : first);
    box.exec();
    box.hide();
    restoreActivation(owner);
    switch (box.standardButton(box.clickedButton())) {
    case QMessageBox::Yes:
        return mrYes;
    case QMessageBox::No:
        return mrNo;
    case QMessageBox::Ok:
        return mrOk;
    case QMessageBox::Cancel:
        return mrCancel;
    default:
        // Without a recognised button the result is that of the escape button, or mrNone when
        // neither No nor Cancel was offered.
        return escape ? (box.standardButton(escape) == QMessageBox::No ? mrNo : mrCancel) : mrNone;
    }
}
