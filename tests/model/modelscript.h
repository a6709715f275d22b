#pragma once

// The small language of the model's user actions, one action a line, and the seeded generator
// of random sequences of them. A failing sequence prints in this language and replays from a
// file as it printed (ZEB_MODEL_REPLAY).
//
//   type FIELD TEXT         click the field, Ctrl+A, Delete, then the keys of TEXT
//   clear FIELD             click the field, Ctrl+A, Delete
//   click TARGET            left click on a field, or on the list below its rows (dbgNotas)
//   key KEY                 Tab, Backtab (Shift+Tab), Up, Down, to the widget with the focus
//   lookup BUTTON esc       open the lookup with the mouse and close it with Esc
//   lookup BUTTON downesc   ... Down, Down, Esc
//   lookup BUTTON enter K   ... Down K times, Enter (row K, or the last row)
//   lookup BUTTON dbl K     ... double click on row K (or the last row)
//   drop FIELD TEXT         a drag with TEXT entered, moved and dropped at the field's start
//   paste TEXT              the clipboard set to TEXT, Ctrl+V to the widget with the focus
//   mpaste FIELD TEXT       the selection set to TEXT, middle click on the field
//   wheel TARGET up|down    one notch of the mouse wheel over a field or the list
//   window minimize|restore the screen's window (its MDI child), by its title bar buttons
//   confirm sim|nao         click Confirmar; the question is answered Sim (Enter) or Não (Esc)
//   server kill|start|restart  the application server killed, started again on its port
//   expect list N...        (replays only) the list shows exactly these invoice numbers
//   expect confirm on|off   (replays only) Confirmar is enabled or not
//   expect deleted N...     (replays only) the last confirm deleted exactly these invoices
//
// FIELD: medCdFilial, medSgCia, medNrApuracao, depDataIni, depDataFim. TARGET: a FIELD or
// dbgNotas. BUTTON: btpFilial, btpCompanhia, btnCtrlApurFat. TEXT is the rest of the line.
// Blank lines and lines starting with # are skipped.
#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>

#include <random>

namespace model {

struct Action
{
    QString verb; // type, clear, click, key, lookup, drop, paste, mpaste, wheel, window, ...
    QString target; // a field, button or key name, or the mode of window/confirm/server/expect
    QString mode; // lookup: esc, downesc, enter, dbl; wheel: up, down
    int row = 0; // lookup enter/dbl: the row
    QString text; // type, drop, paste, mpaste; expect: the values

