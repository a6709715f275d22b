/*
 * Joins a masked edit and a button into one date field. The constructor turns the locale's short
 * format into an edit mask and a list of field offsets; parsing and formatting both read that
 * list, so it must agree with the mask. The edit's text is the only record of the date, while the
 * time of day is held apart. A text change updates colour and tooltip before OnChange fires, and a
 * day picked in the calendar goes through setDate like one set by code.
 */
#include "dateeditplus.h"

#include "rotgeral/core/routines.h"
#include "rotgeral/widgets/calendarpopup.h"
#include "rotgeral/widgets/customedit.h"
#include "rotgeralbase/base/exceptions.h"

#include <QCalendarWidget>
#include <QKeyEvent>
#include <QLocale>
#include <QStyle>
#include <QToolButton>

#include <cmath>

namespace {

// A two-digit year within the hundred years around today: the fifty before the current year
// and the forty-nine after.
int expandYear(int twoDigits)
{
    const int base = QDate::currentDate().year() - 50;
    // If the current year is 2025, the base is 1975: 75 gives 1975, while 74 gives 1974, falls
    // below the base and becomes 2074.
    int year = (base / 100) * 100 + twoDigits;
    if (year < base)
        year += 100;
    return year;
}

QStringList localeWeekdayNames(const QLocale &locale)
{
    QStringList names;
    // Qt numbers the days from Monday as 1 to Sunday as 7; starting with 7 puts Sunday at index 0,
    // where updateLook finds it by taking dayOfWeek modulo 7.
    for (int day : {7, 1, 2, 3, 4, 5, 6}) {
        QString name = locale.standaloneDayName(day, QLocale::LongFormat);
        if (!name.isEmpty())
            name[0] = name[0].toUpper();
        names.append(name);
    }
    return names;
}

} // namespace

TDateEditPlus::TDateEditPlus(QWidget *parent) : QWidget(parent), TWinControl(this)
{
    // Day, month and year in the order of the locale's short date format.
    const QString format = QLocale().dateFormat(QLocale::ShortFormat);
    QString order;
    for (const QChar c : format) {
        const char k = c.toLatin1();
        // Repeated letters count once, so "dd/MM/yyyy" gives "dMy"; the first character that is
        // neither a letter nor a quote becomes the separator.
        if ((k == 'd' || k == 'M' || k == 'y') && !order.contains(QLatin1Char(k)))
            order += QLatin1Char(k);
        else if (m_separator.isNull() && !c.isLetter() && c != QLatin1Char('\''))
            m_separator = c;
    }
    if (order.size() != 3)
        order = QStringLiteral("dMy");
    if (m_separator.isNull() || m_separator.isSpace())
        m_separator = QLatin1Char('/');

    QString mask;
    int position = 0;
    for (const QChar k : order) {
        const int length = k == QLatin1Char('y') ? 4 : 2;
        if (!mask.isEmpty()) {
            // The backslash makes the mask take the separator literally. It does not show in the
            // text, so position advances by only one: "99\/99\/9999" has its fields at 0, 3 and 6.
            mask += QLatin1Char('\\');
            mask += m_separator;
            ++position;
        }
        mask += QString(length, QLatin1Char('9'));
        m_fields.append({k.toLatin1(), position, length});
        position += length;
    }

    m_weekdayNames = localeWeekdayNames(QLocale());
    m_buttonBitmap = calendarPageBitmap();

    m_edit = new TCustomEdit(this);
    m_edit->setObjectName(QStringLiteral("dateEditor"));
    m_edit->setEditMask(mask + QStringLiteral(";1;_"));
    m_edit->installEventFilter(this);
    m_edit->OnChange = [this](QObject *) {
        textChanged();
    };

    m_button = new QToolButton(this);
    m_button->setObjectName(QStringLiteral("dateButton"));
    // A click leaves the focus where it is; DropDown asks for it and can then see a refusal.
    m_button->setFocusPolicy(Qt::NoFocus);
    m_button->setCursor(Qt::ArrowCursor);
    m_button->setIcon(QIcon(m_buttonBitmap));
    m_button->setIconSize(QSize(16, 16));
    m_button->setAccessibleName(QStringLiteral("Calendário"));
    connect(m_button, &QToolButton::clicked, this, &TDateEditPlus::DropDown);

    setFocusPolicy(Qt::StrongFocus);
    setFocusProxy(m_edit);
    setSizePolicy(m_edit->sizePolicy());
    setAttribute(Qt::WA_InputMethodEnabled);
    updateLook();
}

