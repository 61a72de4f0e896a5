#pragma once

#include <QByteArray>
#include <QByteArrayView>

/// The part of an HTTP/1.x request head the status server acts on.
struct SHttpRequest
{
    QByteArray method;
    QByteArray target; // origin form: starts with '/'
    QByteArray host;   // empty when absent or given more than once
    QByteArray authorization;
    bool close = false;   // the client asked to close, or speaks HTTP/1.0 without keep-alive
    bool hasBody = false; // a body follows, which the server does not read
};

/// What the start of a connection's input holds.
struct SHttpParse
{
    enum class Kind {
        NeedMore, // no complete head yet, and not too long so far
        Request,
        Error, // answer `error` and close: the input cannot be read further
    };
    Kind kind = Kind::NeedMore;
    SHttpRequest request;
    qsizetype consumed = 0; // bytes of the head, its blank line included
    int error = 0;          // 400 or 431
};

/// The longest head (request line and header fields) taken.
inline constexpr qsizetype kMaxRequestHead = 16 * 1024;

/// Reads the first request head from a connection's input. Pure: the same bytes give the same
/// answer, so the socket code stays a loop around it.
SHttpParse ParseHttpRequest(QByteArrayView input);
