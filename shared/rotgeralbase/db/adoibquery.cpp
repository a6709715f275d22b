/*
 * Runs one of a query's SQL texts on the connected database and copies the result into a typed
 * table for its data set. Open calls BeforeOpen, then fetch picks the link and dialect, replaces
 * named parameters with placeholders, binds their values by position and reads the rows, which
 * LoadTable puts in place. Opening the inner data set leads back to the query's Open, so both
 * entrances take the same path. Parameters are gathered from all four texts, so a value set by
 * name serves whichever text the dialect picks.
 */
#include "adoibquery.h"

#include <QRegularExpression>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>

#include <cmath>
#include <limits>

namespace {

// How each database kind is spoken to: which text it runs, through which of the module's
// components, and how a parameter is written in the text sent.
struct Dialect
{
    DbKind kind;
    // A pointer to member lets one constant table serve every query object: this->*text reads the
    // list of the query at hand.
    QStringList TADOIBQuery::*text;
    bool interBase; // through DataBase/Transaction rather than ADOConnection
    QString (*placeholder)(const QString &value);
};

QString plainPlaceholder(const QString &)
{
    return QStringLiteral("?");
}

// Firebird types a bare parameter after what it is compared with and refuses a longer text
// ("string right truncation"): an acronym typed one letter too long would be a database error
// instead of no company. Casting the parameter to the length of its own value keeps every
// comparison on the whole text.
QString firebirdPlaceholder(const QString &value)
{
    // "ABC" gives CAST(? AS VARCHAR(3)). An empty value gives VARCHAR(1), since a length of zero
    // is not valid SQL. size() counts UTF-16 units, so it is never below the number of characters.
    return QStringLiteral("CAST(? AS VARCHAR(%1))").arg(qMax<qsizetype>(1, value.size()));
}

// At up to four bytes a character, 8191 * 4 = 32764 still fits, while 8192 would need 32768.
constexpr qsizetype kFirebirdMaxText = 8191; // 32765 bytes of UTF-8

const Dialect kDialects[] = {
    // SQLite runs the Oracle texts: NVL is registered on each connection.
    {DbKind::SQLite, &TADOIBQuery::SQL_ORACLE, false, plainPlaceholder},
    {DbKind::Firebird, &TADOIBQuery::SQL_IB, true, firebirdPlaceholder},
    {DbKind::MSSQL, &TADOIBQuery::SQL_MSSQL, false, plainPlaceholder},
    {DbKind::Oracle, &TADOIBQuery::SQL_ORACLE, false, plainPlaceholder},
    // PostgreSQL runs the SQL Server texts: zeb-db creates ISNULL there.
    {DbKind::PostgreSQL, &TADOIBQuery::SQL_MSSQL, false, plainPlaceholder},
};

const Dialect &dialectOf(DbKind kind)
{
    for (const Dialect &d : kDialects) {
        if (d.kind == kind)
            return d;
    }
    // A kind missing from the table is handled as its first entry, so the order of the table
    // matters here.
    return kDialects[0];
}

// An empty list and one holding only whitespace both count as blank, so either makes the query
// fall back to its common text.
bool isBlank(const QStringList &lines)
{
    for (const QString &line : lines) {
        if (!line.trimmed().isEmpty())
            return false;
    }
    return true;
}

FieldKind kindOf(TFieldType type)
{
    switch (type) {
    case TFieldType::ftDateTime:
        return FieldKind::DateTime;
    case TFieldType::ftFloat:
        return FieldKind::Float;
    case TFieldType::ftString:
        break;
    }
    return FieldKind::String;
}

// Used when the data set has no fields to dictate the kinds: the driver's reported type decides. A
// type not listed, such as bool, is kept as text.
FieldKind kindOf(QMetaType type)
{
    switch (type.id()) {
    case QMetaType::QDate:
    case QMetaType::QDateTime:
        return FieldKind::DateTime;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return FieldKind::Float;
    default:
        return FieldKind::String;
    }
}

// SQLite keeps date-times as ISO text: "2024-03-31", "2024-03-31 13:45:30", with 'T' or a
// fraction of a second as Qt writes them. A zone designator is ignored: the platform's value is
// the wall-clock time as written.
bool parseIsoDateTime(const QString &text, TDateTime *value)
{
    // Groups 1 to 3 are the date, 4 to 6 the time and 7 the fraction. Hours and minutes come
    // together or not at all: "2024-03-31 13:45" matches, "2024-03-31 13" does not.
    static const QRegularExpression re(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d+))?)?)?)"
        R"(\s*(?:Z|[+-]\d{2}(?::?\d{2})?)?$)"));
    const QRegularExpressionMatch m = re.match(text.trimmed());
    if (!m.hasMatch())
        return false;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    if (!date.isValid())
        return false;
    // A date alone stays at midnight and adds nothing to the day number; 12:00 would add 43200000
    // / 86400000 = 0.5.
    QTime time(0, 0);
    if (m.hasCaptured(4)) {
        int ms = 0;
        // The digits are read as a decimal fraction, not as a count of milliseconds: ".5" gives
        // 500 and ".123456" gives 123.
        if (m.hasCaptured(7))
            ms = int(std::lround((QStringLiteral("0.") + m.captured(7)).toDouble() * 1000.0));
        time = QTime(m.captured(4).toInt(), m.captured(5).toInt(),
                     m.hasCaptured(6) ? m.captured(6).toInt() : 0);
        if (!time.isValid())
            return false;
        // A fraction of .9996 rounds to 1000 ms. The cap keeps it within its second, so
        // 23:59:59.9996 cannot wrap to midnight of the same date.
        time = time.addMSecs(qMin(ms, 999));
    }
    *value = DateTimeValue::fromDate(date) + time.msecsSinceStartOfDay() / 86400000.0;
    return true;
}

