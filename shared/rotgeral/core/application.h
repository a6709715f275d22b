#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

#include <QMdiArea>
#include <QWidget>

// The application object: the host's main form, the area where child forms live, and help.
class TApplication : public QObject
{
    Q_OBJECT
public:
    static TApplication *instance();

    QWidget *MainForm() const { return m_mainForm; }
    void setMainForm(QWidget *mainForm) { m_mainForm = mainForm; }
    QMdiArea *mdiArea() const { return m_mdiArea; }
    void setMdiArea(QMdiArea *area) { m_mdiArea = area; }

    // Creates a form and stores it in `reference` before the form's creation handlers run,
    // as the platform does.
    template<class Form>
    void CreateForm(Form *&reference)
    {
        reference = new Form();
        reference->Create();
    }

    // F1 on a form: the host shows the topic.
    std::function<void(const QString &helpFile, int context)> helpHandler;
    void HelpContext(const QString &helpFile, int context);

private:
    TApplication() = default;
    QPointer<QWidget> m_mainForm;
    QPointer<QMdiArea> m_mdiArea;
};

TApplication *Application();

// The screen's mouse cursor: crDefault 0, crHourGlass -11.
enum TCursor : int { crDefault = 0, crHourGlass = -11 };

class TScreen
{
public:
    int Cursor() const { return m_cursor; }
    void setCursor(int cursor);

private:
    int m_cursor = crDefault;
};

TScreen *Screen();
