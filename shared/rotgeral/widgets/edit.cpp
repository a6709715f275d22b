/*
 * Builds the edit and passes itself to its TWinControl base.
 */
#include "edit.h"

TEdit::TEdit(QWidget *parent) : TCustomEdit(parent), TWinControl(this) {}
