#pragma once

#include <QFlags>
#include <Qt>
#include <QtGlobal>

#include <functional>

class QKeyEvent;
class QObject;

// The platform's key codes and shift state, as key handlers of the screens receive them.

enum TShiftStateFlag : unsigned {
    ssShift = 0x01,
    ssAlt = 0x02,
    ssCtrl = 0x04,
    ssLeft = 0x08,
    ssRight = 0x10,
    ssMiddle = 0x20,
};
Q_DECLARE_FLAGS(TShiftState, TShiftStateFlag)
Q_DECLARE_OPERATORS_FOR_FLAGS(TShiftState)

// Virtual key codes (16 bits).
inline constexpr quint16 VK_BACK = 0x08;
inline constexpr quint16 VK_TAB = 0x09;
inline constexpr quint16 VK_RETURN = 0x0D;
inline constexpr quint16 VK_SHIFT = 0x10;
inline constexpr quint16 VK_CONTROL = 0x11;
inline constexpr quint16 VK_MENU = 0x12;
inline constexpr quint16 VK_ESCAPE = 0x1B;
inline constexpr quint16 VK_SPACE = 0x20;
inline constexpr quint16 VK_PRIOR = 0x21;
inline constexpr quint16 VK_NEXT = 0x22;
inline constexpr quint16 VK_END = 0x23;
inline constexpr quint16 VK_HOME = 0x24;
inline constexpr quint16 VK_LEFT = 0x25;
inline constexpr quint16 VK_UP = 0x26;
inline constexpr quint16 VK_RIGHT = 0x27;
inline constexpr quint16 VK_DOWN = 0x28;
inline constexpr quint16 VK_INSERT = 0x2D;
inline constexpr quint16 VK_DELETE = 0x2E;
inline constexpr quint16 VK_F1 = 0x70; // VK_F2 .. VK_F12 follow

// A key handler: the key code may be changed, 0 meaning the control ignores the key.
using TKeyEvent = std::function<void(QObject *Sender, quint16 &Key, TShiftState Shift)>;

// The virtual key of a Qt key event: letters and digits as their upper-case character code,
// Shift+Tab as VK_TAB; 0 for keys without a code.
quint16 virtualKeyOf(const QKeyEvent *event);
quint16 virtualKeyOf(int qtKey);
TShiftState shiftStateOf(Qt::KeyboardModifiers modifiers, Qt::MouseButtons buttons);
