#include "app/SecretMask.h"

#include "platform/HtmlText.h"
#include "platform/UnicodeFolding.h"

#include <QHash>
#include <QRandomGenerator>

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace {

int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// Which JSON escapes are decoded. Only "\uXXXX" reads a text in which some characters are escaped
// that way and the rest stand raw: a raw backslash of the secret ("a\b" whose "\b" is no backspace),
// or the escapes of a layer below, whose "\\" stays a pair.
enum class JsonEscapes { all, unicodeOnly, unicodeOnlyKeepingPairs };

// `text` with each escape that opens with `opener` written as what it stands for: `escapeAt(in,
// size, at, out)` writes that at `out` and answers where the escape ends, or answers `at` where
// none opens there. No escape is shorter than what it stands for, so the text is decoded into one
// allocation of its length.
template<typename EscapeAt>
QString unescaped(const QString& text, char16_t opener, EscapeAt escapeAt)
{
    qsizetype i = text.indexOf(QChar(opener));
    if (i < 0)
        return text;
    const qsizetype size = text.size();
    const auto* in = reinterpret_cast<const char16_t*>(text.constData());
    QString decoded(size, Qt::Uninitialized);
    char16_t* const begin = reinterpret_cast<char16_t*>(decoded.data());
    char16_t* out = std::copy(in, in + i, begin);
    while (i < size) {
        if (in[i] == opener) {
            const qsizetype end = escapeAt(in, size, i, out);
            if (end > i) {
                i = end;
                continue;
            }
        }
        *out++ = in[i++];
    }
    decoded.truncate(out - begin);
    return decoded;
}

// JSON string escapes decoded wherever they stand: "\uXXXX" in either case of hex (and of the
// "u", as an upper-cased text has it), surrogate pairs falling together as two units, and the
// escapes of one character as `which` says.
QString jsonUnescaped(const QString& text, JsonEscapes which)
{
    const bool unicodeOnly = which != JsonEscapes::all;
    return unescaped(text, '\\', [which, unicodeOnly](const char16_t* in, qsizetype size, qsizetype i, char16_t*& out) {
        if (i + 1 >= size)
            return i;
        const char16_t e = in[i + 1];
        if ((e == 'u' || e == 'U') && i + 5 < size) {
            int value = 0;
            bool valid = true;
            for (qsizetype k = i + 2; k < i + 6 && valid; ++k) {
                const int digit = hexValue(in[k]);
                valid = digit >= 0;
                value = value * 16 + digit;
            }
            if (valid) {
                *out++ = static_cast<char16_t>(value);
                return i + 6;
            }
        }
        if (which == JsonEscapes::unicodeOnlyKeepingPairs && e == '\\') {
            *out++ = '\\';
            *out++ = '\\';
            return i + 2;
        }
        if (!unicodeOnly) {
            char16_t single = 0;
            switch (e) {
            case '"': case '\\': case '/': case '\'': single = e; break;
            case 'b': case 'B': single = '\b'; break;
            case 'f': case 'F': single = '\f'; break;
            case 'n': case 'N': single = '\n'; break;
            case 'r': case 'R': single = '\r'; break;
            case 't': case 'T': single = '\t'; break;
            default: break;
            }
            if (single != 0) {
                *out++ = single;
                return i + 2;
            }
        }
        return i;
    });
}

struct Entity {
    const char* name;
    char16_t character;
    bool bare; // also without its ";", as browsers read it
};
constexpr std::array entities{
    Entity{"amp", '&', true},    Entity{"lt", '<', true},      Entity{"gt", '>', true},     Entity{"quot", '"', true},
    Entity{"nbsp", 0x00A0, true}, Entity{"apos", '\'', false}, Entity{"sol", '/', false},   Entity{"bsol", '\\', false},
    Entity{"colon", ':', false}, Entity{"semi", ';', false},   Entity{"equals", '=', false}, Entity{"excl", '!', false},
    Entity{"num", '#', false},   Entity{"dollar", '$', false}, Entity{"percnt", '%', false}, Entity{"lpar", '(', false},
    Entity{"rpar", ')', false},  Entity{"ast", '*', false},    Entity{"plus", '+', false},  Entity{"comma", ',', false},
    Entity{"period", '.', false}, Entity{"quest", '?', false}, Entity{"commat", '@', false}, Entity{"lsqb", '[', false},
    Entity{"rsqb", ']', false},  Entity{"lowbar", '_', false}, Entity{"grave", '`', false}, Entity{"lcub", '{', false},
    Entity{"rcub", '}', false},  Entity{"verbar", '|', false}, Entity{"hat", '^', false},   Entity{"tilde", '~', false},
    Entity{"tab", '\t', false},  Entity{"newline", '\n', false},
};

// The entity at `at` (its "&"): what it stands for and its length; none when it is no entity.
std::optional<std::pair<char32_t, qsizetype>> entityAt(const char16_t* text, qsizetype size, qsizetype at)
{
    qsizetype i = at + 1;
    if (i < size && text[i] == '#') {
        ++i;
        const bool hex = i < size && (text[i] == 'x' || text[i] == 'X');
        if (hex)
            ++i;
        const qsizetype digits = i;
        char32_t value = 0;
        while (i < size && i - digits < 8) {
            const int digit = hex ? hexValue(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
            if (digit < 0)
                break;
            value = value * (hex ? 16 : 10) + static_cast<char32_t>(digit);
            ++i;
        }
        if (i == digits || value == 0 || value > 0x10FFFF)
            return std::nullopt;
        if (i < size && text[i] == ';')
            ++i;
        return std::pair{value, i - at};
    }
    qsizetype end = i;
    while (end < size && end - i < 8 && ((text[end] | 0x20) >= 'a' && (text[end] | 0x20) <= 'z'))
        ++end;
    const QStringView name(text + i, end - i);
    const bool closed = end < size && text[end] == ';';
    for (const Entity& entity : entities)
        if ((closed || entity.bare) && name.compare(QLatin1String(entity.name), Qt::CaseInsensitive) == 0)
            return std::pair{char32_t(entity.character), end - at + (closed ? 1 : 0)};
    return std::nullopt;
}

// HTML entities, named, decimal and hex, decoded wherever they stand.
QString htmlUnescaped(const QString& text)
{
    return unescaped(text, '&', [](const char16_t* in, qsizetype size, qsizetype i, char16_t*& out) {
        const auto entity = entityAt(in, size, i);
        if (!entity)
            return i;
        const char32_t c = entity->first;
        if (QChar::requiresSurrogates(c)) {
            *out++ = QChar::highSurrogate(c);
            *out++ = QChar::lowSurrogate(c);
        } else {
            *out++ = static_cast<char16_t>(c);
        }
        return i + entity->second;
    });
}

// Whether `text` may read otherwise in a browser: it holds what may open a tag or a comment ("<"
// and a letter, "/", "!" or "?") or a character reference ("&" and a letter or "#").
bool mayBeMarkup(const QString& text)
{
    const qsizetype size = text.size();
    for (qsizetype i = text.indexOf(QLatin1Char('<')); i >= 0 && i + 1 < size; i = text.indexOf(QLatin1Char('<'), i + 1)) {
        const char16_t next = text.at(i + 1).unicode();
        if (next == '/' || next == '!' || next == '?' || (next < 128 && QChar(next).isLetter()))
            return true;
    }
    for (qsizetype i = text.indexOf(QLatin1Char('&')); i >= 0 && i + 1 < size; i = text.indexOf(QLatin1Char('&'), i + 1)) {
        const char16_t next = text.at(i + 1).unicode();
        if (next == '#' || (next < 128 && QChar(next).isLetter()))
            return true;
    }
    return false;
}

// HTML as a browser shows it; a text that holds no markup stays as it is.
QString rendered(const QString& text)
{
    return mayBeMarkup(text) ? platform::HtmlText::rendered(text) : text;
}

// Percent-escapes decoded wherever they stand, the bytes read as UTF-8 (a byte that is none
// becomes U+FFFD); with `plusIsSpace` a "+" is a space, as form encoding writes one.
QString percentDecoded(const QString& text, bool plusIsSpace)
{
    if (!text.contains(QLatin1Char('%')) && !(plusIsSpace && text.contains(QLatin1Char('+'))))
        return text;
    const qsizetype size = text.size();
    const auto* in = reinterpret_cast<const char16_t*>(text.constData());
    // A character takes at most three bytes of UTF-8, an escape one.
    QByteArray bytes(3 * size, Qt::Uninitialized);
    char* out = bytes.data();
    qsizetype plain = 0; // the start of the characters not yet taken over
    const auto takePlain = [&](qsizetype upTo) {
        while (plain < upTo) {
            const char16_t c = in[plain];
            if (c < 0x80) {
                *out++ = static_cast<char>(c);
                ++plain;
            } else if (c < 0x800) {
                *out++ = static_cast<char>(0xC0 | (c >> 6));
                *out++ = static_cast<char>(0x80 | (c & 0x3F));
                ++plain;
            } else if (!QChar::isSurrogate(c)) {
                *out++ = static_cast<char>(0xE0 | (c >> 12));
                *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                *out++ = static_cast<char>(0x80 | (c & 0x3F));
                ++plain;
            } else {
                // Surrogates, paired or not, as Qt writes them.
                qsizetype end = plain;
                while (end < upTo && QChar::isSurrogate(in[end]))
                    ++end;
                const QByteArray encoded = QStringView(in + plain, end - plain).toUtf8();
                out = std::copy(encoded.cbegin(), encoded.cend(), out);
                plain = end;
            }
        }
    };
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = in[i];
        if (c == '%' && i + 2 < size) {
            const int high = hexValue(in[i + 1]);
            const int low = hexValue(in[i + 2]);
            if (high >= 0 && low >= 0) {
                takePlain(i);
                *out++ = static_cast<char>(high * 16 + low);
                i += 2;
                plain = i + 1;
            }
        } else if (plusIsSpace && c == '+') {
            takePlain(i);
            *out++ = ' ';
            plain = i + 1;
        }
    }
    takePlain(size);
    return QString::fromUtf8(bytes.constData(), out - bytes.constData());
}

// The base64 value of each ASCII character (standard and URL-safe alphabets), -1 where none.
constexpr std::array<qint8, 128> base64Values = [] {
    std::array<qint8, 128> values{};
    values.fill(-1);
    for (int c = 'A'; c <= 'Z'; ++c)
        values[static_cast<size_t>(c)] = static_cast<qint8>(c - 'A');
    for (int c = 'a'; c <= 'z'; ++c)
        values[static_cast<size_t>(c)] = static_cast<qint8>(c - 'a' + 26);
    for (int c = '0'; c <= '9'; ++c)
        values[static_cast<size_t>(c)] = static_cast<qint8>(c - '0' + 52);
    values['+'] = values['-'] = 62;
    values['/'] = values['_'] = 63;
    return values;
}();

int base64Value(char16_t c)
{
    return c < 128 ? base64Values[c] : -1;
}

// Appends to `out` the bytes of `run` (base64 values) from `start` on, as long as they are UTF-8
// text: valid sequences (a last one cut short is left out, as a cut run ends in one) and no control
// characters but tab and line ends. What random bytes decode to is rarely that, and is given up at
// its first byte that is none: this keeps the decodings of ordinary words out of the search, cheaply.
// Whether any text was appended.
bool appendedAsText(const std::vector<quint8>& run, size_t start, std::string& out)
{
    const size_t first = out.size();
    size_t lead = first; // of the sequence under way
    int pending = 0; // its bytes still to come
    quint32 bits = 0;
    int count = 0;
    for (size_t k = start; k < run.size(); ++k) {
        bits = (bits << 6) | run[k];
        count += 6;
        if (count < 8)
            continue;
        count -= 8;
        const auto b = static_cast<unsigned char>((bits >> count) & 0xFF);
        if (pending > 0) {
            if ((b & 0xC0) != 0x80)
                return false;
            --pending;
        } else if (b < 0x80) {
            if ((b < 0x20 && b != '\t' && b != '\n' && b != '\r') || b == 0x7F)
                return false;
        } else {
            pending = b >= 0xF0 && b <= 0xF4 ? 3 : b >= 0xE0 && b < 0xF0 ? 2 : b >= 0xC2 && b < 0xE0 ? 1 : -1;
            if (pending < 0)
                return false;
            lead = out.size();
        }
        out.push_back(static_cast<char>(b));
    }
    if (pending > 0)
        out.resize(lead);
    return out.size() > first;
}

bool isLineBreak(char16_t c)
{
    return c == '\n' || c == '\r';
}

// The base64 runs of a text (standard or URL-safe alphabet), a run going on over line breaks as
// MIME and PEM wrap it, each decoded from each of its first four characters, as a run may begin
// with a few characters of something else, and kept where the bytes are text. The decodings stand
// alone, one after another: what surrounds a run is read in the other decodings.
QString base64Decoded(const QString& text)
{
    // The decodings as UTF-8, each after a U+FFFD, read as text once at the end: each ends where a
    // sequence does, so that reads as reading each alone would.
    std::string decoded;
    std::vector<quint8> run;
    const qsizetype size = text.size();
    const auto* in = reinterpret_cast<const char16_t*>(text.constData());
    qsizetype i = 0;
    while (i < size) {
        if (base64Value(in[i]) < 0) {
            ++i;
            continue;
        }
        run.clear();
        qsizetype end = i;
        while (end < size) {
            const int value = base64Value(in[end]);
            if (value >= 0) {
                run.push_back(static_cast<quint8>(value));
                ++end;
                continue;
            }
            qsizetype next = end;
            while (next < size && isLineBreak(in[next]))
                ++next;
            if (next == end || next >= size || base64Value(in[next]) < 0)
                break;
            end = next;
        }
        const size_t length = run.size();
        for (size_t start = 0; start < std::min<size_t>(4, length) && length - start >= 4; ++start) {
            const size_t before = decoded.size();
            decoded += "\xEF\xBF\xBD";
            if (!appendedAsText(run, start, decoded))
                decoded.resize(before);
            else if (decoded.compare(before + 3, 3, "\xEF\xBB\xBF") == 0)
                decoded.erase(before + 3, 3); // a byte order mark, which reading a decoding alone drops
        }
        i = end;
    }
    return decoded.empty() ? text : QString::fromUtf8(decoded.data(), static_cast<qsizetype>(decoded.size()));
}

// Polynomial hashes of runs of characters, modulo the prime 2^61 - 1, with a base drawn once per
// process: a service cannot build an answer whose runs collide with a secret's.
constexpr quint64 hashModulus = (quint64(1) << 61) - 1;

quint64 multiplied(quint64 a, quint64 b)
{
    const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
    quint64 folded = static_cast<quint64>(product & hashModulus) + static_cast<quint64>(product >> 61);
    if (folded >= hashModulus)
        folded -= hashModulus;
    return folded;
}

quint64 added(quint64 a, quint64 b)
{
    const quint64 sum = a + b; // both below 2^61: no overflow
    return sum >= hashModulus ? sum - hashModulus : sum;
}

// a * b folded once: below 2^62 when b is below 2^41, not yet below the modulus.
quint64 multipliedUnreduced(quint64 a, quint64 b)
{
    const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
    return static_cast<quint64>(product & hashModulus) + static_cast<quint64>(product >> 61);
}

// Any value below 2^63 reduced below the modulus.
quint64 reduced(quint64 value)
{
    const quint64 folded = (value & hashModulus) + (value >> 61);
    return folded >= hashModulus ? folded - hashModulus : folded;
}

// What a rolling hash adds when `c` leaves a window: -c * base^length, as a value below the modulus.
quint64 leavingTerm(char16_t c, quint64 power)
{
    const quint64 term = multiplied(c, power);
    return term == 0 ? 0 : hashModulus - term;
}

quint64 hashBase()
{
    static const quint64 base = (1u << 20) + QRandomGenerator::system()->bounded(quint64(1) << 40);
    return base;
}

// Whether `c`, the character before or after `at`, continues a run of letters or digits.
bool letterOrDigitAt(QStringView text, qsizetype at, bool before)
{
    if (at < 0 || at >= text.size())
        return false;
    char32_t c = text[at].unicode();
    if (before && text[at].isLowSurrogate() && at > 0 && text[at - 1].isHighSurrogate())
        c = QChar::surrogateToUcs4(text[at - 1], text[at]);
    else if (!before && text[at].isHighSurrogate() && at + 1 < text.size() && text[at + 1].isLowSurrogate())
        c = QChar::surrogateToUcs4(text[at], text[at + 1]);
    return QChar::isLetterOrNumber(c);
}

} // namespace

