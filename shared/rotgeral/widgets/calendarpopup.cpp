/*
 * Shows a month calendar under an owner widget and reports one chosen date. The constructor builds
 * the calendar and wraps its view's delegate so that the weekday row can carry the caller's names;
 * popUp then sizes, places and shows the window. A choice travels from the calendar's signals
 * through pick, which closes the popup before emitting picked. The popup deletes itself on
 * closing, so callers must not keep using its pointer afterwards.
 */
#include "calendarpopup.h"

#include <QCalendarWidget>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QTableView>
#include <QVBoxLayout>

WeekdayHeaderDelegate::WeekdayHeaderDelegate(QCalendarWidget *calendar,
                                             QAbstractItemDelegate *inner, const QStringList &names)
    : QAbstractItemDelegate(calendar), m_calendar(calendar), m_inner(inner), m_names(names)
{}

QString WeekdayHeaderDelegate::headerText(const QModelIndex &index) const
{
    // An empty result sends the cell to the inner delegate, so a list without exactly seven names
    // leaves the calendar's own header in place.
    if (!m_calendar || index.row() != 0 || m_names.size() != 7
        || m_calendar->horizontalHeaderFormat() == QCalendarWidget::NoHorizontalHeader)
        return QString();
    // Cells of dates hold day numbers; the header row holds names.
    bool isNumber = false;
    index.data(Qt::DisplayRole).toString().toInt(&isNumber);
    if (isNumber)
        return QString();
    int column = index.column();
    // Week numbers, when shown, occupy column 0 and shift the weekdays right by one.
    if (m_calendar->verticalHeaderFormat() != QCalendarWidget::NoVerticalHeader)
        --column;
    if (column < 0 || column > 6)
        return QString();
    int day = int(m_calendar->firstDayOfWeek()) + column; // 1 Monday .. 7 Sunday
    if (day > 7)
        day -= 7;
    // Qt counts Sunday as 7 while the list starts with Sunday, hence the modulo. With Sunday
    // first, column 0 gives 7 and index 0; column 1 gives 8, wrapped to 1, which is Monday's
    // index.
    return m_names.at(day % 7).left(3);
}

void WeekdayHeaderDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                  const QModelIndex &index) const
{
    const QString text = headerText(index);
    if (text.isEmpty()) {
        if (m_inner)
            m_inner->paint(painter, option, index);
        return;
    }
    painter->save();
    // Colours and font come from the model where it supplies them, so header formatting set on the
    // calendar still shows; the option's values are the fallback.
    const QVariant background = index.data(Qt::BackgroundRole);
    painter->fillRect(option.rect,
                      background.canConvert<QBrush>() ? background.value<QBrush>()
                                                      : option.palette.brush(QPalette::Button));
    const QVariant foreground = index.data(Qt::ForegroundRole);
    painter->setPen(foreground.canConvert<QBrush>() ? foreground.value<QBrush>().color()
                                                    : option.palette.color(QPalette::ButtonText));
    const QVariant font = index.data(Qt::FontRole);
    painter->setFont(font.canConvert<QFont>() ? font.value<QFont>() : option.font);
    painter->drawText(option.rect, Qt::AlignCenter, text);
    painter->restore();
}

QSize WeekdayHeaderDelegate::sizeHint(const QStyleOptionViewItem &option,
                                      const QModelIndex &index) const
{
    return m_inner ? m_inner->sizeHint(option, index) : QSize();
}

CalendarPopup::CalendarPopup(QWidget *owner, QDate initial, const QStringList &weekdayNames)
    : QWidget(owner, Qt::Popup), m_owner(owner)
{
    setAttribute(Qt::WA_DeleteOnClose);
    // A click outside only closes the popup; it must not reach the drop-down button again.
    setAttribute(Qt::WA_NoMouseReplay);
    setObjectName(QStringLiteral("calendarPopup"));

    m_calendar = new QCalendarWidget(this);
    m_calendar->setLocale(owner->locale());
    m_calendar->setFirstDayOfWeek(Qt::Sunday);
    m_calendar->setGridVisible(true);
    m_calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    m_calendar->setHorizontalHeaderFormat(QCalendarWidget::ShortDayNames);
    m_calendar->setSelectedDate(initial.isValid() ? initial : QDate::currentDate());
    // The current delegate is read before being replaced, since date cells still need it. The view
    // does not own its delegate, so the new one is parented to the calendar.
    if (auto *view = m_calendar->findChild<QTableView *>()) {
        view->setItemDelegate(
            new WeekdayHeaderDelegate(m_calendar, view->itemDelegate(), weekdayNames));
    }

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->addWidget(m_calendar);

    // One user action can raise both signals; pick ignores the second.
    connect(m_calendar, &QCalendarWidget::activated, this, &CalendarPopup::pick);
    connect(m_calendar, &QCalendarWidget::clicked, this, &CalendarPopup::pick);
}

void CalendarPopup::popUp()
{
    // The size must be settled first, because the placement below depends on width() and height().
    adjustSize();
    QPoint at = m_owner->mapToGlobal(QPoint(0, m_owner->height()));
    if (QScreen *screen = m_owner->screen()) {
        const QRect area = screen->availableGeometry();
        // Without enough room below, the popup moves so that its bottom edge meets the owner's
        // top.
        if (at.y() + height() > area.bottom())
            at.setY(m_owner->mapToGlobal(QPoint(0, 0)).y() - height());
        // On a screen spanning x 0 to 1919, a 300-pixel popup starts at 1619 at most. The inner
        // qMax keeps the bounds ordered when the popup is wider than the screen.
        at.setX(qBound(area.left(), at.x(), qMax(area.left(), area.right() - width())));
    }
    move(at);
    show();
    m_calendar->setFocus(Qt::PopupFocusReason);
}

void CalendarPopup::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void CalendarPopup::pick(QDate date)
{
    if (m_picked || !date.isValid())
        return;
    // Set before closing so that a further signal cannot report a second date. Deletion on close
    // is deferred to the event loop, so emitting afterwards still has a live object.
    m_picked = true;
    close();
    Q_EMIT picked(date);
}
