#pragma once

#include <QStringView>

#include <optional>
#include <string>

// Punycode (RFC 3492): the spelling of a Unicode name in the letters, digits and hyphens a host
// name may hold, as an "xn--" label of an internationalised host carries it after its prefix.
namespace Punycode {

// The code points `encoded` stands for (digits in either case), or none when it is no Punycode:
// a character that is no digit, a number that ends with the text, a value beyond Unicode or too
// large to count. The work grows with the square of the length: the caller keeps it to a label's.
std::optional<std::u32string> decode(QStringView encoded);

} // namespace Punycode