// Shortens a value for an error message to 40 characters and dots.
QString valueText(const QVariant &value)
{
    QString text = value.toString();
    if (text.size() > 40)
        text = text.left(40) + QStringLiteral("...");
    return text;
}

} // namespace

TADOIBDataSet::TADOIBDataSet(TADOIBQuery *query)
    : TDataSet(query, QStringLiteral("Query")), m_query(query)
{}

void TADOIBDataSet::Open()
{
    m_query->Open();
}

TADOIBQuery::TADOIBQuery(QObject *owner, const QString &name)
    : QObject(owner), m_query(new TADOIBDataSet(this))
{
    setObjectName(name);
}

TADOIBQuery::~TADOIBQuery() = default;

QString TADOIBQuery::effectiveSqlText(DbKind kind) const
{
    // The dialect's own text replaces the common one as a whole; the two are never merged.
    const QStringList &own = this->*(dialectOf(kind).text);
    return (isBlank(own) ? SQL : own).join(QLatin1Char('\n'));
}

// The text lists can be changed directly, with no setter to notice it, so each lookup compares the
// joined texts with those scanned last and rescans only on a difference.
void TADOIBQuery::refreshParams()
{
    // The separator marks where each list ends, so moving a line from one list to the next still
    // counts as a change.
    const QString all
        = QStringList{SQL.join(QLatin1Char('\n')), SQL_ORACLE.join(QLatin1Char('\n')),
                      SQL_MSSQL.join(QLatin1Char('\n')), SQL_IB.join(QLatin1Char('\n'))}
              .join(QChar(0x1f));
    if (all == m_scannedText && !m_scannedText.isNull())
        return;
    m_scannedText = all;
    // Parameters are only added, never removed, so values already set survive a change of text.
    // Names differing only in case share one TParam, and each is allocated separately, so pointers
    // handed out earlier stay valid as the list grows.
    for (const QStringList *text : {&SQL, &SQL_ORACLE, &SQL_MSSQL, &SQL_IB}) {
        for (const QString &name : splitSqlParams(text->join(QLatin1Char('\n'))).params) {
            bool known = false;
            for (const auto &p : m_params)
                known = known || p->Name().compare(name, Qt::CaseInsensitive) == 0;
            if (!known)
                m_params.push_back(std::make_unique<TParam>(name));
        }
    }
}

TParam *TADOIBQuery::FindParam(const QString &name)
{
    refreshParams();
    for (const auto &p : m_params) {
        if (p->Name().compare(name, Qt::CaseInsensitive) == 0)
            return p.get();
    }
    return nullptr;
}

TParam *TADOIBQuery::ParamByName(const QString &name)
{
    if (TParam *p = FindParam(name))
        return p;
    throw EDatabaseError(
        QStringLiteral("Parâmetro não encontrado na consulta %1: %2.").arg(Name(), name));
}

QStringList TADOIBQuery::ParamNames()
{
    refreshParams();
    QStringList names;
    for (const auto &p : m_params)
        names.append(p->Name());
    return names;
}

