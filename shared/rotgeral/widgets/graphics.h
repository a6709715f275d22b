#pragma once

#include <QColor>
#include <QFont>
#include <QPixmap>

class QWidget;

// A colour as the platform stores it: 0x00BBGGRR for a plain colour, or 0x80000000 plus an index
// for a system colour, which follows the application's palette.
using TColor = qint32;

constexpr TColor systemColor(int index)
{
    return TColor(0x80000000u | unsigned(index));
}

inline constexpr TColor clScrollBar = systemColor(0);
inline constexpr TColor clBackground = systemColor(1);
inline constexpr TColor clActiveCaption = systemColor(2);
inline constexpr TColor clInactiveCaption = systemColor(3);
inline constexpr TColor clMenu = systemColor(4);
inline constexpr TColor clWindow = systemColor(5);
inline constexpr TColor clWindowFrame = systemColor(6);
inline constexpr TColor clMenuText = systemColor(7);
inline constexpr TColor clWindowText = systemColor(8);
inline constexpr TColor clCaptionText = systemColor(9);
inline constexpr TColor clActiveBorder = systemColor(10);
inline constexpr TColor clInactiveBorder = systemColor(11);
inline constexpr TColor clAppWorkSpace = systemColor(12);
inline constexpr TColor clHighlight = systemColor(13);
inline constexpr TColor clHighlightText = systemColor(14);
inline constexpr TColor clBtnFace = systemColor(15);
inline constexpr TColor clBtnShadow = systemColor(16);
inline constexpr TColor clGrayText = systemColor(17);
inline constexpr TColor clBtnText = systemColor(18);
inline constexpr TColor clInactiveCaptionText = systemColor(19);
inline constexpr TColor clBtnHighlight = systemColor(20);
inline constexpr TColor cl3DDkShadow = systemColor(21);
inline constexpr TColor cl3DLight = systemColor(22);
inline constexpr TColor clInfoText = systemColor(23);
inline constexpr TColor clInfoBk = systemColor(24);

inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clMaroon = 0x000080;
inline constexpr TColor clGreen = 0x008000;
inline constexpr TColor clOlive = 0x008080;
inline constexpr TColor clNavy = 0x800000;
inline constexpr TColor clPurple = 0x800080;
inline constexpr TColor clTeal = 0x808000;
inline constexpr TColor clGray = 0x808080;
inline constexpr TColor clSilver = 0xC0C0C0;
inline constexpr TColor clRed = 0x0000FF;
inline constexpr TColor clLime = 0x00FF00;
inline constexpr TColor clYellow = 0x00FFFF;
inline constexpr TColor clBlue = 0xFF0000;
inline constexpr TColor clFuchsia = 0xFF00FF;
inline constexpr TColor clAqua = 0xFFFF00;
inline constexpr TColor clWhite = 0xFFFFFF;
// "No colour" and "the control's default": both map to an invalid QColor.
inline constexpr TColor clNone = 0x1FFFFFFF;
inline constexpr TColor clDefault = 0x20000000;

// The QColor of a TColor; system colours are read from the application's current palette.
QColor toQColor(TColor color);
// The TColor of a plain QColor (alpha dropped).
TColor fromQColor(const QColor &color);

// Sets the colour a control paints its background with: the Base role for edits and views
// (and for composites whose focus proxy is an edit), the Window role, filled, for the rest.
void SetColor(QWidget *control, TColor color);
// Sets the colour of a control's text (the Text and WindowText roles).
void SetFontColor(QWidget *control, TColor color);

// The design font of the screens: "MS Sans Serif" at a pixel size of 11 (8 points at 96 dpi).
// Where that family is missing, the closest-measuring installed family stands in for it
// ("DejaVu Sans Condensed", else "Liberation Sans").
QFont designFont(bool bold);

// 16 x 16: a calendar page with a down arrow, the face of the date edit's button.
QPixmap calendarPageBitmap();
// 32 x 16: an open folder and its greyed twin for the disabled state, the face of a lookup button.
QPixmap openFolderStrip();
