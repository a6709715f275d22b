/*
 * Turns one received line of JSON-RPC into one answer line plus what the caller must know about
 * it: whether to close, whether the request was valid, whether the database failed, and what to
 * log. A line is parsed, then each item goes through handleOne, which checks the token, routes the
 * method name to the remote module and lets it write its result straight into the output buffer.
 * Failures travel as exceptions and become error objects there, so one bad item in a batch does
 * not stop the others. The Outcome is shared by the items of a line, and its flags are set but not
 * reset along the way.
 */
#include "dispatcher.h"

#include "rdmcancelapurac.h"
#include "rotgeralbase/net/rpcmessage.h"
#include "rotgeralbase/net/sharedtoken.h"
#include "rpcfailure.h"
#include "workprogress.h"

#include <QElapsedTimer>
#include <QScopeGuard>

#include <optional>

namespace {

// A method name as the log shows it: short, and without line breaks that could forge a line.
QString forLog(const QString &method)
{
    // Cut before the replacement, so an enormous name costs no more than 100 characters of work. A
    // name such as "a", line feed, "b" is logged as "a?b".
    QString text = method.left(100);
    for (QChar &c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = QLatin1Char('?');
    }
    return text;
}

// Clears first because the buffer may hold the start of a result that was being written when the
// failure came; without this the answer would be two pieces of JSON run together.
void writeErrorTo(QByteArray *out, const QByteArray &id, int code, const QString &message)
{
    out->clear();
    JsonWriter writer(out);
    Rpc::writeError(writer, id, code, message);
}

} // namespace

// Looks at the method name alone, not at the token or the parameters, so a line that handle() will
// refuse can still count as writing. Items that failed to parse have no request and are skipped.
bool Dispatcher::writes(const Rpc::IncomingLine &parsed)
{
    static const QString cancel = RdmCancelApurac::moduleName() + QStringLiteral(".CancelaApurac");
    for (const Rpc::Incoming &item : parsed.items) {
        if (item.request && item.request->method == cancel)
            return true;
    }
    return false;
}

// For callers holding the raw line. One that has already parsed it, as writes() requires, can pass
// the parsed form to the other overload and spare a second parse.
Dispatcher::Outcome Dispatcher::handle(const QByteArray &line, const QString &peer)
{
    return handle(Rpc::parseRequestLine(line), peer);
}

Dispatcher::Outcome Dispatcher::handle(const Rpc::IncomingLine &parsed, const QString &peer)
{
    Outcome outcome;
    if (!parsed.batch) {
        // Needs at least one item in the parsed line, even when the text was not a valid request:
        // the error to answer with is carried by that item.
        handleOne(parsed.items.front(), peer, &outcome.response, outcome, true);
    } else {
        QByteArray all;
        bool any = false;
        {
            JsonWriter writer(&all);
            writer.beginArray();
            for (const Rpc::Incoming &item : parsed.items) {
                // Each item gets its own buffer because handleOne clears the one it is given, on
                // errors and for notifications; handed `all`, it would wipe the array built so
                // far.
                QByteArray one;
                handleOne(item, peer, &one, outcome, false);
                // A notification leaves its buffer empty and adds no element: a request and a
                // notification together give an array of one. With notifications alone the whole
                // answer is emptied below, since JSON-RPC wants silence there and not "[]".
                if (!one.isEmpty()) {
                    writer.raw(one);
                    any = true;
                }
            }
            writer.endArray();
            writer.finish();
        }
        // Only after the writer is gone: its finish would size the buffer back to what it wrote.
        if (!any)
            all.clear();
        outcome.response = std::move(all);
    }
    // The newline ends the answer for the client. An empty answer must stay empty, or a
    // notification would be answered with a blank line.
    if (!outcome.response.isEmpty())
        outcome.response.append('\n');
    return outcome;
}

