// The ranking server's request reader, fed as a connection is: the bytes
// come in pieces (their sizes from the first input byte), and the head is
// read again after each piece until it is complete or refused. Then the
// form of a complete body is read.
//
// The properties: the pieces change nothing (the head read from all the
// bytes at once is the same), a complete head's body starts inside the
// head's limit, and a good form holds numbers in their ranges.
#include "fuzz/FuzzInput.h"
#include "tools/ranking_server/RequestReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    uint32_t seed = data[0] * 2654435761u + 1;
    const QByteArray all(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    QByteArray got;
    RequestHead head;
    while (got.size() < all.size()) {
        seed = seed * 1103515245u + 12345u;
        const qsizetype piece = (seed >> 16) % 97 + 1;
        const qsizetype at = got.size();
        got += all.mid(at, piece);
        head = ReadRequestHead(got, at);
        if (head.state != RequestHead::State::Incomplete)
            break;
    }
    if (all.isEmpty())
        head = ReadRequestHead(got, 0);

    const RequestHead whole = ReadRequestHead(got, 0);
    FUZZ_CHECK(whole.state == head.state && whole.status == head.status && whole.bodyAt == head.bodyAt &&
               whole.method == head.method && whole.path == head.path && whole.length == head.length &&
               whole.why == head.why);
    if (head.state == RequestHead::State::Refused)
        FUZZ_CHECK(head.status >= 400 && head.status < 500 && !head.why.isEmpty());
    if (head.state != RequestHead::State::Complete)
        return 0;
    FUZZ_CHECK(head.bodyAt > 0 && head.bodyAt <= kMaxRequestHead && head.bodyAt <= got.size());
    FUZZ_CHECK(head.length >= 0 && head.length <= kMaxRequestBody);
    FUZZ_CHECK(head.method == "POST" || head.length == 0);

    const RegistrationForm form = ReadRegistration(all.mid(head.bodyAt, head.length));
    if (form.error.isEmpty()) {
        FUZZ_CHECK(form.game > 0 && form.game <= 0x7FFFFFFF);
        FUZZ_CHECK(form.score >= -0x80000000LL && form.score <= 0x7FFFFFFF);
    } else {
        FUZZ_CHECK(form.game == 0 && form.name.isEmpty());
    }
    return 0;
}
