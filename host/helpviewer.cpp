/*
 * Shows one help page in a reusable window, or a short notice when the page is missing.
 */
#include "helpviewer.h"

#include <QFile>
#include <QTextBrowser>
#include <QVBoxLayout>

HelpViewer::HelpViewer(QWidget *parent) : QDialog(parent), m_browser(new QTextBrowser(this))
{
    setObjectName(QStringLiteral("helpViewer"));
    setWindowTitle(QStringLiteral("Ajuda"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_browser);
    resize(560, 420);
}

void HelpViewer::showTopic(const QString &helpFile, int context)
{
    m_topic = QStringLiteral("%1#%2").arg(helpFile).arg(context);
    // "Zeb.HLP" with context 12 gives :/help/zeb.hlp/12.html; resource names are case-sensitive,
    // so the pages must be stored in lower case.
    const QString page = QStringLiteral(":/help/%1/%2.html").arg(helpFile.toLower()).arg(context);
    QFile file(page);
    if (file.open(QIODevice::ReadOnly))
        m_browser->setHtml(QString::fromUtf8(file.readAll()));
    else
        m_browser->setHtml(QStringLiteral("<p>Tópico de ajuda %1 não encontrado em %2.</p>")
                               .arg(context)
                               .arg(helpFile.toHtmlEscaped()));
    setWindowTitle(QStringLiteral("Ajuda - %1").arg(helpFile));
    // show() alone would leave an already open window behind the others.
    show();
    raise();
    activateWindow();
}
