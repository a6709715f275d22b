#include "customedit.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QValidator>

namespace {

constexpr int kQtNoLimit = 32767;

struct ParsedMask
{
    QString qtMask; // the same mask in Qt's inputMask syntax, without its blank
    QVector<QChar> literals; // per position: the literal, or QChar() for a typed position
    bool anyCharacter = false; // a `c` or `C` position
    bool saveLiterals = true;
    QChar blank = QLatin1Char('_');
};

// Splits "mask;save;blank" at its unescaped separators and translates the mask.
ParsedMask parseMask(const QString &mask)
{
    ParsedMask parsed;
    QList<int> separators;
    for (int i = 0; i < mask.size(); ++i) {
        if (mask[i] == QLatin1Char('\\')) {
            ++i;
            continue;
        }
        if (mask[i] == QLatin1Char(';'))
            separators.append(i);
    }
    QString body = mask;
    if (separators.size() >= 2) {
        const int saveAt = separators[separators.size() - 2];
        const int blankAt = separators.last();
        body = mask.left(saveAt);
        const QString save = mask.mid(saveAt + 1, blankAt - saveAt - 1);
        parsed.saveLiterals = save != QLatin1String("0");
        if (blankAt + 1 < mask.size())
            parsed.blank = mask[blankAt + 1];
    } else if (separators.size() == 1) {
        body = mask.left(separators[0]);
        parsed.saveLiterals = mask.mid(separators[0] + 1) != QLatin1String("0");
    }

    auto literal = [&](QChar c) {
        parsed.qtMask += QLatin1Char('\\');
        parsed.qtMask += c;
        parsed.literals.append(c);
    };
    auto typed = [&](char qtChar) {
        parsed.qtMask += QLatin1Char(qtChar);
        parsed.literals.append(QChar());
    };
    for (int i = 0; i < body.size(); ++i) {
        const QChar c = body[i];
        switch (c.unicode()) {
        case '\\':
            if (i + 1 < body.size())
                literal(body[++i]);
            break;
        case '<':
            if (i + 1 < body.size() && body[i + 1] == QLatin1Char('>')) {
                parsed.qtMask += QLatin1Char('!');
                ++i;
            } else {
                parsed.qtMask += QLatin1Char('<');
            }
            break;
        case '>':
            parsed.qtMask += QLatin1Char('>');
            break;
        case '!':
            break;
        case 'L':
            typed('A');
            break;
        case 'l':
            typed('a');
            break;
        case 'A':
            typed('N');
            break;
        case 'a':
            typed('n');
            break;
        case 'C':
            typed('X');
            parsed.anyCharacter = true;
            break;
        case 'c':
            typed('x');
            parsed.anyCharacter = true;
            break;
        case '0':
            typed('9');
            break;
        case '9':
            typed('0');
            break;
        case '#':
            typed('#');
            break;
        case '_':
            literal(QLatin1Char(' '));
            break;
        default:
            literal(c);
            break;
        }
    }
    return parsed;
}

// Without a mask, the letter case is applied to whatever enters the field (typed, pasted,
// dropped) by a validator that only changes case.
class CaseValidator : public QValidator
{
public:
    CaseValidator(TEditCharCase charCase, QObject *parent) : QValidator(parent), m_case(charCase) {}

    State validate(QString &input, int &) const override
    {
        for (QChar &c : input)
            c = m_case == ecUpperCase ? c.toUpper() : c.toLower();
        return Acceptable;
    }

private:
    TEditCharCase m_case;
};

} // namespace

TCustomEdit::TCustomEdit(QWidget *parent) : QLineEdit(parent)
{
    connect(this, &QLineEdit::textChanged, this, [this] {
        if (m_quiet == 0)
            noteChange();
    });
}

TCustomEdit::~TCustomEdit() = default;

QString TCustomEdit::shownText() const
{
    return masked() ? displayText() : QLineEdit::text();
}

QString TCustomEdit::Text() const
{
    if (!masked())
        return QLineEdit::text();
    const QString shown = displayText();
    QString out;
    bool anyTyped = false;
    for (int i = 0; i < m_literals.size() && i < shown.size(); ++i) {
        if (!m_literals[i].isNull()) {
            if (m_saveLiterals)
                out += shown[i];
            continue;
        }
        if (shown[i] == m_blank) {
            out += QLatin1Char(' ');
        } else {
            out += shown[i];
            anyTyped = true;
        }
    }
    if (!anyTyped)
        return QString();
    if (!m_saveLiterals) {
        while (out.endsWith(QLatin1Char(' ')))
            out.chop(1);
    }
    return out;
}

