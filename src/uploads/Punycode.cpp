#include "uploads/Punycode.h"

#include <cstdint>
#include <limits>

namespace {

// The parameters RFC 3492 fixes for host names.
constexpr std::uint32_t base = 36;
constexpr std::uint32_t tMin = 1;
constexpr std::uint32_t tMax = 26;
constexpr std::uint32_t skew = 38;
constexpr std::uint32_t damp = 700;
constexpr std::uint32_t initialBias = 72;
constexpr std::uint32_t initialN = 0x80;
constexpr std::uint32_t largest = std::numeric_limits<std::uint32_t>::max();

// The value of a digit, `base` for a character that is none.
std::uint32_t digitValue(char16_t c)
{
    if (c >= u'a' && c <= u'z')
        return c - u'a';
    if (c >= u'A' && c <= u'Z')
        return c - u'A';
    if (c >= u'0' && c <= u'9')
        return c - u'0' + 26;
    return base;
}

std::uint32_t adapt(std::uint32_t delta, std::uint32_t points, bool first)
{
    delta = first ? delta / damp : delta / 2;
    delta += delta / points;
    std::uint32_t k = 0;
    while (delta > ((base - tMin) * tMax) / 2) {
        delta /= base - tMin;
        k += base;
    }
    return k + (base - tMin + 1) * delta / (delta + skew);
}

} // namespace

std::optional<std::u32string> Punycode::decode(QStringView encoded)
{
    std::u32string output;
    // Everything before the last hyphen stands for itself and must be ASCII; a hyphen in front
    // leaves nothing before it, and is then read as a digit (and refused).
    const qsizetype delimiter = encoded.lastIndexOf(u'-');
    qsizetype in = 0;
    if (delimiter > 0) {
        for (; in < delimiter; ++in) {
            if (encoded[in].unicode() >= 0x80)
                return std::nullopt;
            output.push_back(encoded[in].unicode());
        }
        ++in;
    }
    std::uint32_t n = initialN;
    std::uint32_t i = 0;
    std::uint32_t bias = initialBias;
    while (in < encoded.size()) {
        // One generalised variable-length integer: the distance to the next insertion.
        const std::uint32_t oldI = i;
        std::uint32_t weight = 1;
        for (std::uint32_t k = base;; k += base) {
            if (in >= encoded.size())
                return std::nullopt;
            const std::uint32_t digit = digitValue(encoded[in++].unicode());
            if (digit >= base || digit > (largest - i) / weight)
                return std::nullopt;
            i += digit * weight;
            const std::uint32_t t = k <= bias ? tMin : k >= bias + tMax ? tMax : k - bias;
            if (digit < t)
                break;
            if (weight > largest / (base - t))
                return std::nullopt;
            weight *= base - t;
        }
        const auto points = static_cast<std::uint32_t>(output.size() + 1);
        bias = adapt(i - oldI, points, oldI == 0);
        if (i / points > largest - n)
            return std::nullopt;
        n += i / points;
        i %= points;
        if (n > 0x10ffff)
            return std::nullopt;
        output.insert(output.begin() + i, static_cast<char32_t>(n));
        ++i;
    }
    return output;
}
