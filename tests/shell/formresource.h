#pragma once

// The screen's Designer resource read as plain XML, so that a test can hold the live form
// against what the file says without copying its values.
#include <QFile>
#include <QHash>
#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QXmlStreamReader>

struct FormResource
{
    struct Property
    {
        QString name;
        QString type; // the value's element: rect, string, number, bool, enum, set, stringlist
        QVariant value;
    };
    struct Widget
    {
        QString name;
        QString className;
        QString parent; // empty for the resource's root
        QList<Property> properties;

        const Property *property(const QString &propertyName) const
        {
            for (const Property &p : properties)
                if (p.name == propertyName)
                    return &p;
            return nullptr;
        }
    };

    QList<Widget> widgets; // in the file's order, the root first
    QStringList tabstops;
    QString error;

    const Widget *widget(const QString &name) const
    {
        for (const Widget &w : widgets)
            if (w.name == name)
                return &w;
        return nullptr;
    }

    static FormResource load(const QString &path)
    {
        FormResource form;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            form.error = file.errorString();
            return form;
        }
        QXmlStreamReader xml(&file);
        QStringList open; // the widgets being read, innermost last
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.isEndElement() && xml.name() == u"widget") {
                open.removeLast();
            } else if (xml.isStartElement() && xml.name() == u"widget") {
                Widget w;
                w.name = xml.attributes().value(QLatin1String("name")).toString();
                w.className = xml.attributes().value(QLatin1String("class")).toString();
                w.parent = open.isEmpty() ? QString() : open.last();
                form.widgets.append(w);
                open.append(w.name);
            } else if (xml.isStartElement() && xml.name() == u"property" && !open.isEmpty()) {
                Property p;
                p.name = xml.attributes().value(QLatin1String("name")).toString();
                readValue(xml, p);
                form.widgets.last().properties.append(p);
            } else if (xml.isStartElement() && xml.name() == u"tabstop") {
                form.tabstops.append(xml.readElementText());
            }
        }
        if (xml.hasError())
            form.error = xml.errorString();
        return form;
    }

private:
    // Reads the value of the property just opened, up to and including its end.
    static void readValue(QXmlStreamReader &xml, Property &p)
    {
        if (!xml.readNextStartElement())
            return;
        p.type = xml.name().toString();
        if (p.type == u"rect") {
            QHash<QString, int> parts;
            while (xml.readNextStartElement())
                parts.insert(xml.name().toString(), xml.readElementText().toInt());
            p.value = QRect(parts.value(QStringLiteral("x")), parts.value(QStringLiteral("y")),
                            parts.value(QStringLiteral("width")),
                            parts.value(QStringLiteral("height")));
        } else if (p.type == u"stringlist") {
            QStringList items;
            while (xml.readNextStartElement())
                items.append(xml.readElementText());
            p.value = items;
        } else if (p.type == u"number") {
            p.value = xml.readElementText().toInt();
        } else if (p.type == u"bool") {
            p.value = xml.readElementText() == u"true";
        } else {
            p.value = xml.readElementText();
        }
        xml.skipCurrentElement(); // the property's own end
    }
};
