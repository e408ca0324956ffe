#pragma once
// How the ranking server reads a request's bytes: the head, up to its empty
// line, and the registration form in a POST's body. Kept apart from the
// sockets so that every byte sequence can be tried on it directly.
#include <QByteArray>
#include <QString>

#include <optional>

inline constexpr qsizetype kMaxRequestHead = 16 * 1024;
inline constexpr qsizetype kMaxRequestBody = 64 * 1024;

struct RequestHead {
    enum class State { Incomplete, Complete, Refused };
    State state = State::Incomplete;
    int status = 0;       // a refusal's HTTP status
    QString why;          // and its reason, for the page
    qsizetype bodyAt = -1; // where the body starts
    QByteArray method, path;
    qint64 length = 0;    // body bytes a POST announced; 0 for other methods
    QByteArray acceptLanguage; // the Accept-Language headers' values, joined by ","; empty when none
};

// Reads the head from the bytes of the request so far; `at` is where the
// newest of them begin (the head was incomplete without them). The head
// ends at the first empty line; lines end in LF, with or without a CR.
RequestHead ReadRequestHead(const QByteArray &data, qsizetype at);

struct RegistrationForm {
    QString error; // why the form is refused (status 400; no value is kept); empty when good
    qint64 game = 0, score = 0;
    // Still percent-decoded bytes, Shift-JIS as the program sent them.
    QByteArray name, mail, code, comment;
};

// The form of a registration: name=value pairs joined by "&", the first of
// each name counting; game a positive 32-bit number, score a signed one.
RegistrationForm ReadRegistration(const QByteArray &body);

// A decimal number of at most 12 characters, an optional leading minus.
std::optional<qint64> Integer(const QByteArray &s);
QByteArray PercentDecode(const QByteArray &in);
