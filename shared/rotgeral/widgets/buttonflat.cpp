/*
 * Keeps icon, text placement and click handling in step on a tool button: glyph and layout changes
 * both end in updateStyle, and mouse clicks and direct calls both end in Click.
 */
#include "buttonflat.h"

TButtonFlat::TButtonFlat(QWidget *parent) : QToolButton(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setAutoRaise(true);
    updateStyle();
    connect(this, &QToolButton::clicked, this, [this] { Click(); });
}

void TButtonFlat::setGlyph(const QPixmap &glyph)
{
    m_glyph = glyph;
    setIcon(QIcon(glyph));
    // Converts device pixels to logical ones: a 32-pixel glyph with ratio 2 gets a 16-pixel icon.
    if (!glyph.isNull())
        setIconSize(glyph.size() / glyph.devicePixelRatio());
    updateStyle();
}

void TButtonFlat::setLayout(TButtonLayout layout)
{
    m_layout = layout;
    updateStyle();
}

void TButtonFlat::updateStyle()
{
    if (m_glyph.isNull())
        setToolButtonStyle(Qt::ToolButtonTextOnly);
    else
        setToolButtonStyle(m_layout == blGlyphTop ? Qt::ToolButtonTextUnderIcon
                                                  : Qt::ToolButtonTextBesideIcon);
}

void TButtonFlat::Click()
{
    EventBoundary::fire(OnClick, this);
}
