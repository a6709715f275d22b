/*
 * A button that lets the user pick a row of its data set in a lookup dialog. A click runs
 * execute(), which asks OnBeforePesq, opens the data set if needed, shows the dialog, moves to the
 * chosen row and then calls OnAfterPesq. The icon is painted in code, in a normal and a greyed
 * form.
 */
#include "btnpesquisa.h"

#include "base/exceptions.h"
#include "core/routines.h"
#include "data/lookupdialog.h"

#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QPolygon>

TBtnPesquisa::TBtnPesquisa(QWidget *parent) : QToolButton(parent)
{
    // A click leaves the keyboard focus in the field the user was editing.
    setFocusPolicy(Qt::NoFocus);
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    QIcon icon;
    icon.addPixmap(folderImage(true), QIcon::Normal);
    icon.addPixmap(folderImage(false), QIcon::Disabled);
    setIcon(icon);
    setIconSize(QSize(16, 16));
    connect(this, &QAbstractButton::clicked, this, &TBtnPesquisa::Click);
}

void TBtnPesquisa::setHint(const QString &hint)
{
    setToolTip(hint);
    // An image-only button is named by its hint until the screen names it.
    if (accessibleName().isEmpty())
        setAccessibleName(hint);
}

void TBtnPesquisa::Click()
{
    // execute() and its hooks can throw, and Qt does not support exceptions that leave a slot.
    EventBoundary::run([this] { execute(); });
}

void TBtnPesquisa::execute()
{
    // Starts true, so the search goes ahead without a hook or when the hook leaves it untouched.
    bool allow = true;
    if (OnBeforePesq)
        OnBeforePesq(this, allow);
    if (!allow)
        return;
    TDataSet *dataSet = m_dataSource ? m_dataSource->DataSet() : nullptr;
    if (!dataSet)
        throw EDatabaseError(QStringLiteral("O botão de pesquisa não tem conjunto de dados."));
    // Opened only after the hook has agreed, so a refused search does not open the data set.
    if (!dataSet->Active())
        dataSet->Open();
    if (dataSet->IsEmpty())
        MensErro(m_emptyError.isEmpty() ? QStringLiteral("Não há registros.") : m_emptyError, true);

    TLookupDialog dialog(dataSet, m_title, window());
    dialog.placeBelow(m_associate ? m_associate.data() : this);
    const int row = dialog.pick();
    if (row < 0)
        return; // closed without a choice
    dataSet->MoveTo(row);
    // Called after the move, so the handler finds the data set on the chosen row.
    if (OnAfterPesq)
        OnAfterPesq(this);
}

QPixmap TBtnPesquisa::folderImage(bool enabled)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    // At 16 by 16 pixels, smoothing would blur the one-pixel outline.
    p.setRenderHint(QPainter::Antialiasing, false);

    const QColor outline = enabled ? QColor(0x80, 0x60, 0x00) : QColor(0x80, 0x80, 0x80);
    const QColor back = enabled ? QColor(0xD8, 0xA8, 0x20) : QColor(0xB8, 0xB8, 0xB8);
    const QColor front = enabled ? QColor(0xFF, 0xE0, 0x70) : QColor(0xE0, 0xE0, 0xE0);

    // Back of the folder with its tab.
    const QPolygon backShape({QPoint(1, 3), QPoint(5, 3), QPoint(6, 4), QPoint(12, 4),
                              QPoint(12, 13), QPoint(1, 13)});
    p.setPen(outline);
    p.setBrush(back);
    p.drawPolygon(backShape);
    // The open front flap, tilted forward.
    const QPolygon frontShape({QPoint(4, 7), QPoint(15, 7), QPoint(12, 13), QPoint(1, 13)});
    // Only the brush changes: the flap keeps the outline pen and covers part of the back, so it
    // must be drawn second.
    p.setBrush(front);
    p.drawPolygon(frontShape);
    if (!enabled) {
        // The greyed twin keeps a light edge, as disabled images of the platform have.
        p.setPen(QColor(0xFF, 0xFF, 0xFF));
        p.drawLine(QPoint(2, 14), QPoint(13, 14));
    }
    return pixmap;
}