TDateEditPlus::~TDateEditPlus() = default;

QString TDateEditPlus::Text() const
{
    return m_edit->Text();
}

void TDateEditPlus::setText(const QString &text)
{
    m_edit->setText(text);
}

QString TDateEditPlus::EditText() const
{
    return m_edit->EditText();
}

void TDateEditPlus::Clear()
{
    m_edit->Clear();
}

// Cuts the displayed text at the offsets in m_fields. Blanks inside a field are skipped, so "_5"
// reads as 5, but a field without digits or with other characters makes the whole date invalid.
QDate TDateEditPlus::parse(bool *twoDigitYear) const
{
    if (twoDigitYear)
        *twoDigitYear = false;
    const QString shown = EditText();
    int day = 0;
    int month = 0;
    int year = 0;
    for (const Field &f : m_fields) {
        QString digits;
        for (const QChar c : shown.mid(f.start, f.length)) {
            if (c.isDigit())
                digits += c;
            else if (c != QLatin1Char('_') && c != QLatin1Char(' '))
                return QDate();
        }
        if (digits.isEmpty())
            return QDate();
        const int value = digits.toInt();
        switch (f.kind) {
        case 'd':
            day = value;
            break;
        case 'M':
            month = value;
            break;
        default:
            // The number of digits decides, not the value: "24" is expanded and flagged, "0024"
            // stands for the year 24, and "024" or "0000" is refused.
            if (digits.size() == 2) {
                year = expandYear(value);
                if (twoDigitYear)
                    *twoDigitYear = true;
            } else if (digits.size() == 4 && value > 0) {
                year = value;
            } else {
                return QDate();
            }
            break;
        }
    }
    return QDate(year, month, day); // invalid unless the three make a date
}

QString TDateEditPlus::format(QDate date) const
{
    QString text;
    for (const Field &f : m_fields) {
        if (!text.isEmpty())
            text += m_separator;
        const int value = f.kind == 'd' ? date.day() : f.kind == 'M' ? date.month() : date.year();
        // Padding with zeros to the field's length keeps the offsets that parse expects: 5 March
        // 2024 becomes "05/03/2024" in day, month, year order.
        text += QStringLiteral("%1").arg(value, f.length, 10, QLatin1Char('0'));
    }
    return text;
}

bool TDateEditPlus::IsDateValid() const
{
    return parse().isValid();
}

TDateTime TDateEditPlus::Date() const
{
    const QDate date = parse();
    if (!date.isValid())
        return 0.0;
    // Typing changes the date alone, so a time stored by the last setDate is added to whatever
    // valid date the text shows now.
    return DateTimeValue::fromDate(date) + (m_saveTime ? m_timeOfDay : 0.0);
}

void TDateEditPlus::setDate(TDateTime value)
{
    if (value == 0.0 || !DateTimeValue::isValid(value)) {
        // Clearing the time as well keeps an old one from being added to the next date typed.
        m_timeOfDay = 0.0;
        m_edit->setText(QString());
        return;
    }
    // The fraction runs forwards from midnight also for dates before 1899.
    m_timeOfDay = m_saveTime ? std::fabs(value - std::trunc(value)) : 0.0;
    m_edit->setText(format(DateTimeValue::toDate(value)));
}

void TDateEditPlus::CheckValidDate()
{
    if (EmptyString(Text()))
        return;
    bool twoDigitYear = false;
    const QDate date = parse(&twoDigitYear);
    if (date.isValid()) {
        if (twoDigitYear)
            m_edit->setText(format(date));
        return;
    }
    // Read before the focus moves, so that the message quotes the refused text even if a focus
    // handler changes it.
    const QString shown = EditText();
    if (CanFocus())
        SetFocus();
    throw Exception(QStringLiteral("'%1' não é uma data válida.").arg(shown));
}

void TDateEditPlus::setValidDateColor(TColor color)
{
    m_validDateColor = color;
    updateLook();
}

