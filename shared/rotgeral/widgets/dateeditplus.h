#pragma once

#include "rotgeral/core/eventmodel.h"
#include "rotgeral/widgets/graphics.h"
#include "rotgeralbase/base/datetime.h"

#include <QPixmap>
#include <QPointer>
#include <QStringList>
#include <QWidget>

class CalendarPopup;
class QCalendarWidget;
class QToolButton;
class TCustomEdit;

// A masked edit for one date with a button that drops down a month calendar.
//
// The field shows the date in the order and with the separator of the application's short
// date format, with two digits for day and month and four for the year ("dd/mm/yyyy" in
// pt_BR); a position not typed shows "_". For the exit/enter sequence the whole composite is
// one control: its inner edit is its focus proxy.
//
// Dates: a year typed with two digits is taken within the hundred years around today (the
// fifty years before the current year and the forty-nine after), so "01/02/24" is 01/02/2024;
// CheckValidDate writes such a year back with four digits. A year of one or three digits is
// not a date. Date() of an empty or invalid text is 0 (30/12/1899), and setDate(0) empties
// the field, so the two round-trip.
class TDateEditPlus : public QWidget, public TWinControl
{
    Q_OBJECT
    Q_PROPERTY(QString Text READ Text WRITE setText)
    Q_PROPERTY(QString EditText READ EditText)
    Q_PROPERTY(double Date READ Date WRITE setDate)
    Q_PROPERTY(int ValidDateColor READ ValidDateColor WRITE setValidDateColor)
    Q_PROPERTY(QStringList NomeSemana READ NomeSemana WRITE setNomeSemana)
    Q_PROPERTY(QPixmap ButtonBitmap READ ButtonBitmap WRITE setButtonBitmap)
    Q_PROPERTY(bool SaveTime READ SaveTime WRITE setSaveTime)

public:
    explicit TDateEditPlus(QWidget *parent = nullptr);
    ~TDateEditPlus() override;

    // What was typed, literals included ("12/  /    "); empty when no digit is typed.
    QString Text() const;
    void setText(const QString &text);
    // The text as displayed, e.g. "31/02/2024" or "12/__/____".
    QString EditText() const;
    void Clear();

    // The date of the text (with the time last set when SaveTime is on); 0 when the text is
    // empty or not a valid date.
    TDateTime Date() const;
    // Shows the date; 0 (or a value that is no date) empties the field. With SaveTime off the
    // time of day is dropped.
    void setDate(TDateTime value);
    TDateTime GetDate() const { return Date(); }
    void SetDate(TDateTime value) { setDate(value); }

    // True when the text is a valid date.
    bool IsDateValid() const;
    // The field's own entry check, run when leaving it: an empty or valid text passes (a
    // two-digit year is written back in full); any other text puts the focus back on the field
    // and raises Exception "'<EditText>' não é uma data válida.".
    void CheckValidDate();

    // Colour of the text while it is a valid date (default clWindowText).
    TColor ValidDateColor() const { return m_validDateColor; }
    void setValidDateColor(TColor color);
    // Seven weekday names, Sunday first (default: the locale's). The name of a valid date's
    // weekday is the field's tooltip; the calendar's header shows their first three letters.
    QStringList NomeSemana() const { return m_weekdayNames; }
    void setNomeSemana(const QStringList &names);
    // The face of the drop-down button (default: a calendar page with a down arrow).
    QPixmap ButtonBitmap() const { return m_buttonBitmap; }
    void setButtonBitmap(const QPixmap &bitmap);
    bool SaveTime() const { return m_saveTime; }
    void setSaveTime(bool saveTime);

    // Opens the calendar (the button, Alt+Down or F4). The field takes the focus first, and the
    // calendar does not open if the control being left keeps it.
    void DropDown();
    // The open calendar, or null.
    QCalendarWidget *calendar() const;

    TCustomEdit *editor() const { return m_edit; }
    QToolButton *button() const { return m_button; }

    TNotifyEvent OnChange;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    struct Field
    {
        char kind; // 'd', 'M' or 'y'
        int start;
        int length;
    };

    QDate parse(bool *twoDigitYear = nullptr) const;
    QString format(QDate date) const;
    void pick(QDate date);
    void textChanged();
    void updateLook();

    TCustomEdit *m_edit;
    QToolButton *m_button;
    QPointer<CalendarPopup> m_popup;
    QList<Field> m_fields;
    QChar m_separator;
    TColor m_validDateColor = clWindowText;
    QStringList m_weekdayNames;
    QPixmap m_buttonBitmap;
    bool m_saveTime = false;
    double m_timeOfDay = 0.0;
};