QString TCustomEdit::EditText() const
{
    return shownText();
}

QString TCustomEdit::cased(const QString &text) const
{
    switch (m_charCase) {
    case ecUpperCase: {
        QString out = text;
        for (QChar &c : out)
            c = c.toUpper();
        return out;
    }
    case ecLowerCase: {
        QString out = text;
        for (QChar &c : out)
            c = c.toLower();
        return out;
    }
    case ecNormal:
        break;
    }
    return text;
}

// Lays a text out over the mask positions, so that what Text() returned can be written back:
// literals in the text are matched and skipped, a blank stays a blank.
QString TCustomEdit::fitToMask(const QString &text) const
{
    QString out;
    int j = 0;
    for (const QChar literal : m_literals) {
        if (!literal.isNull()) {
            out += literal;
            if (j < text.size() && text[j] == literal)
                ++j;
            continue;
        }
        if (j < text.size()) {
            const QChar c = text[j++];
            out += c == QLatin1Char(' ') ? m_blank : c;
        } else {
            out += m_blank;
        }
    }
    return out;
}

void TCustomEdit::setText(const QString &text)
{
    QString value = cased(text);
    if (masked())
        value = fitToMask(value);
    else if (m_maxLength > 0)
        value.truncate(m_maxLength);
    ++m_quiet;
    QLineEdit::setText(value);
    // As on the platform, typing after the program set a masked text starts at its beginning
    // (Qt leaves the cursor past the last position, where nothing can be typed).
    if (masked())
        setCursorPosition(0);
    --m_quiet;
    noteChange();
}

void TCustomEdit::setMaxLength(int length)
{
    m_maxLength = qMax(0, length);
    if (!masked())
        QLineEdit::setMaxLength(m_maxLength > 0 ? m_maxLength : kQtNoLimit);
}

void TCustomEdit::setCharCase(TEditCharCase charCase)
{
    if (m_charCase == charCase)
        return;
    m_charCase = charCase;
    applyCaseFilter();
    if (masked())
        applyMask();
    else if (m_charCase != ecNormal)
        setText(QLineEdit::text());
}

void TCustomEdit::setEditMask(const QString &mask)
{
    if (mask == m_editMask)
        return;
    m_editMask = mask;
    const ParsedMask parsed = parseMask(mask);
    m_literals = parsed.literals;
    m_maskTakesAnyCharacter = parsed.anyCharacter;
    m_qtMask = parsed.qtMask;
    m_saveLiterals = parsed.saveLiterals;
    m_blank = parsed.blank;
    applyCaseFilter();
    applyMask();
}

void TCustomEdit::applyMask()
{
    const QString before = Text();
    ++m_quiet;
    if (masked()) {
        QString qtMask = m_qtMask;
        // The field's letter case applies where the mask sets none of its own.
        if (m_charCase == ecUpperCase)
            qtMask.prepend(QLatin1Char('>'));
        else if (m_charCase == ecLowerCase)
            qtMask.prepend(QLatin1Char('<'));
        QLineEdit::setInputMask(qtMask + QLatin1Char(';') + m_blank);
        QLineEdit::setText(fitToMask(cased(before)));
        setCursorPosition(0);
    } else {
        QLineEdit::setInputMask(QString());
        QLineEdit::setMaxLength(m_maxLength > 0 ? m_maxLength : kQtNoLimit);
        QLineEdit::setText(before);
    }
    --m_quiet;
    noteChange();
}

void TCustomEdit::applyCaseFilter()
{
    const QValidator *old = validator();
    if (!masked() && m_charCase != ecNormal)
        setValidator(new CaseValidator(m_charCase, this));
    else
        setValidator(nullptr);
    delete old;
}

bool TCustomEdit::TabStop() const
{
    return focusPolicy() & Qt::TabFocus;
}

void TCustomEdit::setTabStop(bool tabStop)
{
    setFocusPolicy(tabStop ? Qt::StrongFocus : Qt::ClickFocus);
}

void TCustomEdit::noteChange()
{
    const QString now = shownText();
    if (now == m_lastShown)
        return;
    m_lastShown = now;
    EventBoundary::fire(OnChange, this);
}

