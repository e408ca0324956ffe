#pragma once
// The ranking protocol, without a window: the score record, the server
// setting taken apart, the form body and the request byte for byte, the
// reading of the answer (a chunked body, a page cut short, the title rule),
// the causes told in the log, and the TLS configuration of a registration.
// The confirmation dialog (Unit4) speaks it; the ranking server's tests and
// fuzzers use it as it is.
#include "platform/text/AnsiString.h"

#include <QList>
#include <QSslError>
#include <QString>

#include <cstdint>

class QSslCertificate;
class QSslConfiguration;

// One score as read from a score file.
struct TScoreFile {
    int32_t ID = 0;      // the game; a score is offered only when above 0
    AnsiString GameName; // shown, not sent
    int32_t Score = 0;
    AnsiString Code;     // sent with the score unchanged
};

// Where the registrations go: a host and port, over TLS or plain HTTP.
struct RankingEndpoint {
    AnsiString host;
    uint16_t port = 80;
    bool tls = false;
};
// The program's server, or the one a "host", "host:port", "http://host[:port]"
// or "https://host[:port]" setting names (no port: 80, or 443 for https).
// An empty setting keeps the program's server; one that names no server
// (RankingServerProblem) gives an empty host: nothing can be sent.
RankingEndpoint RankingEndpointFor(const AnsiString &setting);
// Why a setting, blanks around it ignored, names no server (a Japanese
// sentence: a control character, a blank, a scheme other than http and
// https, a path, no host, a bad port); empty when it names one or is empty.
QString RankingServerProblem(const QString &setting);
inline constexpr char kRankingHost[] = "www.orvik.example";

// The TLS settings of a registration: the peer verified against the
// system's authorities (or a test's besides them), secure protocols only.
QSslConfiguration RankingTlsConfiguration();

// True when an e-mail address holds a blank anywhere (a space, a tab, an
// ideographic space): the ranking counts it as another player's address.
bool MailHasBlanks(const QString &mail);

// A value of the form, byte for byte: letters and digits as they are, the
// blank as "+", every other byte as "%" and two upper-case hex digits.
AnsiString UrlEncode(const AnsiString &s);
// name=value pairs of the form, encoded and joined as the server expects.
AnsiString RankingBody(const TScoreFile &score, const AnsiString &name, const AnsiString &mail,
                       const AnsiString &comment);
// The whole request: the head's lines end in CR LF, Content-length counts
// the body, one LF after the body. The Host line names the host as
// connected to, with the port when it is not the scheme's own (80, or 443
// over TLS).
AnsiString RankingRequest(const RankingEndpoint &server, const AnsiString &body);
// The text between the first "<TITLE>" and the first "</TITLE>" (tags
// matched with case, positions in bytes), empty when there is none; with a
// "</TITLE>" but no "<TITLE>", the text from the seventh byte up to it.
AnsiString PageTitle(const AnsiString &page);
// The answer with a chunked body decoded as far as it has come: the page
// whose title is read. Any other answer as it is.
AnsiString AnswerPage(const AnsiString &answer);
// True for a 200 answer that ended too early: in its head, before its
// Content-Length, or before the last chunk.
bool AnswerCutShort(const AnsiString &answer);
// True for an answer after which the registration may be stored although
// it is no SUCCESS: a proxy's 502 or 504, or the ranking server's 503
// "ERROR" for a broken database connection.
bool AnswerMayHaveStored(const AnsiString &page);

// Bytes from a server or a setting, fit for the log: UTF-8 or Shift-JIS
// text as such, anything else with its non-ASCII bytes shown as '?'; no
// control bytes, at most 60 characters.
AnsiString ShownServerText(const AnsiString &bytes);
// The server as the log names it: "https://" over TLS, the host, and the
// port when it is not the scheme's own.
AnsiString ShownServerName(const RankingEndpoint &server);
// Why a page did not register, for the log: its status line and its title
// (tags in any case).
AnsiString AnswerCause(const AnsiString &page);
// Why the server's certificate was refused, for the log: each distinct
// reason once (an authority not trusted, expired, not yet valid, made out
// to another name, a key too small, any other check in the library's
// words).
AnsiString CertificateCause(const AnsiString &server, const AnsiString &host, const QList<QSslError> &errors);
