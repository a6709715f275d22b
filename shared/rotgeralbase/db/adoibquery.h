#pragma once

#include "dbconnection.h"
#include "dtmdbgeral.h"
#include "rotgeralbase/data/dataset.h"
#include "sqlparams.h"

#include <QFlags>
#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class TADOIBQuery;

// Field objects of the query component's data set.
class TADOIBStringField : public TStringField
{
public:
    using TStringField::TStringField;
};

class TADOIBDateTimeField : public TDateTimeField
{
public:
    using TDateTimeField::TDateTimeField;
};

// The data set a query exposes (`Query`): what its data source shows. Opening it, as a lookup
// button does with a closed data set, runs the owning query's Open.
class TADOIBDataSet : public TDataSet
{
    Q_OBJECT
public:
    explicit TADOIBDataSet(TADOIBQuery *query);
    TADOIBQuery *OwnerQuery() const { return m_query; }
    void Open() override;

private:
    TADOIBQuery *m_query;
};

// Settings of the platform's data-access layer. The component holds them as set; it only reads
// and always fetches every row to the client.
enum TADOLockType { ltUnspecified, ltReadOnly, ltPessimistic, ltOptimistic, ltBatchOptimistic };
enum TCursorLocation { clUseServer, clUseClient };
enum TCursorType { ctUnspecified, ctOpenForwardOnly, ctKeyset, ctDynamic, ctStatic };
enum TMarshalOption { moMarshalAll, moMarshalModifiedOnly };
enum TExecuteOption {
    eoAsyncExecute = 0x1,
    eoAsyncFetch = 0x2,
    eoAsyncFetchNonBlocking = 0x4,
    eoExecuteNoRecords = 0x8,
};
Q_DECLARE_FLAGS(TExecuteOptions, TExecuteOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(TExecuteOptions)

// A read-only query with one SQL text per database kind. Open runs BeforeOpen, picks the text of
// the connection's kind (the generic SQL where that one is blank), binds every parameter by name
// as a value, fetches all rows into a table typed by the declared field objects and loads it
// into `Query()`. A failed open leaves the query closed and raises EDatabaseError.
class TADOIBQuery : public QObject
{
    Q_OBJECT
public:
    explicit TADOIBQuery(QObject *owner = nullptr, const QString &name = QString());
    ~TADOIBQuery() override;

    QString Name() const { return objectName(); }

    // The texts, one line per element; sent joined by "\n".
    QStringList SQL;
    QStringList SQL_ORACLE;
    QStringList SQL_MSSQL;
    QStringList SQL_IB;

    // The text sent to a database of `kind`.
    QString effectiveSqlText(DbKind kind) const;

    TADOConnection *ADOConnection = nullptr;
    TIBDatabase *DataBase = nullptr;
    TIBTransaction *Transaction = nullptr;
    TADOLockType ADOLockType = ltOptimistic;
    TCursorLocation ADOCursorLocation = clUseClient;
    TCursorType ADOCursorType = ctKeyset;
    int ADOCacheSize = 1;
    int ADOMaxRecords = 0; // rows fetched at most; 0 for all
    TMarshalOption ADOMarshalOptions = moMarshalAll;
    TExecuteOptions ADOExecuteOptions;
    bool ParamCheck = true;
    bool AutoCalcFields = true;
    bool ADOEnableBCD = true;
    bool ADOPrepared = false;
    bool ADOFiltered = false;
    bool CachedUpdates = false;
    bool ObjectView = false;
    QString DataSource; // the name of the data source that shows Query()

    // Runs before every open, with the data set about to open.
    std::function<void(TDataSet *DataSet)> BeforeOpen;

    TADOIBDataSet *Query() const { return m_query; }

    // Parameters are those written in any of the texts, found again whenever a text changed;
    // values already set are kept. ParamByName raises EDatabaseError for an unknown name.
    TParam *ParamByName(const QString &name);
    TParam *FindParam(const QString &name);
    QStringList ParamNames();

    // A field object by its component name (qryCiaSGCIA); raises EDatabaseError when absent.
    TField *FieldObject(QStringView name) const;
    TField *FieldByName(QStringView fieldName) const { return m_query->FieldByName(fieldName); }

    // Opening an open query does nothing, as on the platform.
    void Open();
    void Close();
    bool Active() const { return m_query->Active(); }
    void SetActive(bool active);
    bool IsEmpty() const { return m_query->IsEmpty(); }

private:
    const TDbLink *linkFor(DbKind *kind) const;
    void refreshParams();
    DataTablePtr fetch();

    TADOIBDataSet *m_query;
    std::vector<std::unique_ptr<TParam>> m_params;
    QString m_scannedText;
    bool m_opening = false;
};
