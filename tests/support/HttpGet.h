#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QMap>

/// One answer of an HTTP server, as a test reads it.
struct SHttpAnswer
{
    int code = 0;                         // 0: no answer
    QMap<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
};

/// Sends one request over a socket of its own (with "Connection: close") and reads the
/// answer to its end. host is the Host header; empty: none is sent.
SHttpAnswer HttpRequest(const QHostAddress &address, quint16 port, const QByteArray &method,
                        const QByteArray &target, const QByteArray &host,
                        const QByteArray &extraHeaders = {});
