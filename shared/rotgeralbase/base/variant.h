#pragma once

#include "datatable.h"

#include <QMetaType>
#include <QVariant>

// What a server method gives back: a QVariant holding a data packet (DataTablePtr), a text, or
// nothing. The names follow the platform's.
using OleVariant = QVariant;

Q_DECLARE_METATYPE(DataTablePtr)

inline OleVariant packetVariant(DataTablePtr table)
{
    return QVariant::fromValue(std::move(table));
}

inline bool holdsPacket(const OleVariant &value)
{
    return value.metaType() == QMetaType::fromType<DataTablePtr>() && value.value<DataTablePtr>();
}
