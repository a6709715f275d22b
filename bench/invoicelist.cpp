/*
 * Fetches one calculation's invoices from the application server into a client data set, paints
 * them in a real grid window and times that trip. The constructor chains data set, data source and
 * grid, waits until the window is exposed and connects last. load() then fills the data set, which
 * gives the other methods their rows. The blocked-invoice rule is applied to the current row, in a
 * scan of the data set and in a recount over the raw table.
 */
#include "invoicelist.h"

#include "selection.h"

#include "data/remote.h"
#include "rotgeral/core/routines.h"
#include "rotgeral/data/dbgrid.h"
#include "rotgeral/net/netconnection.h"
#include "rotgeralbase/base/exceptions.h"
#include "rotgeralbase/data/dataset.h"

#include <QElapsedTimer>
#include <QTest>

namespace bench {

InvoiceList::InvoiceList(int port) : m_window(std::make_unique<QWidget>())
{
    m_window->resize(460, 180);
    cdsNotasApuradas = new TClientDataSet(m_window.get(), QStringLiteral("cdsNotasApuradas"));
    SetupCdsNotasApuradas(cdsNotasApuradas);
    dtsNotas = new TDataSource(m_window.get(), QStringLiteral("dtsNotas"));
    dtsNotas->setDataSet(cdsNotasApuradas);

    dbgNotas = new TDBGrid(m_window.get());
    dbgNotas->setObjectName(QStringLiteral("dbgNotas"));
    dbgNotas->setGeometry(6, 12, 443, 156);
    dbgNotas->setDataSource(dtsNotas);
    dbgNotas->setOptions(dgTitles | dgColumnResize | dgColLines | dgRowLines | dgTabs | dgRowSelect
                         | dgAlwaysShowSelection);
    dbgNotas->Columns()->Clear();
    dbgNotas->Columns()->Add(QStringLiteral("NRLANCTONF"), 97);
    dbgNotas->Columns()->Add(QStringLiteral("DTENTRSAID"), 84);
    dbgNotas->Columns()->Add(QStringLiteral("VRNOTAFISC"), 134);
    dbgNotas->Columns()->Add(QStringLiteral("NRAPURACFAT"), 100);
    dbgNotas->OnKeyDown = [](QObject *, quint16 &key, TShiftState shift) {
        if (shift & ssCtrl)
            key = 0;
    };
    // NotaBloqueada() reads the data set's current row, so the colour is right only while the row
    // being drawn is the current one. An empty set has no row to read, hence the early return. The
    // colour has to be set before TextRect, which draws with it; 255 is pure red because a TColor
    // keeps red in its low byte.
    dbgNotas->OnDrawColumnCell = [this](QObject *sender, const QRect &rect, int, TColumn *column,
                                        TGridDrawState) {
        if (cdsNotasApuradas->IsEmpty())
            return;
        TCanvas *canvas = static_cast<TDBGrid *>(sender)->Canvas();
        if (NotaBloqueada())
            canvas->Font.Color = 255;
        canvas->FillRect(rect);
        canvas->TextRect(rect, rect.left() + 2, rect.top() + 2, column->Field()->DisplayText());
    };

    netCancelApurac = new TNetConnection(m_window.get(), QStringLiteral("netCancelApurac"));
    netCancelApurac->setServerName(QStringLiteral("Zeb08800.rdmCancelApurac"));
    netCancelApurac->setThrowException(true);
    netCancelApurac->setHost(QStringLiteral("127.0.0.1"));
    netCancelApurac->setPort(port);
    netCancelApurac->setTimeout(15 * 60 * 1000);

    m_window->show();
    // Until the window is exposed a repaint may draw nothing, and load() would then time a page
    // that was not painted.
    if (!QTest::qWaitForWindowExposed(m_window.get()))
        throw Exception(QStringLiteral("a janela da lista não apareceu"));
    dbgNotas->setFocus();
    netCancelApurac->setConnected(true);
}

InvoiceList::~InvoiceList() = default;

double InvoiceList::load()
{
    // Passed by address in the call below, so these two must be named variables that live until it
    // returns.
    QString NrApuracao = QLatin1String(kCalculation);
    QString IdTodos = QStringLiteral("N");
    QElapsedTimer clock;
    clock.start();
    const OleVariant result
        = netCancelApurac->Call(QStringLiteral("GetNotasApur"),
                                {QString(QLatin1String(kBranch)), QString(QLatin1String(kClient)),
                                 DateTimeValue::fromDate(periodStart()),
                                 DateTimeValue::fromDate(periodEnd()), &NrApuracao, &IdTodos});
    cdsNotasApuradas->SetData(CheckResultServ(result, true, 0));
    // repaint() paints at once, where update() would only queue the work and leave it out of the
    // time. 2,500,000 ns come back as 2.5 ms.
    dbgNotas->viewport()->repaint();
    return double(clock.nsecsElapsed()) / 1e6;
}

bool InvoiceList::NotaBloqueada()
{
    return NotaBloqueadaStatus(cdsNotasApuradas->FieldByName(u"IDSTATUS")->FirstChar(),
                               cdsNotasApuradas->FieldByName(u"IDSTATUSNFE")->FirstChar());
}

bool InvoiceList::scanBlocked(const std::function<void()> &beforeResume)
{
    cdsNotasApuradas->DisableControls();
    const bool bloqueada = AlgumaNotaBloqueada(cdsNotasApuradas);
    // The updates are still suspended here, so a caller that reads its clock in this callback
    // leaves out the work EnableControls() sets off.
    if (beforeResume)
        beforeResume();
    cdsNotasApuradas->EnableControls();
    return bloqueada;
}

// Reads the table's columns directly and leaves the current row where it is. Without a table the
// default ListCheck is returned.
ListCheck InvoiceList::check() const
{
    ListCheck check;
    const DataTable *table = cdsNotasApuradas->table();
    if (!table)
        return check;
    const DataColumn &total = table->column(table->indexOf(u"VRNOTAFISC"));
    const DataColumn &status = table->column(table->indexOf(u"IDSTATUS"));
    const DataColumn &nfe = table->column(table->indexOf(u"IDSTATUSNFE"));
    check.rows = table->rowCount();
    for (qsizetype r = 0; r < check.rows; ++r) {
        if (!total.isNull(r))
            check.totalSum += total.number(r);
        const QChar s = status.firstChar(r);
        const QChar n = nfe.firstChar(r);
        // Adds 0 or 1 per row: an invoice with 'A' in IDSTATUS and 'T' in IDSTATUSNFE counts once.
        // The letters are written out here, apart from NotaBloqueadaStatus, so a change to the
        // rule has to reach both.
        check.blocked += s == QLatin1Char('A') || s == QLatin1Char('E') || n == QLatin1Char('A')
            || n == QLatin1Char('D') || n == QLatin1Char('T');
    }
    return check;
}

} // namespace bench