    QString line() const
    {
        QStringList parts{verb};
        if (!target.isEmpty())
            parts << target;
        if (!mode.isEmpty())
            parts << mode;
        if (verb == u"lookup" && (mode == u"enter" || mode == u"dbl"))
            parts << QString::number(row);
        if (!text.isEmpty())
            parts << text;
        return parts.join(QLatin1Char(' '));
    }
};

using Script = QList<Action>;

inline const QStringList &fields()
{
    static const QStringList names{"medCdFilial", "medSgCia", "medNrApuracao", "depDataIni",
                                   "depDataFim"};
    return names;
}

inline const QStringList &buttons()
{
    static const QStringList names{"btpFilial", "btpCompanhia", "btnCtrlApurFat"};
    return names;
}

inline QString format(const Script &script)
{
    QStringList lines;
    for (const Action &a : script)
        lines << a.line();
    return lines.join(QLatin1Char('\n'));
}

// One line into an action; false with the reason when the line is not one.
inline bool parseLine(const QString &line, Action *out, QString *why)
{
    const QString trimmed = line.trimmed();
    const QStringList words = trimmed.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    auto rest = [&](int from) {
        // The text after `from` words, as written (inner blanks kept).
        qsizetype at = 0;
        for (int i = 0; i < from; ++i) {
            at = trimmed.indexOf(words[i], at) + words[i].size();
        }
        return trimmed.mid(at).trimmed();
    };
    auto need = [&](int n) {
        if (words.size() >= n)
            return true;
        *why = QStringLiteral("too few words: ") + trimmed;
        return false;
    };
    auto oneOf = [&](const QString &word, const QStringList &allowed) {
        if (allowed.contains(word))
            return true;
        *why = QStringLiteral("\"%1\" is not one of %2 in: %3")
                   .arg(word, allowed.join(QLatin1Char('|')), trimmed);
        return false;
    };
    if (!need(2))
        return false;
    Action a;
    a.verb = words[0];
    a.target = words[1];
    const QStringList targets = fields() + QStringList{QStringLiteral("dbgNotas")};
    if (a.verb == u"type" || a.verb == u"drop" || a.verb == u"mpaste") {
        if (!oneOf(a.target, fields()))
            return false;
        a.text = rest(2);
        if (a.verb != u"type" && a.text.isEmpty())
            return need(3);
    } else if (a.verb == u"clear") {
        if (!oneOf(a.target, fields()))
            return false;
    } else if (a.verb == u"click") {
        if (!oneOf(a.target, targets))
            return false;
    } else if (a.verb == u"key") {
        if (!oneOf(a.target, {"Tab", "Backtab", "Up", "Down"}))
            return false;
    } else if (a.verb == u"lookup") {
        if (!need(3) || !oneOf(a.target, buttons()))
            return false;
        a.mode = words[2];
        if (!oneOf(a.mode, {"esc", "downesc", "enter", "dbl"}))
            return false;
        if (a.mode == u"enter" || a.mode == u"dbl") {
            bool ok = false;
            a.row = words.value(3).toInt(&ok);
            if (!ok || a.row < 0) {
                *why = QStringLiteral("a row number is missing: ") + trimmed;
                return false;
            }
        }
    } else if (a.verb == u"paste") {
        a.target.clear();
        a.text = rest(1);
    } else if (a.verb == u"wheel") {
        if (!need(3) || !oneOf(a.target, targets))
            return false;
        a.mode = words[2];
        if (!oneOf(a.mode, {"up", "down"}))
            return false;
    } else if (a.verb == u"window") {
        if (!oneOf(a.target, {"minimize", "restore"}))
            return false;
    } else if (a.verb == u"confirm") {
        if (!oneOf(a.target, {"sim", "nao"}))
            return false;
    } else if (a.verb == u"server") {
        if (!oneOf(a.target, {"kill", "start", "restart"}))
            return false;
    } else if (a.verb == u"expect") {
        if (!oneOf(a.target, {"list", "confirm", "deleted"}))
            return false;
        a.text = rest(2);
        if (a.target == u"confirm" && !oneOf(a.text, {"on", "off"}))
            return false;
    } else {
        *why = QStringLiteral("unknown action: ") + trimmed;
        return false;
    }
    *out = a;
    return true;
}

inline bool parse(const QString &text, Script *out, QString *why)
{
    Script script;
    int number = 0;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        ++number;
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#')))
            continue;
        Action a;
        if (!parseLine(trimmed, &a, why)) {
            *why = QStringLiteral("line %1: %2").arg(number).arg(*why);
            return false;
        }
        script << a;
    }
    *out = script;
    return true;
}

// Random sequences of 5 to 25 actions. The weights lean to what is dangerous: the list loaded
// and holding the focus, then something that changes what the fields or the queries hold
// without moving the focus (a lookup, a drop, the wheel, the window, the server), then Sim.
// The values come from the demonstration data: the companies of branch 0001 and others, the
// numbers of TELSP's calculations and of nobody's, dates inside and outside them, bad dates.
class Generator
{
public:
    explicit Generator(quint64 seed) : m_random(seed) {}

    // Single actions mixed with runs of a few that make sense together: the list loaded for
    // some company and period, or something that leaves the focus where it is, then Sim.
    Script sequence()
    {
        Script script;
        const int length = between(5, 25);
        while (script.size() < length) {
            const int roll = between(0, 99);
            if (roll < 25) {
                script << loadList();
                // Often at once what leaves the focus in the list, and Sim.
                if (between(0, 2) > 0) {
                    script << disturbance();
                    if (between(0, 3) > 0)
                        script << make(QStringLiteral("confirm"), QStringLiteral("sim"));
                }
            } else if (roll < 40) {
                script << disturbance();
                if (between(0, 2) > 0)
                    script << make(QStringLiteral("confirm"), QStringLiteral("sim"));
            } else {
                script << action();
            }
        }
        return script.mid(0, length);
    }

private:
    struct Weighted
    {
        int weight;
        const char *value;
    };

    int between(int low, int high) // both included
    {
        return std::uniform_int_distribution<int>(low, high)(m_random);
    }

