#pragma once

#include "rotgeral/core/eventmodel.h"
#include "rotgeral/widgets/customedit.h"

// The platform's mask edit: a TCustomEdit with its edit mask published, taking part in the
// exit/enter sequence (OnEnter, OnExit).
class TMaskEdit : public TCustomEdit, public TWinControl
{
    Q_OBJECT
    Q_PROPERTY(QString EditMask READ EditMask WRITE setEditMask)

public:
    explicit TMaskEdit(QWidget *parent = nullptr);
};
