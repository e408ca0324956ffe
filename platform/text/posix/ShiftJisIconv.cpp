// The conversions between Shift-JIS bytes and QString through glibc iconv.
#include "platform/text/ShiftJis.h"

#include <cerrno>
#include <iconv.h>
#include <stdexcept>
#include <vector>

namespace {

// One converter per direction and thread: iconv_t is not safe to share.
class Converter {
public:
    Converter(const char *to, const char *from) : cd_(iconv_open(to, from))
    {
        if (cd_ == reinterpret_cast<iconv_t>(-1))
            throw std::runtime_error("iconv cannot convert between CP932 and UTF-16LE");
    }
    ~Converter() { iconv_close(cd_); }
    Converter(const Converter &) = delete;
    Converter &operator=(const Converter &) = delete;

    // Converts in, calling onBad(pos) for the input position of each
    // sequence that cannot be converted; onBad returns how many input bytes
    // to skip and appends its own replacement to out.
    template <typename OnBad>
    void run(const char *in, size_t len, std::vector<char> &out, OnBad onBad)
    {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char *src = const_cast<char *>(in);
        size_t left = len;
        char buf[1024];
        while (left > 0) {
            char *dst = buf;
            size_t room = sizeof buf;
            size_t r = iconv(cd_, &src, &left, &dst, &room);
            out.insert(out.end(), buf, dst);
            if (r == static_cast<size_t>(-1)) {
                if (errno == E2BIG)
                    continue;
                size_t skip = onBad(static_cast<size_t>(src - in), out);
                if (skip > left)
                    skip = left;
                src += skip;
                left -= skip;
                iconv(cd_, nullptr, nullptr, nullptr, nullptr);
            }
        }
    }

private:
    iconv_t cd_;
};

} // namespace

QString SjisToQString(const AnsiString &bytes)
{
    thread_local Converter conv("UTF-16LE", "CP932");
    std::vector<char> out;
    out.reserve(static_cast<size_t>(bytes.size()) * 2);
    conv.run(bytes.constData(), static_cast<size_t>(bytes.size()), out,
             [](size_t, std::vector<char> &o) {
                 o.push_back(static_cast<char>(0xFD));
                 o.push_back(static_cast<char>(0xFF));
                 return size_t{1};
             });
    return QString::fromUtf16(reinterpret_cast<const char16_t *>(out.data()),
                              static_cast<qsizetype>(out.size() / 2));
}

AnsiString QStringToSjis(const QString &text)
{
    thread_local Converter conv("CP932", "UTF-16LE");
    std::vector<char> out;
    out.reserve(static_cast<size_t>(text.size()) * 2);
    const auto *units = text.utf16();
    const size_t count = static_cast<size_t>(text.size());
    conv.run(reinterpret_cast<const char *>(units), count * 2, out,
             [units, count](size_t pos, std::vector<char> &o) {
                 o.push_back('?');
                 // A surrogate pair is one character: skip both halves. A
                 // lone half is a character of its own, whatever follows it.
                 const size_t i = pos / 2;
                 const bool pair = QChar::isHighSurrogate(units[i]) && i + 1 < count &&
                                   QChar::isLowSurrogate(units[i + 1]);
                 return pair ? size_t{4} : size_t{2};
             });
    return AnsiString(out.data(), static_cast<qsizetype>(out.size()));
}
