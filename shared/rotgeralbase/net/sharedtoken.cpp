/*
 * Reads a shared secret from the environment or from a private file, and compares two secrets
 * through their digests. The variable holding the token itself wins over the one naming a file,
 * which is then not looked at. With neither set the call succeeds and leaves the token empty, so a
 * caller must tell failure from "no token" by the return value.
 */
#include "sharedtoken.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace SharedToken {

bool fromEnvironment(QString *token, QString *error)
{
    token->clear();
    const QString inline_ = qEnvironmentVariable("ZEB_APPSERVER_TOKEN");
    const QString path = qEnvironmentVariable("ZEB_APPSERVER_TOKEN_FILE");
    if (qEnvironmentVariableIsSet("ZEB_APPSERVER_TOKEN")) {
        // Set but empty is a mistake, not a wish for no token: nothing would be asked.
        if (inline_.trimmed().isEmpty()) {
            *error = QStringLiteral("A variável ZEB_APPSERVER_TOKEN está definida, mas vazia: "
                                    "informe o token ou remova a variável.");
            return false;
        }
        *token = inline_;
        return true;
    }
    if (path.isEmpty())
        return true;

    const QFileInfo info(path);
    if (!info.exists() || !info.isFile()) {
        *error = QStringLiteral("Arquivo do token não encontrado: %1").arg(path);
        return false;
    }
    // One of these bits is enough to refuse the file: mode 0640 carries ReadGroup and fails, 0600
    // carries none and passes.
    const QFileDevice::Permissions open = QFileDevice::ReadGroup | QFileDevice::WriteGroup
        | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther
        | QFileDevice::ExeOther;
    if (info.ownerId() != ::getuid() || (info.permissions() & open)) {
        *error = QStringLiteral("O arquivo do token %1 deve pertencer ao usuário e ser legível "
                                "só por ele (chmod 600).")
                     .arg(path);
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("Não foi possível ler o arquivo do token %1.").arg(path);
        return false;
    }
    // Trimming drops the line break an editor leaves at the end, which would otherwise become part
    // of the token.
    const QString text = QString::fromUtf8(file.read(64 * 1024)).trimmed();
    if (text.isEmpty()) {
        *error = QStringLiteral("O arquivo do token %1 está vazio.").arg(path);
        return false;
    }
    *token = text;
    return true;
}

bool matches(const QString &expected, const QString &given)
{
    // Digests have one length, so neither the length nor the first difference shows in the time.
    const QByteArray a = QCryptographicHash::hash(expected.toUtf8(), QCryptographicHash::Sha256);
    const QByteArray b = QCryptographicHash::hash(given.toUtf8(), QCryptographicHash::Sha256);
    // OR keeps a bit once it is set, so a later equal byte cannot hide an earlier difference.
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

} // namespace SharedToken