// What the search needs of the secrets. Each long secret (a run of `run` characters or more counts)
// gives the hashes of a few of its runs of one length, `window`, shared by all the secrets: the
// shortest run any of them needs, at most windowCap. Runs taken every run - window + 1 characters
// suffice: any run of `run` characters of the secret holds one of them whole. A text is rolled
// over once a length, at most six whatever the number of secrets; where one of its windows has
// such a hash, the characters around it are compared with the secret's around that run. A short
// secret gives its own hash, under its length.
class SecretMask::Index {
public:
    explicit Index(const QStringList& secrets)
    {
        m_filter.assign(filterBits / 64, 0);
        for (const QString& secret : secrets) {
            Needle needle;
            needle.text = secret;
            needle.run = secret.size() >= shortestPartial ? std::max<qsizetype>(secret.size() / 2, shortestPartial)
                                                          : secret.size();
            needle.startsWord = letterOrDigitAt(secret, 0, false);
            needle.endsWord = letterOrDigitAt(secret, secret.size() - 1, true);
            if (needle.run >= shortestPartial)
                m_window = m_window == 0 ? needle.run : std::min(m_window, needle.run);
            m_needles.push_back(std::move(needle));
        }
        m_window = std::min(m_window, windowCap);
        for (int i = 0; i < static_cast<int>(m_needles.size()); ++i) {
            const Needle& needle = m_needles[static_cast<size_t>(i)];
            if (needle.run < shortestPartial) {
                addEntry(hashOf(needle.text), needle.text.size(), i, 0);
                continue;
            }
            const qsizetype step = needle.run - m_window + 1;
            for (qsizetype at = 0; at + m_window <= needle.text.size(); at += step)
                addEntry(hashOf(QStringView(needle.text).mid(at, m_window)), m_window, i, at);
        }
        std::sort(m_entries.begin(), m_entries.end(), byHash);
        std::vector<qsizetype> lengths;
        for (const Entry& entry : m_entries)
            if (entry.length != m_window && std::find(lengths.begin(), lengths.end(), entry.length) == lengths.end())
                lengths.push_back(entry.length);
        if (m_window > 0)
            lengths.push_back(m_window);
        const quint64 base = hashBase();
        for (const qsizetype length : lengths) {
            Rolling rolling;
            rolling.length = length;
            rolling.salt = saltOf(length);
            quint64 power = 1; // base^length
            for (qsizetype i = 0; i < length; ++i)
                power = multiplied(power, base);
            rolling.power = power;
            for (char16_t c = 0; c < rolling.leaving.size(); ++c)
                rolling.leaving[c] = leavingTerm(c, power);
            m_rollings.push_back(rolling);
        }
    }

