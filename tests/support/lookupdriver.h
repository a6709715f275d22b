#pragma once

// Drives a lookup button's modal list the way a user does: click the button, read the list when
// it appears, then press keys on it.
#include "rotgeral/data/btnpesquisa.h"
#include "rotgeral/data/lookupdialog.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QHeaderView>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <functional>

struct LookupSeen
{
    bool shown = false;
    QStringList titles;
    QList<QStringList> rows;
};

inline LookupSeen readLookup(TLookupDialog *dialog)
{
    LookupSeen seen;
    seen.shown = true;
    QAbstractItemModel *model = dialog->list()->model();
    for (int c = 0; c < model->columnCount(); ++c)
        seen.titles << model->headerData(c, Qt::Horizontal).toString();
    for (int r = 0; r < model->rowCount(); ++r) {
        QStringList row;
        for (int c = 0; c < model->columnCount(); ++c)
            row << model->index(r, c).data().toString();
        seen.rows << row;
    }
    return seen;
}

// Clicks `button`; when its list appears, reads it and presses `keys` on it one after another.
// Returns what the list showed (shown false when no list appeared, e.g. an empty-list message).
inline LookupSeen runLookup(QAbstractButton *button, const QList<int> &keys)
{
    LookupSeen seen;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *dialog = qobject_cast<TLookupDialog *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible() || seen.shown)
            return;
        seen = readLookup(dialog);
        QWidget *target = dialog->list();
        for (int key : keys)
            QTest::keyClick(target, Qt::Key(key));
    });
    poll.start();
    QTest::mouseClick(button, Qt::LeftButton);
    poll.stop();
    return seen;
}
