#pragma once

#include "rotgeral/core/eventmodel.h"
#include "rotgeral/widgets/customedit.h"

// The platform's plain edit: no mask, taking part in the exit/enter sequence.
class TEdit : public TCustomEdit, public TWinControl
{
    Q_OBJECT

public:
    explicit TEdit(QWidget *parent = nullptr);
};