// Searches by component name (qryCiaSGCIA), whereas the data set's FindField goes by column name
// (SGCIA).
TField *TADOIBQuery::FieldObject(QStringView name) const
{
    for (const auto &f : m_query->Fields()) {
        if (QStringView(f->Name()).compare(name, Qt::CaseInsensitive) == 0)
            return f.get();
    }
    throw EDatabaseError(
        QStringLiteral("Campo %1 não existe na consulta %2.").arg(name.toString(), Name()));
}

void TADOIBQuery::SetActive(bool active)
{
    if (active)
        Open();
    else
        Close();
}

void TADOIBQuery::Close()
{
    m_query->Close();
}

void TADOIBQuery::Open()
{
    // An open query keeps its rows; reading again needs a Close first. m_opening stops a
    // BeforeOpen handler that opens this same query from recursing.
    if (Active() || m_opening)
        return;
    m_opening = true;
    // Clears the flag on every way out, exceptions included. Otherwise one failed open would make
    // all later ones return silently.
    struct Reset
    {
        bool &flag;
        ~Reset() { flag = false; }
    } reset{m_opening};
    // Comes before fetch, so a handler can still set parameter values or change the SQL for this
    // run.
    if (BeforeOpen)
        BeforeOpen(m_query);
    DataTablePtr table = fetch();
    try {
        m_query->LoadTable(std::move(table));
    } catch (const EPacketError &e) {
        // A table the data set refuses leaves it closed, and callers meet the same exception type
        // as for a database error.
        m_query->Close();
        throw EDatabaseError(e.Message());
    }
}

// Writes the kind only when a component is set, so the caller must initialise it. ADOConnection is
// asked first, but a Firebird kind then switches to DataBase; the result is null when the
// component that the kind calls for is unset.
const TDbLink *TADOIBQuery::linkFor(DbKind *kind) const
{
    const TDbLink *any = ADOConnection ? static_cast<const TDbLink *>(ADOConnection)
                                       : static_cast<const TDbLink *>(DataBase);
    if (!any)
        return nullptr;
    *kind = any->Kind();
    if (dialectOf(*kind).interBase)
        return DataBase;
    return ADOConnection;
}

