// Any bytes a client may send as the start of a connection, through the status server's request
// parser, and the Host header it finds through the Host check.

#include "status/HttpRequest.h"
#include "status/StatusSettings.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const SHttpParse parse = ParseHttpRequest(input);
    qsizetype blank = 0;
    while (input.mid(blank).startsWith("\r\n"))
        blank += 2;
    switch (parse.kind) {
    case SHttpParse::Kind::NeedMore:
        // Waiting for more must never mean holding more than one head's worth.
        if (input.size() - blank > kMaxRequestHead || input.mid(blank).contains("\r\n\r\n"))
            std::abort();
        break;
    case SHttpParse::Kind::Error:
        if (parse.error != 400 && parse.error != 431)
            std::abort();
        break;
    case SHttpParse::Kind::Request: {
        if (parse.consumed <= blank || parse.consumed > input.size() ||
            !input.first(parse.consumed).endsWith("\r\n\r\n") ||
            !parse.request.target.startsWith('/') || parse.request.method.isEmpty())
            std::abort();
        // The head alone reads the same: nothing after it changed what it says.
        const SHttpParse alone = ParseHttpRequest(input.first(parse.consumed));
        if (alone.kind != parse.kind || alone.consumed != parse.consumed ||
            alone.request.target != parse.request.target ||
            alone.request.host != parse.request.host || alone.request.close != parse.request.close)
            std::abort();
        static const SStatusSettings settings = [] {
            SStatusSettings s;
            s.address = QHostAddress(QHostAddress::LocalHost);
            s.port = 8470;
            s.hosts = {QStringLiteral("collector.example")};
            return s;
        }();
        (void)settings.HostAllowed(parse.request.host);
        break;
    }
    }
    return 0;
}
