/*
 * Cuts the first HTTP/1.x request head off a connection's input and reduces it to the few fields
 * the server acts on. ParseHttpRequest finds the blank line that ends the head, checks the raw
 * bytes, has ParseRequestLine split the first line and then walks the header fields itself. Input
 * without a complete head yields NeedMore, so the caller can try again with more bytes; malformed
 * or overlong input yields an error code through Failed. Nothing is kept between calls: the
 * helpers work on views into the caller's buffer, and the result holds copies.
 */
#include "status/HttpRequest.h"

#include <QList>

namespace {

bool IsTokenChar(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

bool IsToken(QByteArrayView text)
{
    if (text.isEmpty())
        return false;
    for (const char c : text)
        if (!IsTokenChar(c))
            return false;
    return true;
}

bool IsTargetChar(char c)
{
    // Bytes from 0x80 up fail on either kind of char: as negative numbers where it is signed, by
    // the upper bound where it is not.
    return c > 0x20 && c < 0x7f;
}

QByteArrayView TrimBlanks(QByteArrayView text)
{
    while (!text.isEmpty() && (text.front() == ' ' || text.front() == '\t'))
        text = text.sliced(1);
    while (!text.isEmpty() && (text.back() == ' ' || text.back() == '\t'))
        text.chop(1);
    return text;
}

SHttpParse Failed(int code)
{
    SHttpParse parse;
    parse.kind = SHttpParse::Kind::Error;
    parse.error = code;
    return parse;
}

// Takes exactly two spaces: "GET /a HTTP/1.1" has them at 3 and 6, so the target is the 2 bytes
// from 4. The request is written only once every check has passed.
bool ParseRequestLine(QByteArrayView line, SHttpRequest &request, bool &http10)
{
    const qsizetype first = line.indexOf(' ');
    const qsizetype second = first < 0 ? -1 : line.indexOf(' ', first + 1);
    if (second < 0 || line.indexOf(' ', second + 1) >= 0)
        return false;
    const QByteArrayView method = line.first(first);
    const QByteArrayView target = line.sliced(first + 1, second - first - 1);
    const QByteArrayView version = line.sliced(second + 1);
    if (!IsToken(method) || target.isEmpty() || target.front() != '/')
        return false;
    for (const char c : target)
        if (!IsTargetChar(c))
            return false;
    if (version != "HTTP/1.1" && version != "HTTP/1.0")
        return false;
    request.method = method.toByteArray();
    request.target = target.toByteArray();
    http10 = version == "HTTP/1.0";
    return true;
}

} // namespace

SHttpParse ParseHttpRequest(QByteArrayView input)
{
    // Empty lines before a request are allowed (a client may end a body with an extra CRLF).
    qsizetype start = 0;
    while (input.sliced(start).startsWith("\r\n"))
        start += 2;
    const QByteArrayView rest = input.sliced(start);
    // The extra 4 bytes leave room for the blank line after a head of the full 16384 bytes. The
    // bound also keeps the search short however much input has piled up.
    const qsizetype end =
        rest.first(std::min(rest.size(), kMaxRequestHead + 4)).indexOf("\r\n\r\n");
    if (end < 0)
        return rest.size() > kMaxRequestHead ? Failed(431) : SHttpParse{};
    if (end > kMaxRequestHead)
        return Failed(431);

    SHttpParse parse;
    parse.kind = SHttpParse::Kind::Request;
    // Counts the skipped empty lines too, so that dropping this many bytes leaves the next request
    // at the front. An empty line followed by "GET / HTTP/1.1" and its blank line gives 2 + 14 + 4
    // = 20.
    parse.consumed = start + end + 4;
    SHttpRequest &request = parse.request;
    const QByteArrayView head = rest.first(end);
    // A bare CR or LF, or a NUL, inside the head lets two readers split it differently.
    for (qsizetype k = 0; k < head.size(); ++k) {
        const char c = head[k];
        if (c == '\0' || (c == '\r' && (k + 1 >= head.size() || head[k + 1] != '\n')) ||
            (c == '\n' && (k == 0 || head[k - 1] != '\r')))
            return Failed(400);
    }
    qsizetype lineEnd = head.indexOf("\r\n");
    if (lineEnd < 0)
        lineEnd = head.size();
    bool http10 = false;
    if (!ParseRequestLine(head.first(lineEnd), request, http10))
        return Failed(400);

    int hosts = 0;
    bool keepAlive = false;
    // With no header fields this lies past the end of the head, so the loop does not run and the
    // host stays empty.
    qsizetype at = lineEnd + 2;
    while (at < head.size()) {
        qsizetype next = head.indexOf("\r\n", at);
        if (next < 0)
            next = head.size();
        const QByteArrayView line = head.sliced(at, next - at);
        at = next + 2;
        // The name runs up to the colon, with no blank before it: a folded line (starting with
        // a blank) or "Host : x" is refused, as a proxy in front may read them otherwise.
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0 || !IsToken(line.first(colon)))
            return Failed(400);
        const QByteArray name = line.first(colon).toByteArray().toLower();
        const QByteArrayView value = TrimBlanks(line.sliced(colon + 1));
        if (name == "host") {
            request.host = value.toByteArray();
            ++hosts;
        } else if (name == "authorization") {
            request.authorization = value.toByteArray();
        } else if (name == "connection") {
            for (const QByteArray &option : value.toByteArray().toLower().split(',')) {
                const QByteArray word = option.trimmed();
                if (word == "close")
                    request.close = true;
                else if (word == "keep-alive")
                    keepAlive = true;
            }
        } else if (name == "content-length") {
            if (value.isEmpty())
                return Failed(400);
            for (const char c : value)
                if (c < '0' || c > '9')
                    return Failed(400);
            // Only zero or not matters, so the digits are never converted and cannot overflow:
            // "000" is no body, "010" is one. The "or" keeps a body found in an earlier field.
            request.hasBody = request.hasBody || value.count('0') != value.size();
        } else if (name == "transfer-encoding") {
            request.hasBody = true;
        }
    }
    if (hosts != 1)
        request.host.clear(); // none, or two that could disagree: refused
    if (http10 && !keepAlive)
        request.close = true;
    return parse;
}
