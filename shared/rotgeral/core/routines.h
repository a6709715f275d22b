#pragma once

#include "rotgeralbase/base/datetime.h"
#include "rotgeralbase/base/variant.h"

#include <QString>
#include <QStringList>

class QWidget;

// Shows the text as an error; with `abort` it then ends the current user action (EAbort):
// nothing after the call runs, enclosing clean-up does, and no second message is shown.
void MensErro(const QString &text, bool abort);

// True when the text is empty or only blanks.
bool EmptyString(const QString &text);

// A code justified to `width`: blanks trimmed, a shorter code padded on the left with zeros.
// A longer code is returned whole, never truncated.
QString Ajusta(const QString &text, int width);

// Checks a server method's result and returns its data packet; anything else hides the busy
// animation and ends the current user action with a message.
DataTablePtr CheckResultServ(const OleVariant &result, bool showError, int flags);

// A text with each "%s" filled in order.
QString Format(const QString &format, const QStringList &args);

// The busy animation over the application's main form. Kinds: 0 connecting, 1 checking or
// sending, 6 loading a list. Shown until DeactiveShowAvi; hiding when none is shown is harmless.
using TShowAvi = int;
void ActiveShowAvi(QWidget *mainForm, TShowAvi kind);
void DeactiveShowAvi();
// Says, in the one shown, how far the work has got; nothing when none is shown.
void ShowAviText(const QString &text);
bool ShowAviVisible();
TShowAvi ShowAviKind();
