// The request head up to its empty line, and the registration form of a
// POST's body, percent-decoded.
#include "tools/ranking_server/RequestReader.h"

#include <QList>
#include <QMap>

#include <algorithm>

// Turns a request's raw bytes into a checked head and a checked registration form. ReadRequestHead
// can be called again as bytes arrive, until its state is Complete or Refused; a complete head
// tells where the body starts and, for a POST, how long it is. ReadRegistration then splits that
// body, decodes the values with PercentDecode and reads the numbers with Integer. Both report bad
// input in what they return.
QByteArray PercentDecode(const QByteArray &in)
{
    QByteArray out;
    out.reserve(in.size());
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    for (qsizetype i = 0; i < in.size(); ++i) {
        const char c = in[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < in.size() && hex(in[i + 1]) >= 0 && hex(in[i + 2]) >= 0) {
            out += static_cast<char>(hex(in[i + 1]) * 16 + hex(in[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

std::optional<qint64> Integer(const QByteArray &s)
{
    // Twelve characters always fit a qint64, so the conversion below cannot overflow.
    if (s.isEmpty() || s.size() > 12)
        return std::nullopt;
    // A minus counts only in front and with something after it; "-", "+5" and " 5" are all
    // refused.
    for (qsizetype i = 0; i < s.size(); ++i)
        if (!(s[i] >= '0' && s[i] <= '9') && !(i == 0 && s[i] == '-' && s.size() > 1))
            return std::nullopt;
    return s.toLongLong();
}

namespace {

RequestHead Refused(RequestHead head, int status, const QString &why)
{
    // The head comes in by value, so whatever was parsed before the refusal, such as the method
    // and path, stays in the answer.
    head.state = RequestHead::State::Refused;
    head.status = status;
    head.why = why;
    return head;
}

} // namespace

RequestHead ReadRequestHead(const QByteArray &data, qsizetype at)
{
    RequestHead head;
    // The empty line may straddle two reads. Its longest form, LF CR LF, can have two bytes in the
    // old data, so with at = 100 the search starts at 98.
    const qsizetype from = std::max<qsizetype>(0, at - 2);
    const qsizetype lf = data.indexOf("\n\n", from);
    const qsizetype crlf = data.indexOf("\n\r\n", from);
    qsizetype end = -1;
    // The earlier of the two forms ends the head, as the other may belong to the body. For "GET /
    // HTTP/1.1" with CRLF lines, the match is at 15 and the body starts at 18.
    if (lf >= 0 && (crlf < 0 || lf < crlf))
        end = lf, head.bodyAt = lf + 2;
    else if (crlf >= 0)
        end = crlf, head.bodyAt = crlf + 3;
    // Without an empty line, all bytes so far count against the limit; with one, only the head
    // does, so body bytes that came along in the same read cannot get it refused.
    if (end < 0 ? data.size() > kMaxRequestHead : head.bodyAt > kMaxRequestHead) {
        head.bodyAt = -1;
        return Refused(head, 431, "request head too large");
    }
    if (end < 0)
        return head;
    QList<QByteArray> lines = data.left(end).split('\n');
    for (QByteArray &l : lines)
        if (l.endsWith('\r'))
            l.chop(1);
    // Exactly one space between the parts: a doubled one makes a fourth, empty part and the
    // request is refused.
    const QList<QByteArray> requestLine = lines.value(0).split(' ');
    if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/"))
        return Refused(head, 400, "malformed request");
    head.method = requestLine[0];
    head.path = requestLine[1];
    std::optional<qint64> length;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0 && lines[i].left(colon).trimmed().toLower() == "accept-language") {
            head.acceptLanguage += (head.acceptLanguage.isEmpty() ? "" : ",") + lines[i].mid(colon + 1).trimmed();
            continue;
        }
        if (colon <= 0 || lines[i].left(colon).trimmed().toLower() != "content-length")
            continue;
        // Checked for every method, so a GET with a bad length is refused too, though a good one
        // is used only for a POST.
        const std::optional<qint64> value = Integer(lines[i].mid(colon + 1).trimmed());
        if (!value || *value < 0)
            return Refused(head, 400, "bad Content-length");
        // Repeats are compared as numbers, so "5" and "05" agree. Two lengths that differ would
        // leave the end of the body undecided.
        if (length && *length != *value)
            return Refused(head, 400, "two different Content-length headers");
        length = value;
    }
    if (head.method == "POST") {
        if (!length)
            return Refused(head, 400, "Content-length missing");
        if (*length > kMaxRequestBody)
            return Refused(head, 413, "body too large");
        head.length = *length;
    }
    head.state = RequestHead::State::Complete;
    return head;
}

RegistrationForm ReadRegistration(const QByteArray &body)
{
    QMap<QByteArray, QByteArray> form;
    // Split before decoding, so an encoded "%26" or "%3D" inside a value stays text and does not
    // divide the pair.
    for (const QByteArray &pair : body.split('&')) {
        const qsizetype eq = pair.indexOf('=');
        if (eq <= 0)
            continue;
        const QByteArray key = pair.left(eq);
        // Keys are compared as sent, undecoded. The first one counts even when empty:
        // "game=&game=5" is refused for a missing game.
        if (!form.contains(key))
            form.insert(key, PercentDecode(pair.mid(eq + 1)));
    }
    RegistrationForm r;
    const std::optional<qint64> game = Integer(form.value("game"));
    const std::optional<qint64> score = Integer(form.value("score"));
    // A field that was not sent reads as empty, which Integer refuses, so game and score are
    // required while the four texts may be absent.
    if (!game || *game <= 0 || *game > 0x7FFFFFFF) {
        r.error = "game missing or not a positive number";
        return r;
    }
    if (!score || *score < -0x80000000LL || *score > 0x7FFFFFFF) {
        r.error = "score not a number";
        return r;
    }
    // PostgreSQL's text holds no NUL, so neither store takes one. Like
    // every refused form, it keeps none of its values.
    for (const char *key : {"name", "mail", "code", "comment"}) {
        if (form.value(key).contains('\0')) {
            r.error = "a NUL character in the text";
            return r;
        }
    }
    r.game = *game;
    r.score = *score;
    r.name = form.value("name");
    r.mail = form.value("mail");
    r.code = form.value("code");
    r.comment = form.value("comment");
    return r;
}
