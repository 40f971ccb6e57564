#pragma once

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QString>

class QIODevice;

// Fetches one URL into a device without blocking the event loop. Only http and
// https are fetched; an answer other than success (404, 500, a redirect that
// is not followed) is a failure, and its body is never passed on as content.
class Inet : public QObject
{
    Q_OBJECT

public:
    explicit Inet(QObject *parent = nullptr);

    // A transfer that moves no data for this long is given up.
    static constexpr int StallTimeout = 60000;
    // For the tests, which cannot wait a minute; applies to the next fetch.
    void setStallTimeout(int milliseconds);

    // Only these are ever fetched: the address comes from the network.
    static bool isFetchable(const QString &url);
    static QString unfetchableReason(const QString &url);

    // Starts the fetch; false, with errorString(), when it cannot start.
    bool OpenURL(const QString &url, QIODevice *sink);
    void cancel();
    bool isBusy() const { return m_reply != nullptr; }
    QString errorString() const { return m_errorString; }

signals:
    void progress(qint64 received, qint64 total);
    void finished();
    void failed(const QString &reason);

private:
    void onReadyRead();
    void onFinished();
    bool statusIsSuccess(QString *reason) const;
    QString stallReason() const;
    static QString redirectReason(const QUrl &target);
    void fail(const QString &reason);

    QNetworkAccessManager m_manager;
    QPointer<QNetworkReply> m_reply;
    QIODevice *m_sink = nullptr;
    QString m_errorString;
    int m_stallTimeout = StallTimeout;
};