    template<std::size_t N>
    QString pick(const Weighted (&choices)[N])
    {
        int total = 0;
        for (const Weighted &c : choices)
            total += c.weight;
        int roll = between(0, total - 1);
        for (const Weighted &c : choices) {
            if (roll < c.weight)
                return QString::fromLatin1(c.value);
            roll -= c.weight;
        }
        return QString::fromLatin1(choices[N - 1].value);
    }

    QString field()
    {
        static const Weighted kFields[] = {{15, "medCdFilial"},
                                           {30, "medSgCia"},
                                           {25, "medNrApuracao"},
                                           {15, "depDataIni"},
                                           {15, "depDataFim"}};
        return pick(kFields);
    }

    QString target() { return between(0, 3) == 0 ? QStringLiteral("dbgNotas") : field(); }

    QString valueFor(const QString &field)
    {
        static const Weighted kBranches[] = {{50, "0001"}, {10, "1"},   {15, "0002"}, {10, "0010"},
                                             {5, "0020"},  {5, "9999"}, {5, ""}};
        static const Weighted kCompanies[]
            = {{45, "TELSP"}, {15, "AGUAS"}, {5, "BRFIB"}, {5, "COOPA"}, {8, "MVERD"}, {4, "XAVIE"},
               {3, "GASNE"},  {3, "ENSUL"},  {4, "XYZ"},   {3, "tel"},   {5, ""}};
        static const Weighted kNumbers[]
            = {{35, "1"}, {10, "2"}, {8, "3"},          {5, "4"},  {8, "5"},
               {5, "6"},  {5, "9"},  {8, "0000000001"}, {3, "77"}, {13, ""}};
        static const Weighted kDates[]
            = {{20, "01012024"}, {20, "31012024"}, {8, "01022024"}, {6, "29022024"},
               {8, "01052024"},  {8, "31052024"},  {6, "15012024"}, {5, "31122023"},
               {4, "32012024"},  {4, "3101"},      {5, "future"},   {6, ""}};
        if (field == u"medCdFilial")
            return pick(kBranches);
        if (field == u"medSgCia")
            return pick(kCompanies);
        if (field == u"medNrApuracao")
            return pick(kNumbers);
        const QString date = pick(kDates);
        if (date == u"future")
            return QDate::currentDate().addDays(30).toString(QStringLiteral("ddMMyyyy"));
        return date;
    }

    QString dropText()
    {
        static const Weighted kTexts[]
            = {{10, "01"}, {10, "15"},   {8, "02"}, {6, "2023"},       {8, "0102"},    {8, "0002"},
               {8, "1"},   {6, "AGUAS"}, {5, "9"},  {6, "01/02/2024"}, {4, "31122023"}};
        return pick(kTexts);
    }

    QString dropTarget()
    {
        static const Weighted kTargets[] = {{25, "depDataIni"},
                                            {25, "depDataFim"},
                                            {25, "medCdFilial"},
                                            {12, "medSgCia"},
                                            {13, "medNrApuracao"}};
        return pick(kTargets);
    }

    static Action make(const QString &verb, const QString &target, const QString &text = {})
    {
        Action a;
        a.verb = verb;
        a.target = target;
        a.text = text;
        return a;
    }

    Action lookupAction(const QString &button)
    {
        static const Weighted kModes[] = {{30, "esc"}, {25, "downesc"}, {30, "enter"}, {15, "dbl"}};
        Action a = make(QStringLiteral("lookup"), button);
        a.mode = pick(kModes);
        if (a.mode == u"enter" || a.mode == u"dbl")
            a.row = between(0, 4);
        return a;
    }

