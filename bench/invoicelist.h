#pragma once

#include "engine.h"

#include <QWidget>

#include <functional>
#include <memory>

class TClientDataSet;
class TDataSource;
class TDBGrid;
class TNetConnection;

// The screen's invoice list, made of the library pieces the screen uses and set up as the
// screen sets them: the connection to the application server, cdsNotasApuradas with the
// invoice layout, dtsNotas and the grid dbgNotas with its options, columns, cell drawing (blocked
// invoices in red) and key handling, in a window of its own on the X server.
namespace bench {

class InvoiceList
{
public:
    explicit InvoiceList(int port);
    ~InvoiceList();

    // GetNotasApur for the bench's calculation, the packet loaded into cdsNotasApuradas and the
    // grid's first page painted. Returns the milliseconds from the call to the painted page.
    double load();

    // The screen's blocked-invoice rule on the current row (NotaBloqueada).
    bool NotaBloqueada();
    // The screen's scan (AlgumaNotaBloqueada) with the display updates suspended. `beforeResume`
    // runs after the last row, just before the updates resume.
    bool scanBlocked(const std::function<void()> &beforeResume = {});

    ListCheck check() const;

    TClientDataSet *cdsNotasApuradas = nullptr;
    TDataSource *dtsNotas = nullptr;
    TDBGrid *dbgNotas = nullptr;
    TNetConnection *netCancelApurac = nullptr;
    QWidget *window() const { return m_window.get(); }

private:
    std::unique_ptr<QWidget> m_window;
};

} // namespace bench