    // Whether `text`, as compared, holds a secret; also when its search takes more than
    // workPerCharacter steps a character.
    bool heldIn(QStringView text) const
    {
        const qsizetype size = text.size();
        if (size == 0 || m_rollings.empty())
            return false;
        qsizetype work = workPerCharacter * size + leastWork;
        const quint64 base = hashBase();
        const char16_t* units = text.utf16();
        // Each length rolled over the text in turn: the same comparisons as all of them at once, in
        // another order, and so the same answer and the same work.
        for (const Rolling& rolling : m_rollings) {
            const qsizetype length = rolling.length;
            if (size < length)
                continue;
            quint64 hash = 0;
            for (qsizetype i = 0; i < length; ++i)
                hash = added(multiplied(hash, base), units[i]);
            for (qsizetype start = 0;; ++start) {
                if (mayHold(hash, rolling.salt)) {
                    const Entry key{hash, length, 0, 0};
                    const auto [first, last] = std::equal_range(m_entries.begin(), m_entries.end(), key, byHash);
                    for (auto entry = first; entry != last; ++entry)
                        if (found(text, start, *entry, work) || work < 0)
                            return true;
                }
                if (start + length >= size)
                    break;
                // The window moves on a character: hash * base + entering - leaving * base^length,
                // each term below 2^62, reduced once.
                const char16_t leaving = units[start];
                const quint64 sum = multipliedUnreduced(hash, base) + units[start + length]
                                    + (leaving < rolling.leaving.size() ? rolling.leaving[leaving] : leavingTerm(leaving, rolling.power));
                hash = reduced(sum);
            }
        }
        return false;
    }

private:
    struct Needle {
        QString text;
        qsizetype run = 0;
        bool startsWord = false;
        bool endsWord = false;
    };
    struct Entry {
        quint64 hash;
        qsizetype length; // of the hashed run: the window, or a short secret's length
        int needle;
        qsizetype at; // where the run starts in the secret
    };

