/*
 * Adds only construction under a parent; QGroupBox does the rest.
 */
#include "groupbox.h"

TGroupBox::TGroupBox(QWidget *parent) : QGroupBox(parent) {}
