#pragma once

#include "core/eventmodel.h"
#include "widgets/customedit.h"

// The platform's plain edit: no mask, taking part in the exit/enter sequence.
class TEdit : public TCustomEdit, public TWinControl
{
    Q_OBJECT

public:
    explicit TEdit(QWidget *parent = nullptr);
};
