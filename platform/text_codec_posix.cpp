// cp1251 <-> UTF-8 with iconv. Never lossy in silence: what cp1251 cannot hold is refused.
#include "platform/text_codec.h"
#include "platform/utf8.h"

#include <cerrno>
#include <iconv.h>

namespace velsa::platform {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD"; // U+FFFD

class Converter {
public:
    Converter(const char* to, const char* from) : cd_(::iconv_open(to, from)) {}
    ~Converter() {
        if (valid())
            ::iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    enum class Stop { Done, Illegal, Incomplete };

    // Converts from *in onward, appending to out; stops at the end or at the first byte it cannot take.
    Stop run(const char*& in, std::size_t& left, std::string& out) {
        char buf[1024];
        while (left > 0) {
            char* src = const_cast<char*>(in); // iconv's signature; the input is not written
            char* dst = buf;
            std::size_t room = sizeof buf;
            std::size_t r = ::iconv(cd_, &src, &left, &dst, &room);
            out.append(buf, static_cast<std::size_t>(dst - buf));
            in = src;
            if (r != static_cast<std::size_t>(-1))
                continue;
            if (errno == E2BIG)
                continue;
            return errno == EINVAL ? Stop::Incomplete : Stop::Illegal;
        }
        return Stop::Done;
    }

private:
    iconv_t cd_;
};

} // namespace

std::string cp1251ToUtf8(std::string_view cp1251) {
    std::string out;
    out.reserve(cp1251.size() * 2);
    Converter conv("UTF-8", "CP1251");
    const char* in = cp1251.data();
    std::size_t left = cp1251.size();
    while (left > 0) {
        if (!conv.valid() || conv.run(in, left, out) != Converter::Stop::Done) {
            // The one unassigned code (0x98), or no converter at all: never drop the byte silently.
            if (!conv.valid() && static_cast<unsigned char>(*in) < 0x80)
                out += *in;
            else
                out += kReplacement;
            ++in;
            --left;
        }
    }
    return out;
}

std::optional<std::string> utf8ToCp1251(std::string_view utf8, std::string* bad) {
    std::string out;
    out.reserve(utf8.size());
    Converter conv("CP1251", "UTF-8");
    if (!conv.valid()) {
        if (bad)
            bad->clear();
        return std::nullopt;
    }
    const char* in = utf8.data();
    std::size_t left = utf8.size();
    if (conv.run(in, left, out) == Converter::Stop::Done)
        return out;
    if (bad)
        *bad = offendingCharacter(std::string_view(in, left));
    return std::nullopt;
}

} // namespace velsa::platform
