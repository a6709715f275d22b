#pragma once

#include "rotgeralbase/base/exceptions.h"

#include <QString>
#include <QTextStream>

// The undo of last resort: `zeb-db cancellations` lists the audit rows the application server
// wrote in CANCAPURAC, `zeb-db restore` puts one cancellation's invoices back from NOTAAPURCANC.
namespace zebdb {

// A restore refused by what the database holds; nothing was changed.
class ERestoreRefused : public EDatabaseError
{
public:
    using EDatabaseError::EDatabaseError;
};

// Writes a header and one line for each row of CANCAPURAC, in number order, the fields
// separated by one tab (docs/database.md). Reads only. Raises EDatabaseError.
void listCancellations(const QString &url, QTextStream &out);

struct Restored
{
    qint64 restore = 0; // NRRESTAPUR
    qint64 invoices = 0; // back in NOTAAPURADA
    double total = 0; // their VRNOTAFISC
    qint64 calculations = 0; // made active again
};

// Copies the invoices archived under `cancellation` back into NOTAAPURADA, makes their
// calculations active and records the restore in RESTAPURAC (created when missing), all in one
// transaction. `origin` is recorded as NMORIGEM. Raises ERestoreRefused when the cancellation
// does not exist, was restored already, has an invoice back in NOTAAPURADA or a calculation no
// longer in CTRLAPURFAT, and EDatabaseError when the database fails; either way nothing changes.
Restored restoreCancellation(const QString &url, qint64 cancellation, const QString &origin);

// "user@host" of whoever runs the tool.
QString toolOrigin();

} // namespace zebdb