    static bool byHash(const Entry& a, const Entry& b) { return std::tie(a.hash, a.length) < std::tie(b.hash, b.length); }
    static quint64 hashOf(QStringView run)
    {
        const quint64 base = hashBase();
        quint64 hash = 0;
        for (const QChar c : run)
            hash = added(multiplied(hash, base), c.unicode());
        return hash;
    }
    // The hashes of runs of different lengths take different bits.
    static quint64 saltOf(qsizetype length) { return static_cast<quint64>(length) * 0x9E3779B97F4A7C15ull; }
    static quint64 slot(quint64 hash, quint64 salt) { return (hash ^ salt) % filterBits; }
    void addEntry(quint64 hash, qsizetype length, int needle, qsizetype at)
    {
        const quint64 bit = slot(hash, saltOf(length));
        m_filter[bit / 64] |= quint64(1) << (bit % 64);
        m_entries.push_back({hash, length, needle, at});
    }
    bool mayHold(quint64 hash, quint64 salt) const
    {
        const quint64 bit = slot(hash, salt);
        return m_filter[bit / 64] & (quint64(1) << (bit % 64));
    }

    // Whether the run of `text` at `start` that hashes as `entry` is where a secret shows: a short
    // secret whole and standing alone; of a long one, a run of `run` characters around it. Each
    // character compared is taken from `work`.
    bool found(QStringView text, qsizetype start, const Entry& entry, qsizetype& work) const
    {
        const Needle& needle = m_needles[static_cast<size_t>(entry.needle)];
        const QStringView secret(needle.text);
        if (needle.run < shortestPartial) {
            work -= entry.length;
            if (text.mid(start, entry.length) != secret)
                return false;
            return !(needle.startsWord && letterOrDigitAt(text, start - 1, true))
                   && !(needle.endsWord && letterOrDigitAt(text, start + entry.length, false));
        }
        // The run must reach this far past the window, before and after it together.
        const qsizetype spare = needle.run - m_window;
        const qsizetype after = start + m_window;
        const qsizetype mostAfter = std::min({text.size() - after, secret.size() - entry.at - m_window, spare});
        qsizetype before = 0;
        const qsizetype mostBefore = std::min({start, entry.at, spare});
        if (mostBefore + mostAfter < spare)
            return false;
        while (before < mostBefore && text[start - before - 1] == secret[entry.at - before - 1])
            ++before;
        qsizetype beyond = 0;
        while (before + beyond < spare && beyond < mostAfter && text[after + beyond] == secret[entry.at + m_window + beyond])
            ++beyond;
        work -= before + beyond + 1;
        return before + beyond >= spare && text.mid(start, m_window) == secret.mid(entry.at, m_window);
    }

