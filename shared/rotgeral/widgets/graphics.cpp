#include "graphics.h"

#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPainter>
#include <QPalette>

#include <mutex>

namespace {

struct SystemRole
{
    int index;
    QPalette::ColorRole role;
};

// Our palette's nearest role for each system colour.
constexpr SystemRole kSystemRoles[] = {
    {0, QPalette::Button},
    {1, QPalette::Window},
    {2, QPalette::Highlight},
    {3, QPalette::Mid},
    {4, QPalette::Window},
    {5, QPalette::Base},
    {6, QPalette::Shadow},
    {7, QPalette::WindowText},
    {8, QPalette::Text},
    {9, QPalette::HighlightedText},
    {10, QPalette::Button},
    {11, QPalette::Button},
    {12, QPalette::Dark},
    {13, QPalette::Highlight},
    {14, QPalette::HighlightedText},
    {15, QPalette::Button},
    {16, QPalette::Dark},
    {17, QPalette::PlaceholderText},
    {18, QPalette::ButtonText},
    {19, QPalette::WindowText},
    {20, QPalette::Light},
    {21, QPalette::Shadow},
    {22, QPalette::Midlight},
    {23, QPalette::ToolTipText},
    {24, QPalette::ToolTipBase},
};

bool paintsOnBase(const QWidget *w)
{
    if (qobject_cast<const QLineEdit *>(w) || qobject_cast<const QAbstractScrollArea *>(w)
        || qobject_cast<const QAbstractSpinBox *>(w) || qobject_cast<const QComboBox *>(w))
        return true;
    // A composite edit (an edit with a button) shows its inner edit's background.
    return w->focusProxy() && qobject_cast<const QLineEdit *>(w->focusProxy());
}

} // namespace

QColor toQColor(TColor color)
{
    const quint32 value = quint32(color);
    if (color == clNone || color == clDefault)
        return QColor();
    if (value & 0x80000000u) {
        const int index = int(value & 0xFFu);
        for (const SystemRole &r : kSystemRoles) {
            if (r.index == index)
                return QApplication::palette().color(QPalette::Active, r.role);
        }
        return QColor();
    }
    return QColor(int(value & 0xFF), int((value >> 8) & 0xFF), int((value >> 16) & 0xFF));
}

TColor fromQColor(const QColor &color)
{
    if (!color.isValid())
        return clNone;
    const QColor rgb = color.toRgb();
    return TColor(rgb.red() | (rgb.green() << 8) | (rgb.blue() << 16));
}

void SetColor(QWidget *control, TColor color)
{
    if (!control)
        return;
    const QColor c = toQColor(color);
    QPalette pal = control->palette();
    if (paintsOnBase(control)) {
        pal.setColor(QPalette::Base,
                     c.isValid() ? c : QApplication::palette().color(QPalette::Base));
    } else {
        pal.setColor(QPalette::Window,
                     c.isValid() ? c : QApplication::palette().color(QPalette::Window));
        control->setAutoFillBackground(c.isValid());
    }
    control->setPalette(pal);
}

void SetFontColor(QWidget *control, TColor color)
{
    if (!control)
        return;
    QColor c = toQColor(color);
    QPalette pal = control->palette();
    if (!c.isValid())
        c = QApplication::palette().color(QPalette::Text);
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        pal.setColor(group, QPalette::Text, c);
        pal.setColor(group, QPalette::WindowText, c);
    }
    control->setPalette(pal);
}

QFont designFont(bool bold)
{
    static const QString family = QStringLiteral("MS Sans Serif");
    static std::once_flag registered;
    std::call_once(registered, [] {
        // Measured at 11 px against the design's label widths, the condensed DejaVu comes
        // closest (within a pixel or two, and the same 13 px line); Liberation Sans is a little
        // narrower and one pixel shorter.
        QFont::insertSubstitutions(
            family, {QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("Liberation Sans")});
    });
    QFont font(family);
    font.setPixelSize(11);
    font.setBold(bold);
    font.setStyleHint(QFont::SansSerif);
    // The regular face of the stand-in runs about 5% wider than the design's; drawing it a little
    // tighter keeps a 50-character company name whole in its field, as designed.
    if (!bold)
        font.setLetterSpacing(QFont::PercentageSpacing, 96);
    return font;
}

QPixmap calendarPageBitmap()
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    // The page, its binding strip on top and a grid of days.
    p.fillRect(1, 1, 11, 11, Qt::white);
    p.fillRect(1, 1, 11, 3, QColor(0x80, 0, 0));
    p.setPen(QColor(0x40, 0x40, 0x40));
    p.drawRect(1, 1, 10, 10);
    p.setPen(Qt::white);
    p.drawPoint(4, 2);
    p.drawPoint(9, 2);
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 4; ++col)
            p.fillRect(3 + col * 2, 5 + row * 2, 1, 1, QColor(0x40, 0x40, 0x40));
    }
    // The down arrow at the bottom right, over the page's corner.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    const QPoint arrow[3] = {QPoint(9, 11), QPoint(15, 11), QPoint(12, 14)};
    p.drawPolygon(arrow, 3);
    return pixmap;
}

namespace {

void drawFolder(QPainter &p, int x, const QColor &back, const QColor &front, const QColor &edge)
{
    p.setPen(edge);
    p.setBrush(back);
    // The folder's back with its tab.
    const QPoint backShape[6] = {QPoint(x + 1, 3),  QPoint(x + 5, 3),   QPoint(x + 6, 4),
                                 QPoint(x + 12, 4), QPoint(x + 12, 13), QPoint(x + 1, 13)};
    p.drawPolygon(backShape, 6);
    // The open front, tilted.
    p.setBrush(front);
    const QPoint frontShape[4]
        = {QPoint(x + 3, 7), QPoint(x + 15, 7), QPoint(x + 12, 13), QPoint(x + 1, 13)};
    p.drawPolygon(frontShape, 4);
}

} // namespace

QPixmap openFolderStrip()
{
    QPixmap pixmap(32, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    drawFolder(p, 0, QColor(0xC0, 0xA0, 0x30), QColor(0xF0, 0xD0, 0x60), QColor(0x60, 0x48, 0));
    drawFolder(p, 16, QColor(0xB0, 0xB0, 0xB0), QColor(0xD8, 0xD8, 0xD8), QColor(0x80, 0x80, 0x80));
    return pixmap;
}