DataTablePtr TADOIBQuery::fetch()
{
    DbKind kind = DbKind::SQLite;
    const TDbLink *link = linkFor(&kind);
    // Done before Connected is asked, so that the test below sees the state after any reopening.
    if (link)
        link->Module()->ReopenIfBroken();
    if (!link || !link->Connected()) {
        throw EDatabaseError(
            QStringLiteral("Não há conexão com o banco de dados para a consulta %1.").arg(Name()));
    }
    const Dialect &dialect = dialectOf(kind);
    const QString text = effectiveSqlText(kind);
    if (text.trimmed().isEmpty()) {
        throw EDatabaseError(QStringLiteral("A consulta %1 não tem texto SQL para %2.")
                                 .arg(Name(), dbKindName(kind)));
    }

    // BeforeOpen may have changed the texts. Every name split out below must have its TParam,
    // because the loop uses FindParam's result without a null check.
    refreshParams();
    const SqlParamSplit split = splitSqlParams(text);
    // Pieces and placeholders alternate, so n parameters need n + 1 pieces: two parameters give
    // piece 0, placeholder, piece 1, placeholder, piece 2. Values are appended in the same order,
    // which positional binding relies on.
    QString sent = split.pieces.first();
    QVariantList values;
    for (qsizetype i = 0; i < split.params.size(); ++i) {
        const TParam *param = FindParam(split.params.at(i));
        // The cast takes its length from the value, so a longer text would ask for a VARCHAR
        // beyond Firebird's limit.
        if (kind == DbKind::Firebird && param->AsString().size() > kFirebirdMaxText) {
            throw EDatabaseError(
                QStringLiteral("Valor longo demais para o parâmetro %1 da consulta %2.")
                    .arg(param->Name(), Name()));
        }
        sent += dialect.placeholder(param->AsString());
        sent += split.pieces.at(i + 1);
        values.append(param->boundValue());
    }

    // Always throws, so nothing after a call to it runs. The database's own message is preferred,
    // and Qt's general text stands in when that is empty.
    auto fail = [this](const QSqlError &error) {
        QString detail = error.databaseText().trimmed();
        if (detail.isEmpty())
            detail = error.text().trimmed();
        throw EDatabaseError(QStringLiteral("Erro ao consultar o banco de dados (%1).").arg(Name())
                             + (detail.isEmpty() ? QString() : QLatin1Char('\n') + detail));
    };

    // Prepares and binds from scratch on each call, so the same text and values can be run on a
    // second connection. Forward-only has to be set before exec; it spares the driver from caching
    // rows that are read just once.
    auto run = [&sent, &values](QSqlQuery &query) {
        query.setForwardOnly(true);
        if (!query.prepare(sent))
            return false;
        for (const QVariant &value : values)
            query.addBindValue(value);
        return query.exec();
    };
    QSqlQuery query(link->Database());
    if (!run(query)) {
        // Copied first, because the error is lost when the query object is replaced.
        const QSqlError error = query.lastError();
        query = QSqlQuery(); // the connection may be replaced below
        // A database server stopped or restarted since the last query leaves a dead
        // connection: it is opened afresh and this read runs once on the new one. A failure of
        // the statement itself is reported as it is.
        if (!link->Module()->ReopenIfLost())
            fail(error);
        // Asks for the database again, to use the connection as it stands after the reopening. A
        // second failure is final.
        query = QSqlQuery(link->Database());
        if (!run(query))
            fail(query.lastError());
    }

    struct Source
    {
        int index;
        QString name;
    };
    // Maps each table column to its position in the result: table column 0 may read result column
    // 3.
    std::vector<Source> sources;
    auto table = std::make_shared<DataTable>();
    const QSqlRecord record = query.record();
    // Existing fields set the columns, their order and their kinds. Result columns without a field
    // are skipped, while a field without a result column is an error.
    if (!m_query->Fields().empty()) {
        for (const auto &field : m_query->Fields()) {
            const int index = record.indexOf(field->FieldName());
            if (index < 0) {
                throw EDatabaseError(QStringLiteral("A consulta %1 não trouxe o campo %2.")
                                         .arg(Name(), field->FieldName()));
            }
            table->addColumn(field->FieldName(), kindOf(field->DataType()), field->Size());
            sources.push_back({index, field->FieldName()});
        }
    } else {
        for (int i = 0; i < record.count(); ++i) {
            table->addColumn(record.fieldName(i), kindOf(record.field(i).metaType()), 0);
            sources.push_back({i, record.fieldName(i)});
        }
    }

    qsizetype rows = 0;
    // The limit is tested before next, so no row beyond it is fetched. With a limit of 2 the loop
    // stops when rows reaches 2; zero or less means no limit.
    while ((ADOMaxRecords <= 0 || rows < ADOMaxRecords) && query.next()) {
        for (std::size_t c = 0; c < sources.size(); ++c) {
            DataColumn &column = table->column(int(c));
            const QVariant value = query.value(sources[c].index);
            // Numeric and date columns have NaN for null. Each column must receive one entry per
            // row, or its later values would shift against the other columns.
            if (value.isNull()) {
                if (column.kind() == FieldKind::String)
                    column.appendNull();
                else
                    column.appendNumber(std::numeric_limits<double>::quiet_NaN());
                continue;
            }
            switch (column.kind()) {
            case FieldKind::String:
                column.appendString(value.toString());
                break;
            case FieldKind::DateTime: {
                TDateTime dt = 0;
                // Drivers may deliver a date as a date type or as text, and text has to parse in
                // full. Any other type, such as a plain number, is refused rather than taken for a
                // day count.
                const int type = value.metaType().id();
                bool ok = true;
                if (type == QMetaType::QDateTime)
                    dt = DateTimeValue::fromDateTime(value.toDateTime());
                else if (type == QMetaType::QDate)
                    dt = DateTimeValue::fromDate(value.toDate());
                else if (type == QMetaType::QString || type == QMetaType::QByteArray)
                    ok = parseIsoDateTime(value.toString(), &dt);
                else
                    ok = false;
                if (!ok) {
                    throw EDatabaseError(QStringLiteral("Data inválida no campo %1 da consulta "
                                                        "%2: %3.")
                                             .arg(sources[c].name, Name(), valueText(value)));
                }
                column.appendNumber(dt);
                break;
            }
            case FieldKind::Float: {
                bool ok = false;
                // Numeric text converts too: "12.5" gives 12.5, while "abc" clears ok and raises
                // an error instead of passing as 0.
                const double number = value.toDouble(&ok);
                if (!ok) {
                    throw EDatabaseError(QStringLiteral("Número inválido no campo %1 da consulta "
                                                        "%2: %3.")
                                             .arg(sources[c].name, Name(), valueText(value)));
                }
                column.appendNumber(number);
                break;
            }
            }
        }
        ++rows;
    }
    // next returns false both at the end and on a failure. This check tells them apart, so an
    // interrupted read is not taken for a complete, shorter result.
    if (query.lastError().isValid())
        fail(query.lastError());
    return table;
}