bool TCustomEdit::isTypedCharacter(const QKeyEvent *event) const
{
    const QString text = event->text();
    if (text.isEmpty())
        return false;
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    if (text == QLatin1String("\b"))
        return true;
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

// Qt takes a typed blank in an optional mask position as "not typed"; the platform's masks
// refuse it where only letters or digits go, like any other character outside the class.
bool TCustomEdit::refusesBlank() const
{
    return masked() && !m_maskTakesAnyCharacter;
}

void TCustomEdit::TypeText(const QString &text)
{
    if (isReadOnly())
        return;
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator
            || c == QChar::ParagraphSeparator)
            continue;
        QKeyEvent key(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        keyPressEvent(&key);
    }
}

void TCustomEdit::pasteAsTyped()
{
    TypeText(QGuiApplication::clipboard()->text(QClipboard::Clipboard));
}

void TCustomEdit::mouseReleaseEvent(QMouseEvent *event)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (event->button() == Qt::MiddleButton && clipboard->supportsSelection() && !isReadOnly()) {
        deselect();
        setCursorPosition(cursorPositionAt(event->position().toPoint()));
        TypeText(clipboard->text(QClipboard::Selection));
        event->accept();
        return;
    }
    QLineEdit::mouseReleaseEvent(event);
}

void TCustomEdit::dropEvent(QDropEvent *event)
{
    if (isReadOnly() || !event->mimeData()->hasText()) {
        event->ignore();
        return;
    }
    deselect();
    setCursorPosition(cursorPositionAt(event->position().toPoint()));
    TypeText(event->mimeData()->text());
    // A copy, never a move: the text dragged from another field stays there.
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void TCustomEdit::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = createStandardContextMenu();
    for (QAction *action : menu->actions()) {
        if (action->objectName() == QLatin1String("edit-paste")) {
            action->disconnect(this);
            connect(action, &QAction::triggered, this, &TCustomEdit::pasteAsTyped);
        }
    }
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void TCustomEdit::keyPressEvent(QKeyEvent *event)
{
    if (event == QKeySequence::Paste && !isReadOnly()) {
        pasteAsTyped();
        event->accept();
        return;
    }
    if (refusesBlank() && event->text() == QLatin1String(" ")) {
        event->accept();
        return;
    }
    if (OnKeyPress && isTypedCharacter(event)) {
        const QString typed = event->text();
        QString keys;
        for (const QChar c : typed) {
            QChar key = c;
            bool completed = false;
            // A handler that fails discards its key, as if it had cleared it.
            EventBoundary::run([&] {
                OnKeyPress(this, key);
                completed = true;
            });
            if (completed && !key.isNull())
                keys += key;
        }
        if (keys.isEmpty()) {
            event->accept();
            return;
        }
        if (keys != typed) {
            // The replacement is inserted as typed text; no shortcut of the original key runs.
            const int code
                = keys == QLatin1String("\b") ? int(Qt::Key_Backspace) : int(Qt::Key_unknown);
            QKeyEvent replaced(event->type(), code, event->modifiers(), keys, event->isAutoRepeat(),
                               ushort(event->count()));
            ++m_quiet;
            QLineEdit::keyPressEvent(&replaced);
            --m_quiet;
            event->setAccepted(replaced.isAccepted());
            noteChange();
            return;
        }
    }
    ++m_quiet;
    QLineEdit::keyPressEvent(event);
    --m_quiet;
    noteChange();
}

void TCustomEdit::focusInEvent(QFocusEvent *event)
{
    QLineEdit::focusInEvent(event);
    // Entering a field from the keyboard or by the program selects its whole text; a click
    // places the cursor. Coming back with the window (from a dialog, another application)
    // leaves things as they were, unless the field had lost the focus inside the window first:
    // then it is a failed check putting the focus back, and the text to correct is selected.
    switch (event->reason()) {
    case Qt::TabFocusReason:
    case Qt::BacktabFocusReason:
    case Qt::ShortcutFocusReason:
    case Qt::OtherFocusReason:
        selectAll();
        break;
    case Qt::ActiveWindowFocusReason:
        if (!m_lostWithWindow)
            selectAll();
        break;
    default:
        break;
    }
    m_lostWithWindow = false;
}

void TCustomEdit::focusOutEvent(QFocusEvent *event)
{
    m_lostWithWindow
        = event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason;
    QLineEdit::focusOutEvent(event);
}
