/*
 * Downloads one URL at a time into a device that the caller owns and must keep alive until the
 * fetch ends. OpenURL checks the address and starts the reply, onReadyRead writes the pieces as
 * they come, and onFinished decides between finished and failed. A non-null m_reply means busy; it
 * is cleared before either signal, so a handler may start the next fetch at once. After a failure
 * the device may already hold part of the content.
 */
#include "updateclient/inet.h"

#include "engine/system/replacefile.h"

#include <QIODevice>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

Inet::Inet(QObject *parent) : QObject(parent)
{
    // Never follow a redirect from https down to http.
    m_manager.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

bool Inet::OpenURL(const QString &url, QIODevice *sink)
{
    if (m_reply) {
        m_errorString = tr("A download is already running.");
        return false;
    }
    if (!isFetchable(url)) {
        m_errorString = unfetchableReason(url);
        return false;
    }
    QNetworkRequest request(QUrl(url, QUrl::StrictMode));
    request.setTransferTimeout(m_stallTimeout);
    m_sink = sink;
    m_reply = m_manager.get(request);
    connect(m_reply, &QNetworkReply::readyRead, this, &Inet::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &Inet::onFinished);
    connect(m_reply, &QNetworkReply::downloadProgress, this, &Inet::progress);
    return true;
}

bool Inet::isFetchable(const QString &url)
{
    const QUrl parsed(url, QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    return parsed.isValid() && !parsed.host().isEmpty()
           && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

QString Inet::unfetchableReason(const QString &url)
{
    return tr("Only http and https addresses are downloaded, and \"%1\" is none.").arg(url);
}

bool Inet::statusIsSuccess(QString *reason) const
{
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Without an HTTP answer, as when the connection fails, there is no status to judge;
    // onFinished then goes by the reply's error.
    if (!status.isValid())
        return true;
    const int code = status.toInt();
    if (code >= 200 && code < 300)
        return true;
    const QByteArray location = m_reply->rawHeader("Location");
    if (reason && code >= 300 && code < 400 && !location.isEmpty()) {
        // A redirect is followed only to http or https; any other is refused
        // and comes here.
        *reason = redirectReason(m_reply->url().resolved(QUrl::fromEncoded(location)));
        return false;
    }
    if (reason) {
        const QString phrase = m_reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        *reason = tr("The server answered %1 %2.").arg(code).arg(phrase).trimmed();
    }
    return false;
}

void Inet::onReadyRead()
{
    if (!m_reply)
        return;
    // Read before the status is looked at, so that an error page is drained and does not pile up
    // in the reply.
    const QByteArray chunk = m_reply->readAll();
    // An error page is never content; the failure is told when the reply ends.
    if (!statusIsSuccess(nullptr))
        return;
    QString reason;
    if (!writeAll(*m_sink, chunk, &reason))
        fail(reason);
}

void Inet::onFinished()
{
    if (!m_reply)
        return;
    QString reason;
    // Tested before error(), because Qt reports a status such as 404 as an error too, and this
    // reason names the code.
    if (!statusIsSuccess(&reason)) {
        fail(reason);
        return;
    }
    if (m_reply->error() == QNetworkReply::OperationCanceledError) {
        // Only the transfer timeout cancels a reply that is still ours: a
        // cancel of the person's or the program's disconnects it first.
        fail(stallReason());
        return;
    }
    if (m_reply->error() != QNetworkReply::NoError) {
        fail(m_reply->errorString());
        return;
    }
    // Redirects may have changed the address since OpenURL checked it.
    if (!isFetchable(m_reply->url().toString())) {
        fail(redirectReason(m_reply->url()));
        return;
    }
    const QByteArray rest = m_reply->readAll();
    if (!writeAll(*m_sink, rest, &reason)) {
        fail(reason);
        return;
    }
    // This runs inside the reply's own signal, so the reply must not be deleted directly.
    m_reply->deleteLater();
    m_reply = nullptr;
    emit finished();
}

void Inet::setStallTimeout(int milliseconds)
{
    m_stallTimeout = milliseconds;
}

QString Inet::stallReason() const
{
    // Dividing by 1000.0 keeps fractions: 60000 gives "60" and 1500 gives "1.5".
    return tr("The server sent nothing for %1 seconds, so the download was given up.")
            .arg(QString::number(m_stallTimeout / 1000.0));
}

QString Inet::redirectReason(const QUrl &target)
{
    return tr("The server sent the download to \"%1\", which is not followed.").arg(target.toString());
}

void Inet::fail(const QString &reason)
{
    // Detaches the reply first, so its later finished signal cannot report a second outcome.
    cancel();
    m_errorString = reason;
    emit failed(reason);
}

void Inet::cancel()
{
    if (m_reply) {
        QNetworkReply *reply = m_reply;
        m_reply = nullptr;
        // abort() emits finished at once; still connected, a plain cancel would run into
        // onFinished.
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
}
