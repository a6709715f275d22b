#pragma once

#include "rotgeralbase/data/dataset.h"

#include <QDialog>

class DataSetModel;
class QLineEdit;
class QSortFilterProxyModel;
class QTableView;

// The list of a lookup button: one column per visible field of the data set under its display
// label, a filter box above it, the first row preselected. Enter or a double click picks the
// current row; Esc closes without a choice.
class TLookupDialog : public QDialog
{
    Q_OBJECT
public:
    TLookupDialog(TDataSet *dataSet, const QString &title, QWidget *parent = nullptr);
    ~TLookupDialog() override;

    // Runs the dialog modally (under a modal scope); the picked data-set row, or -1.
    int pick();
    int pickedRow() const { return m_picked; }

    QTableView *list() const { return m_list; }
    QLineEdit *filterEdit() const { return m_filter; }
    // Places the dialog just below `anchor` (kept on its screen).
    void placeBelow(const QWidget *anchor);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void choose();
    void selectFirst();

    TDataSource *m_source;
    DataSetModel *m_model;
    QSortFilterProxyModel *m_proxy;
    QLineEdit *m_filter;
    QTableView *m_list;
    int m_picked = -1;
};
