#pragma once

#include "rotgeral/core/eventmodel.h"

#include <QChar>
#include <QLineEdit>
#include <QString>
#include <QVector>

#include <functional>

// Run for each character typed (printable characters and Backspace, "\b"), before it is
// inserted: the handler may replace `Key`, and QChar() discards it. Pasted, dropped and
// middle-click text is typed character by character, so it passes through it too.
using TKeyPressEvent = std::function<void(QObject *Sender, QChar &Key)>;

// The line edit the platform's edits are built on: an optional edit mask in the platform's
// syntax, letter case, a length limit, a change event for every change of the text and a key
// press event for every typed character. It takes no part in the exit/enter sequence by itself
// (TEdit and TMaskEdit add that), so composites can use it as their inner editor.
//
// Edit masks: "mask;save;blank". In the mask, `a` an optional letter or digit, `A` a required
// one, `l`/`L` a letter, `0` a required digit, `9` an optional digit, `#` a digit or sign,
// `c`/`C` any character, `>` upper case from here, `<` lower case, `<>` case as typed, `\` the
// next character as a literal, `_` a literal blank, `!` accepted and ignored; anything else is a
// literal. `save` 0 keeps the literals out of Text (default 1); `blank` is the character shown
// for a position not typed (default `_`).
class TCustomEdit : public QLineEdit
{
    Q_OBJECT
    Q_PROPERTY(QString Text READ Text WRITE setText)
    Q_PROPERTY(int MaxLength READ MaxLength WRITE setMaxLength)
    Q_PROPERTY(TEditCharCase CharCase READ CharCase WRITE setCharCase)
    Q_PROPERTY(bool TabStop READ TabStop WRITE setTabStop)

public:
    enum TEditCharCase { ecNormal, ecUpperCase, ecLowerCase };
    Q_ENUM(TEditCharCase)

    explicit TCustomEdit(QWidget *parent = nullptr);
    ~TCustomEdit() override;

    // What the field holds. With a mask: the typed positions, a position not typed read as a
    // blank; literals only when the mask saves them; trailing blanks dropped when it does not;
    // empty when no position is typed at all. Without a mask: the text as shown.
    QString Text() const;
    // Replaces the text (fitted into the mask, cased, limited); fires OnChange if it changed.
    void setText(const QString &text);
    // The text as displayed, mask literals and blanks included.
    QString EditText() const;
    void Clear() { setText(QString()); }

    // 0 means no limit. A mask sets its own length and overrides this.
    int MaxLength() const { return m_maxLength; }
    void setMaxLength(int length);

    TEditCharCase CharCase() const { return m_charCase; }
    void setCharCase(TEditCharCase charCase);

    QString EditMask() const { return m_editMask; }
    void setEditMask(const QString &mask);

    bool TabStop() const;
    void setTabStop(bool tabStop);

    TNotifyEvent OnChange;
    TKeyPressEvent OnKeyPress;

    // Enters `text` at the cursor as if it were typed, one character at a time: what typing
    // refuses (a character the mask or the key handler refuses, a line break, a character past
    // the length limit) is refused here too, and OnChange fires as for typing. Paste, drop and
    // the middle-click paste all come here.
    void TypeText(const QString &text);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    bool masked() const { return !m_literals.isEmpty(); }
    QString shownText() const;
    QString cased(const QString &text) const;
    QString fitToMask(const QString &text) const;
    void applyMask();
    void applyCaseFilter();
    void noteChange();
    bool isTypedCharacter(const QKeyEvent *event) const;
    bool refusesBlank() const;
    void pasteAsTyped();

    QString m_editMask;
    // One entry per mask position: the literal shown there, or QChar() for a typed position.
    QVector<QChar> m_literals;
    bool m_maskTakesAnyCharacter = false; // `c`/`C` somewhere in the mask: a blank may be typed
    QString m_qtMask;
    bool m_saveLiterals = true;
    QChar m_blank = QLatin1Char('_');
    int m_maxLength = 0;
    TEditCharCase m_charCase = ecNormal;
    QString m_lastShown;
    bool m_lostWithWindow = false;
    int m_quiet = 0; // > 0 while a change is made by us: OnChange is fired afterwards, once
};

using TEditCharCase = TCustomEdit::TEditCharCase;
inline constexpr TEditCharCase ecNormal = TCustomEdit::ecNormal;
inline constexpr TEditCharCase ecUpperCase = TCustomEdit::ecUpperCase;
inline constexpr TEditCharCase ecLowerCase = TCustomEdit::ecLowerCase;
