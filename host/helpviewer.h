#pragma once

#include <QDialog>

class QTextBrowser;

// Shows a help topic: the pages live in the host's resources under help/<file>/<context>.html.
class HelpViewer : public QDialog
{
    Q_OBJECT
public:
    explicit HelpViewer(QWidget *parent = nullptr);
    void showTopic(const QString &helpFile, int context);
    QString currentTopic() const { return m_topic; }

private:
    QTextBrowser *m_browser;
    QString m_topic;
};
