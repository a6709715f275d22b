#pragma once

#include <QAbstractItemDelegate>
#include <QDate>
#include <QPointer>
#include <QStringList>
#include <QWidget>

class QCalendarWidget;

// Paints the calendar's weekday header with our own names (their first three letters) and
// leaves every cell of dates to the calendar's own delegate.
class WeekdayHeaderDelegate : public QAbstractItemDelegate
{
public:
    // `names`: seven weekday names, Sunday first.
    WeekdayHeaderDelegate(QCalendarWidget *calendar, QAbstractItemDelegate *inner,
                          const QStringList &names);

    // The text painted in a header cell; empty for a cell of dates.
    QString headerText(const QModelIndex &index) const;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    QPointer<QCalendarWidget> m_calendar;
    QPointer<QAbstractItemDelegate> m_inner;
    QStringList m_names;
};

// The date edit's drop-down: a month calendar in a popup below its owner. Enter, a click or a
// double click on a day picks it; Escape or a click outside closes it without a choice.
class CalendarPopup : public QWidget
{
    Q_OBJECT
public:
    CalendarPopup(QWidget *owner, QDate initial, const QStringList &weekdayNames);

    QCalendarWidget *calendar() const { return m_calendar; }
    // Places the popup below its owner (inside the owner's screen) and shows it.
    void popUp();

Q_SIGNALS:
    void picked(QDate date);

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void pick(QDate date);

    QWidget *m_owner;
    QCalendarWidget *m_calendar;
    bool m_picked = false;
};