    // A bit per hash value class: most of a text's runs are passed over without a table look-up.
    static constexpr quint64 filterBits = 1 << 16;
    // A longer window would add nothing: a run this long of a secret is no chance match.
    static constexpr qsizetype windowCap = 16;
    // The comparisons a search may take: a text that makes its windows match the secrets' over and
    // over without holding one (a secret of one character repeated, a text of its runs cut short)
    // was built for it.
    static constexpr qsizetype workPerCharacter = 8;
    static constexpr qsizetype leastWork = 64 * 1024;

    std::vector<Needle> m_needles;
    std::vector<Entry> m_entries;
    // A length of the rolled windows (the short secrets' and the window), with what its rolling
    // takes from each character that leaves the window, ready for ASCII.
    struct Rolling {
        qsizetype length = 0;
        quint64 salt = 0;
        quint64 power = 0; // base^length
        std::array<quint64, 128> leaving{};
    };
    std::vector<Rolling> m_rollings;
    std::vector<quint64> m_filter;
    qsizetype m_window = 0; // 0: no long secret
};

struct SecretMask::Prepared {
    std::once_flag once;
    std::unique_ptr<const Index> index;
};

SecretMask::SecretMask(const QStringList& secrets)
{
    for (const QString& secret : secrets)
        add(secret);
}

