#include "btnpesquisa.h"

#include "rotgeral/core/routines.h"
#include "rotgeral/data/lookupdialog.h"
#include "rotgeral/widgets/graphics.h"
#include "rotgeralbase/base/exceptions.h"

#include <QIcon>
#include <QPixmap>

TBtnPesquisa::TBtnPesquisa(QWidget *parent) : QToolButton(parent)
{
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
    EventBoundary::run([this] { execute(); });
}

void TBtnPesquisa::execute()
{
    // Whatever OnBeforePesq does to the data set (the screens reopen it with every row), a click
    // that ends without a choice leaves it as it was: its rows and its current record are what
    // the screen reads as the selected one.
    TDataSet *before = m_dataSource ? m_dataSource->DataSet() : nullptr;
    const TDataSet::State saved = before ? before->SaveState() : TDataSet::State();
    bool picked = false;
    auto putBack = [&] {
        if (picked || !before)
            return;
        TDataSet *now = m_dataSource ? m_dataSource->DataSet() : nullptr;
        if (now == before)
            before->RestoreState(saved);
    };
    try {
        pickRow(picked);
    } catch (...) {
        putBack();
        throw;
    }
    putBack();
}

void TBtnPesquisa::pickRow(bool &picked)
{
    bool allow = true;
    if (OnBeforePesq)
        OnBeforePesq(this, allow);
    if (!allow)
        return;
    TDataSet *dataSet = m_dataSource ? m_dataSource->DataSet() : nullptr;
    if (!dataSet)
        throw EDatabaseError(QStringLiteral("O botão de pesquisa não tem conjunto de dados."));
    if (!dataSet->Active())
        dataSet->Open();
    if (dataSet->IsEmpty())
        MensErro(m_emptyError.isEmpty() ? QStringLiteral("Não há registros.") : m_emptyError, true);

    int row = -1;
    {
        TLookupDialog dialog(dataSet, m_title, window());
        dialog.placeBelow(m_associate ? m_associate.data() : this);
        row = dialog.pick();
    }
    restoreActivation(window());
    if (row < 0)
        return; // closed without a choice
    dataSet->MoveTo(row);
    // From here on the pick stands, whatever OnAfterPesq does.
    picked = true;
    if (OnAfterPesq)
        OnAfterPesq(this);
}

QPixmap TBtnPesquisa::folderImage(bool enabled)
{
    // One strip holds both faces: the open folder, then its greyed twin.
    return openFolderStrip().copy(enabled ? 0 : 16, 0, 16, 16);
}
