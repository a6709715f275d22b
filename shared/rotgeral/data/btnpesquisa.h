#pragma once

#include "rotgeral/core/eventmodel.h"
#include "rotgeralbase/data/dataset.h"

#include <QPointer>
#include <QString>
#include <QToolButton>

#include <functional>

using TPesqEvent = std::function<void(QObject *Sender, bool &Allow)>;

// A lookup button beside an edit. It never takes the focus, so the active control stays as it
// was. A click runs, inside one event: OnBeforePesq; opening the data set when it is closed;
// EmptyError when it has no row; otherwise the list of its rows, where a picked row becomes the
// current record and OnAfterPesq runs. A click that ends without a choice (the list closed, no
// row to offer, a failure) puts the data set back as it was before OnBeforePesq.
class TBtnPesquisa : public QToolButton
{
    Q_OBJECT
public:
    explicit TBtnPesquisa(QWidget *parent = nullptr);

    QWidget *Associate() const { return m_associate; }
    void setAssociate(QWidget *associate) { m_associate = associate; }
    const QString &Title() const { return m_title; }
    void setTitle(const QString &title) { m_title = title; }
    TDataSource *DataSource() const { return m_dataSource; }
    void setDataSource(TDataSource *source) { m_dataSource = source; }
    const QString &EmptyError() const { return m_emptyError; }
    void setEmptyError(const QString &text) { m_emptyError = text; }
    QString Hint() const { return toolTip(); }
    void setHint(const QString &hint);

    TPesqEvent OnBeforePesq;
    TNotifyEvent OnAfterPesq;

    // The click's work, inside the event boundary (what a click runs).
    void Click();

    // The 16 x 16 open folder; greyed for the disabled state.
    static QPixmap folderImage(bool enabled);

private:
    void execute();
    void pickRow(bool &picked);

    QPointer<QWidget> m_associate;
    QPointer<TDataSource> m_dataSource;
    QString m_title;
    QString m_emptyError;
};