void Dispatcher::handleOne(const Rpc::Incoming &item, const QString &peer, QByteArray *out,
                           Outcome &outcome, bool single)
{
    // Without a parsed request nobody can tell whether it was a notification, so this error is
    // kept, unlike those further down, which are dropped for notifications.
    if (!item.request) {
        writeErrorTo(out, item.id, item.errorCode, item.errorMessage);
        outcome.log << QStringLiteral("%1 requisição recusada (%2)").arg(peer).arg(item.errorCode);
        return;
    }
    const Rpc::Request &request = *item.request;
    // The writers below need some id even for a notification; "null" fills the place, and the text
    // is thrown away before returning.
    const QByteArray id = request.isNotification() ? QByteArrayLiteral("null") : request.id;
    const QString logged = forLog(request.method);
    QElapsedTimer clock;
    clock.start();
    QString note;
    try {
        // A token of the wrong type is as wrong as a wrong text where one is asked for.
        if (!m_token.isEmpty()
            && (request.tokenMalformed || !request.token
                || !SharedToken::matches(m_token, *request.token))) {
            // Stays set for the whole line: in a batch, one refused token closes the connection
            // after the answer, though the remaining items are still handled. The token is checked
            // before the method name, so a client without it does not learn which methods exist.
            outcome.closeAfter = true;
            throw RpcFailure(Rpc::AccessDenied,
                             QStringLiteral("Acesso negado: token ausente ou inválido."));
        }
        if (request.tokenMalformed)
            throw RpcFailure(Rpc::InvalidRequest,
                             QStringLiteral("Requisição inválida: \"token\" deve ser um texto."));
        // Split at the last dot because the module name has dots of its own:
        // "Zeb08800.rdmCancelApurac.GetNotasApur" gives "Zeb08800.rdmCancelApurac" and
        // "GetNotasApur". The test below refuses both a name without a dot (-1) and one that
        // starts with its only dot (0).
        const qsizetype dot = request.method.lastIndexOf(QLatin1Char('.'));
        if (dot <= 0)
            throw RpcFailure(Rpc::MethodNotFound,
                             QStringLiteral("Método \"%1\" desconhecido: informe o módulo remoto e "
                                            "o método, como em \"%2.GetNotasApur\".")
                                 .arg(request.method, RdmCancelApurac::moduleName()));
        const QString module = request.method.left(dot);
        const QString method = request.method.mid(dot + 1);
        if (module != RdmCancelApurac::moduleName())
            throw RpcFailure(Rpc::MethodNotFound,
                             QStringLiteral("O servidor de aplicação não hospeda o módulo remoto "
                                            "\"%1\".")
                                 .arg(module));
        if (!RdmCancelApurac::hasMethod(method))
            throw RpcFailure(
                Rpc::MethodNotFound,
                QStringLiteral("O módulo %1 não tem o método \"%2\".").arg(module, method));
        // Set before the parameters are looked at: a known method with bad parameters still
        // answers with an error, but counts as a valid request.
        outcome.accepted = true;
        if (!request.paramsError.isEmpty())
            throw RpcFailure(Rpc::InvalidParams,
                             QStringLiteral("Parâmetros inválidos: %1.").arg(request.paramsError));

        // Built anew for each item, so nothing it holds passes from one request to the next; what
        // lives on is m_sql, which is why its settings are undone below.
        RdmCancelApurac rdm(m_sql);
        RdmCancelApurac::Call call{request.params, peer, {}, {}};
        // Progress lines go to one request with an id only: the line names it.
        const bool reported
            = m_progress && single && request.wantsProgress && !request.isNotification();
        if (reported) {
            m_progress->arm(id);
            m_sql.setProgress(m_progress);
        }
        // m_sql outlives this request, while `parts` is a local. The guard runs on the normal
        // return and on every exception, so the next request never inherits these pointers.
        const auto unreport = qScopeGuard([this] {
            m_sql.setProgress(nullptr);
            m_sql.setPacketStream(nullptr);
        });
        std::optional<PartLines> parts;
        // Part lines leave as soon as they are written, ahead of `out`. An error afterwards
        // replaces the answer only; parts already sent are not called back.
        if (m_parts && single && request.wantsParts && !request.isNotification()) {
            parts.emplace(id, m_parts);
            m_sql.setPacketStream(&*parts);
        }
        out->clear();
        {
            // The writer has its own block so that it is gone before `out` may be cleared for a
            // notification. When invoke throws, it is likewise destroyed before the catch clears
            // the buffer.
            JsonWriter writer(out);
            Rpc::beginResult(writer, id);
            rdm.invoke(method, call, writer);
            Rpc::endResult(writer, call.byRef);
        }
        note = call.logNote;
        if (request.isNotification())
            out->clear();
        outcome.log << QStringLiteral("%1 %2 ok%3 %4 ms")
                           .arg(peer, logged,
                                note.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(note))
                           .arg(clock.elapsed());
        return;
    } catch (const RpcFailure &failure) {
        // An expected refusal: code and message were written for the client and go out unchanged.
        writeErrorTo(out, id, failure.code(), failure.message());
        outcome.log << QStringLiteral("%1 %2 erro %3 %4 ms")
                           .arg(peer, logged)
                           .arg(failure.code())
                           .arg(clock.elapsed());
    } catch (const ServerDbError &error) {
        // A busy database leaves databaseFailed unset, so the caller can tell waiting too long
        // from a broken connection. In both cases the detail goes to the log and the client gets a
        // fixed text.
        if (error.busy()) {
            // Not a failure: the database was in use for longer than the request may wait.
            writeErrorTo(out, id, Rpc::ServerError,
                         QStringLiteral("Servidor de aplicação ocupado; nada foi alterado. Tente "
                                        "novamente em instantes."));
            outcome.log << QStringLiteral("%1 %2 ocupado %3 ms: %4")
                               .arg(peer, logged)
                               .arg(clock.elapsed())
                               .arg(error.detail());
        } else {
            outcome.databaseFailed = true;
            // Interrupting the work at shutdown also surfaces as a database error; the flag tells
            // it apart so that the client and the log name the real cause.
            const bool stopped = m_abandoned && m_abandoned->load();
            writeErrorTo(out, id, Rpc::ServerError,
                         stopped ? QStringLiteral("O servidor de aplicação foi encerrado antes do "
                                                  "fim do trabalho; nada foi alterado.")
                                 : QStringLiteral("Falha no banco de dados do servidor de "
                                                  "aplicação; nada foi alterado."));
            outcome.log << QStringLiteral("%1 %2 erro de banco%3: %4")
                               .arg(peer, logged,
                                    stopped ? QStringLiteral(" (interrompido no encerramento)")
                                            : QString(),
                                    error.detail());
        }
    } catch (const std::exception &error) {
        writeErrorTo(out, id, Rpc::InternalError,
                     QStringLiteral("Erro interno do servidor de aplicação."));
        outcome.log << QStringLiteral("%1 %2 erro interno: %3")
                           .arg(peer, logged, QString::fromUtf8(error.what()));
    }
    // Reached after every caught failure, as success has returned above. The error text of a
    // notification is dropped, but its log line and flags remain in the outcome.
    if (request.isNotification())
        out->clear();
}