void TDateEditPlus::setNomeSemana(const QStringList &names)
{
    // A short list keeps the locale's names for the days it does not give.
    QStringList complete = localeWeekdayNames(QLocale());
    for (int i = 0; i < 7 && i < names.size(); ++i)
        complete[i] = names[i];
    m_weekdayNames = complete;
    updateLook();
}

void TDateEditPlus::setButtonBitmap(const QPixmap &bitmap)
{
    m_buttonBitmap = bitmap;
    m_button->setIcon(QIcon(bitmap));
}

void TDateEditPlus::setSaveTime(bool saveTime)
{
    m_saveTime = saveTime;
    // The time is lost here: switching SaveTime on again does not bring it back until setDate
    // supplies one.
    if (!saveTime)
        m_timeOfDay = 0.0;
}

void TDateEditPlus::DropDown()
{
    // m_popup turns null when the calendar is destroyed; until then a second request does nothing.
    if (!isEnabled() || m_edit->isReadOnly() || m_popup)
        return;
    if (!Focused()) {
        SetFocus();
        if (!Focused())
            return;
    }
    const QDate current = parse();
    m_popup = new CalendarPopup(this, current.isValid() ? current : QDate::currentDate(),
                                m_weekdayNames);
    connect(m_popup, &CalendarPopup::picked, this, &TDateEditPlus::pick);
    m_popup->popUp();
}

QCalendarWidget *TDateEditPlus::calendar() const
{
    return m_popup ? m_popup->calendar() : nullptr;
}

void TDateEditPlus::pick(QDate date)
{
    setDate(DateTimeValue::fromDate(date) + (m_saveTime ? m_timeOfDay : 0.0));
}

void TDateEditPlus::textChanged()
{
    updateLook();
    EventBoundary::fire(OnChange, this);
}

void TDateEditPlus::updateLook()
{
    const QDate date = parse();
    QPalette pal = m_edit->palette();
    // The colour is invalid for text that is no date, and also for clNone or clDefault; the next
    // line then takes this widget's own text colour.
    const QColor color = date.isValid() ? toQColor(m_validDateColor) : QColor();
    const QColor text = color.isValid() ? color : palette().color(QPalette::Text);
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
        pal.setColor(group, QPalette::Text, text);
    m_edit->setPalette(pal);
    setToolTip(date.isValid() ? m_weekdayNames.value(date.dayOfWeek() % 7) : QString());
}

QSize TDateEditPlus::sizeHint() const
{
    return m_edit->sizeHint();
}

QSize TDateEditPlus::minimumSizeHint() const
{
    return m_edit->minimumSizeHint();
}

void TDateEditPlus::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_edit->setGeometry(rect());
    // The button sits inside the edit's frame, at its right end.
    const int frame = qMax(1, style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, m_edit));
    const int h = qMax(0, height() - 2 * frame);
    // The button is square, but at least 18 wide and at most half the field: in a wide field, an
    // inner height of 20 gives 20 and one of 14 gives 18.
    const int w = qMin(qMax(18, h), width() / 2);
    m_button->setGeometry(width() - frame - w, frame, w, h);
    m_edit->setTextMargins(0, 0, w, 0);
}

namespace {

bool isDropDownKey(const QKeyEvent *key)
{
    return key->key() == Qt::Key_F4
        || (key->key() == Qt::Key_Down && (key->modifiers() & Qt::AltModifier));
}

} // namespace

void TDateEditPlus::keyPressEvent(QKeyEvent *event)
{
    // Keys sent to the composite belong to its edit; delivered directly, so that an ignored key
    // goes on to our parent instead of coming back here.
    if (isDropDownKey(event)) {
        // Calling event() directly bypasses event filters, so eventFilter does not see these keys
        // and they are tested here too.
        DropDown();
        return;
    }
    static_cast<QObject *>(m_edit)->event(event);
}

bool TDateEditPlus::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_edit && event->type() == QEvent::KeyPress
        && isDropDownKey(static_cast<QKeyEvent *>(event))) {
        DropDown();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TDateEditPlus::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The edit has its text colour set explicitly, so it does not inherit a new one from this
    // widget; updateLook copies it. That alters only the edit's palette, so it does not loop back
    // here.
    if (event->type() == QEvent::PaletteChange)
        updateLook();
}