void SecretMask::add(const QString& secret)
{
    QString comparable = platform::UnicodeFolding::comparable(secret);
    if (comparable.isEmpty() || m_secrets.contains(comparable))
        return;
    m_longest = std::max(m_longest, std::min(comparable.size(), longestReached));
    m_secrets << std::move(comparable);
    m_prepared = std::make_shared<Prepared>();
}

bool SecretMask::heldIn(QStringView text) const
{
    if (isEmpty() || text.isEmpty())
        return false;
    std::call_once(m_prepared->once, [this] { m_prepared->index = std::make_unique<const Index>(m_secrets); });
    const Index& index = *m_prepared->index;
    const auto holds = [&index](const QString& decoding) {
        return index.heldIn(platform::UnicodeFolding::comparable(decoding));
    };
    QString raw = text.toString();
    if (holds(raw))
        return true;
    // Every decoding once, each decoded further in turn; the total grows by at most the budget. A
    // page is shown rendered once: what its rendering and the decodings of that show as markup
    // (a tag inside a script, "&lt;b&gt;") a browser shows as it is, and is not rendered again.
    struct Decoding {
        QString text;
        bool rendered;
    };
    qsizetype budget = std::max(decodingGrowth * text.size(), leastDecodedCharacters);
    QHash<QString, bool> seen{{raw, false}}; // each text met, and whether only as rendered
    QList<Decoding> pending{{std::move(raw), false}};
    while (!pending.isEmpty()) {
        const Decoding current = pending.takeLast();
        const QString& was = current.text;
        const Decoding decodings[] = {
            {jsonUnescaped(was, JsonEscapes::all), current.rendered},
            {jsonUnescaped(was, JsonEscapes::unicodeOnly), current.rendered},
            {jsonUnescaped(was, JsonEscapes::unicodeOnlyKeepingPairs), current.rendered},
            {htmlUnescaped(was), current.rendered},
            {current.rendered ? was : rendered(was), true},
            {percentDecoded(was, false), current.rendered},
            {percentDecoded(was, true), current.rendered},
            {base64Decoded(was), current.rendered},
        };
        for (const Decoding& decoding : decodings) {
            if (decoding.text == was)
                continue;
            // A text met as rendered is met again where it may still be rendered.
            const auto met = seen.constFind(decoding.text);
            if (met != seen.cend() && (!met.value() || decoding.rendered))
                continue;
            budget -= decoding.text.size();
            if (budget < 0)
                return true;
            if (holds(decoding.text))
                return true;
            seen.insert(decoding.text, decoding.rendered);
            pending << decoding;
        }
    }
    return false;
}