    // A company, then a number or a period (or neither), then into the list.
    Script loadList()
    {
        static const Weighted kCompanies[]
            = {{60, "TELSP"}, {20, "AGUAS"}, {10, "MVERD"}, {10, "BRFIB"}};
        static const Weighted kNumbers[] = {{50, "1"}, {15, "2"}, {10, "3"}, {15, "5"}, {10, "4"}};
        static const Weighted kPeriods[] = {{40, "01012024 31012024"},
                                            {15, "01022024 29022024"},
                                            {15, "15012024 31012024"},
                                            {10, "31122023 31012024"},
                                            {20, "01052024 31052024"}};
        Script run;
        if (between(0, 4) == 0)
            run << make(QStringLiteral("type"), QStringLiteral("medCdFilial"),
                        valueFor(QStringLiteral("medCdFilial")));
        if (between(0, 3) == 0) {
            Action a = lookupAction(QStringLiteral("btpCompanhia"));
            a.mode = QStringLiteral("enter");
            run << a;
        } else {
            run << make(QStringLiteral("type"), QStringLiteral("medSgCia"), pick(kCompanies));
        }
        const int how = between(0, 99);
        if (how < 45) {
            run << make(QStringLiteral("type"), QStringLiteral("medNrApuracao"), pick(kNumbers));
        } else if (how < 80) {
            const QStringList period = pick(kPeriods).split(QLatin1Char(' '));
            run << make(QStringLiteral("type"), QStringLiteral("depDataIni"), period[0])
                << make(QStringLiteral("type"), QStringLiteral("depDataFim"), period[1]);
        }
        run << make(QStringLiteral("click"), QStringLiteral("dbgNotas"));
        return run;
    }

    // What changes the fields, the queries or the connection without moving the focus.
    Script disturbance()
    {
        const int roll = between(0, 99);
        if (roll < 55) {
            static const Weighted kButtons[]
                = {{60, "btpCompanhia"}, {25, "btnCtrlApurFat"}, {15, "btpFilial"}};
            return {lookupAction(pick(kButtons))};
        }
        if (roll < 72)
            return {make(QStringLiteral("drop"), dropTarget(), dropText())};
        if (roll < 77)
            return {make(QStringLiteral("mpaste"), dropTarget(), dropText())};
        if (roll < 85) {
            Action a = make(QStringLiteral("wheel"), target());
            a.mode = between(0, 1) ? QStringLiteral("up") : QStringLiteral("down");
            return {a};
        }
        if (roll < 95)
            return {make(QStringLiteral("window"), QStringLiteral("minimize")),
                    make(QStringLiteral("window"), QStringLiteral("restore"))};
        return {make(QStringLiteral("server"), QStringLiteral("restart"))};
    }

    Action action()
    {
        static const Weighted kVerbs[]
            = {{16, "type"},   {3, "clear"},        {6, "click"},       {14, "list"},  {8, "key"},
               {14, "lookup"}, {7, "drop"},         {3, "paste"},       {3, "mpaste"}, {3, "wheel"},
               {4, "window"},  {12, "confirm sim"}, {4, "confirm nao"}, {4, "server"}};
        const QString verb = pick(kVerbs);
        Action a;
        if (verb == u"type") {
            a.verb = verb;
            a.target = field();
            a.text = valueFor(a.target);
        } else if (verb == u"clear") {
            a.verb = verb;
            a.target = field();
        } else if (verb == u"click") {
            a.verb = verb;
            a.target = field();
        } else if (verb == u"list") {
            a.verb = QStringLiteral("click");
            a.target = QStringLiteral("dbgNotas");
        } else if (verb == u"key") {
            static const Weighted kKeys[]
                = {{50, "Tab"}, {30, "Backtab"}, {10, "Down"}, {10, "Up"}};
            a.verb = verb;
            a.target = pick(kKeys);
        } else if (verb == u"lookup") {
            static const Weighted kButtons[]
                = {{50, "btpCompanhia"}, {30, "btnCtrlApurFat"}, {20, "btpFilial"}};
            a = lookupAction(pick(kButtons));
        } else if (verb == u"drop") {
            a.verb = verb;
            a.target = dropTarget();
            a.text = dropText();
        } else if (verb == u"paste") {
            a.verb = verb;
            a.text = dropText();
        } else if (verb == u"mpaste") {
            a.verb = verb;
            a.target = dropTarget();
            a.text = dropText();
        } else if (verb == u"wheel") {
            a.verb = verb;
            a.target = target();
            a.mode = between(0, 1) ? QStringLiteral("up") : QStringLiteral("down");
        } else if (verb == u"window") {
            a.verb = verb;
            a.target = between(0, 1) ? QStringLiteral("minimize") : QStringLiteral("restore");
        } else if (verb.startsWith(u"confirm")) {
            a.verb = QStringLiteral("confirm");
            a.target = verb.mid(8);
        } else {
            static const Weighted kServer[] = {{40, "restart"}, {30, "kill"}, {30, "start"}};
            a.verb = QStringLiteral("server");
            a.target = pick(kServer);
        }
        return a;
    }

    std::mt19937_64 m_random;
};

} // namespace model
