// What the invoice list was loaded for, and the watch that disarms Confirmar as soon as the
// screen shows anything else (docs/safety.md).
#include "cli_zeb08800.h"

#include "rotgeral/core/eventmodel.h"

#include <QApplication>
#include <QTimer>

TfrmCancApurac::ListedState TfrmCancApurac::ShownState() const
{
    ListedState s;
    s.CdFilial = medCdFilial->Text();
    s.SgCia = medSgCia->Text();
    s.NmCia = medNmCia->Text();
    // The selected company as the command and the list entry read it.
    s.CdCliente = qryCia->FieldByName(u"CDCLIENTE")->AsString();
    s.CdCia = qryCia->FieldByName(u"CDCIA")->AsString();
    s.IdNacCia = qryCia->FieldByName(u"IDNACCIA")->AsString();
    s.NrApuracao = medNrApuracao->Text();
    s.DataIni = depDataIni->EditText();
    s.DataFim = depDataFim->EditText();
    s.Notas = cdsNotasApuradas->Active() ? cdsNotasApuradas->table() : nullptr;
    return s;
}

bool TfrmCancApurac::KeepListed(ListedState before)
{
    before.Notas = cdsNotasApuradas->Active() ? cdsNotasApuradas->table() : nullptr;
    m_listed = before;
    return ShowsListed();
}

bool TfrmCancApurac::ShowsListed() const
{
    return m_listed.Notas && ShownState() == m_listed;
}

void TfrmCancApurac::WatchListed()
{
    for (TCustomEdit *edit :
         {static_cast<TCustomEdit *>(medCdFilial), static_cast<TCustomEdit *>(medSgCia),
          static_cast<TCustomEdit *>(medNmCia), static_cast<TCustomEdit *>(medNrApuracao),
          depDataIni->editor(), depDataFim->editor()})
        connect(edit, &QLineEdit::textChanged, this, &TfrmCancApurac::CheckListedSoon);
    for (TDataSet *dataSet :
         {static_cast<TDataSet *>(qryCia->Query()), static_cast<TDataSet *>(cdsNotasApuradas)}) {
        connect(dataSet, &TDataSet::contentChanged, this, &TfrmCancApurac::CheckListedSoon);
        connect(dataSet, &TDataSet::cursorMoved, this, &TfrmCancApurac::CheckListedSoon);
    }
}

// Outside any action (a drop, a change made by the program between events) the button follows
// at once; inside one, once the action is over.
bool TfrmCancApurac::BetweenActions()
{
    return !EventBoundary::actionUnderWay() && !QApplication::activeModalWidget()
        && !InputBlocker::active() && !FocusController::instance()->sequenceRunning();
}

void TfrmCancApurac::CheckListedSoon()
{
    if (BetweenActions()) {
        DisarmIfChanged();
        return;
    }
    if (m_checkQueued)
        return;
    m_checkQueued = true;
    QTimer::singleShot(0, this, &TfrmCancApurac::CheckListed);
}

void TfrmCancApurac::CheckListed()
{
    // Looked at between the user's actions, never in the middle of one: a lookup's list, a
    // message or a server call may still be open over a state on its way back.
    if (!BetweenActions()) {
        QTimer::singleShot(20, this, &TfrmCancApurac::CheckListed);
        return;
    }
    m_checkQueued = false;
    DisarmIfChanged();
}

void TfrmCancApurac::DisarmIfChanged()
{
    if (sbtConfirma->isEnabled() && !ShowsListed())
        sbtConfirma->setEnabled(false);
}
