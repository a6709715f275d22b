/*
 * Finds a screen module's library, loads it and hands out its exported symbols by name. load tries
 * candidates in order and runs Initialize on the first that loads; unload mirrors it by running
 * Finalize before the library goes.
 */
#include "moduleloader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

ModuleLoader::ModuleLoader(QString name) : m_name(std::move(name)) {}

// The module's forms may outlive the loader during shutdown: it is never unloaded implicitly.
ModuleLoader::~ModuleLoader() = default;

bool ModuleLoader::load(const QString &explicitPath, QString *error)
{
    QStringList candidates;
    if (!explicitPath.isEmpty())
        candidates << explicitPath;
    const QDir app(QCoreApplication::applicationDirPath());
    const QString file = QStringLiteral("lib%1.so").arg(m_name);
    // For Zeb08800 without an explicit path the order is ../lib/libZeb08800.so,
    // ../lib/zeb/libZeb08800.so, then the bare name Zeb08800.
    candidates << app.filePath(QStringLiteral("../lib/") + file)
               << app.filePath(QStringLiteral("../lib/zeb/") + file) << m_name;
    QStringList tried;
    for (const QString &candidate : candidates) {
        // Missing files are passed over silently, so the final message holds only real load
        // errors. The bare name has no slash and skips this test, leaving the search to the
        // system's library path.
        if (candidate.contains(QLatin1Char('/')) && !QFileInfo::exists(candidate))
            continue;
        m_library.setFileName(candidate);
        if (m_library.load()) {
            // Initialize is optional, and a module may already have run it from a static object
            // while loading, so it must tolerate a second call.
            auto initialize = entry("Initialize");
            if (initialize)
                initialize();
            return true;
        }
        tried << m_library.errorString();
    }
    *error = QStringLiteral("Não foi possível carregar o módulo %1.\n%2")
                 .arg(m_name, tried.join('\n'));
    return false;
}

ModuleLoader::EntryPoint ModuleLoader::entry(const char *name) const
{
    return reinterpret_cast<EntryPoint>(m_library.resolve(name));
}

void *ModuleLoader::variable(const char *name) const
{
    return reinterpret_cast<void *>(m_library.resolve(name));
}

void ModuleLoader::unload()
{
    if (!m_library.isLoaded())
        return;
    // Finalize lives in the library's own code, so it has to run while that code is still mapped.
    if (auto finalize = entry("Finalize"))
        finalize();
    m_library.unload();
}
