#pragma once

#include <QLibrary>
#include <QString>

// Loads a screen module and finds its entries. The module's own initialisation runs on load.
class ModuleLoader
{
public:
    using EntryPoint = void (*)();

    explicit ModuleLoader(QString name);
    ~ModuleLoader();

    // Looks in `explicitPath`, beside the host (../lib, ../lib/zeb) and on the library path.
    bool load(const QString &explicitPath, QString *error);
    bool isLoaded() const { return m_library.isLoaded(); }
    EntryPoint entry(const char *name) const;
    void *variable(const char *name) const;
    QString fileName() const { return m_library.fileName(); }
    void unload();

private:
    QString m_name;
    mutable QLibrary m_library;
};
