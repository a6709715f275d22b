/*
 * Constructs the edit base before TWinControl receives the widget's pointer.
 */
#include "maskedit.h"

TMaskEdit::TMaskEdit(QWidget *parent) : TCustomEdit(parent), TWinControl(this) {}
