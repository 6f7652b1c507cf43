#pragma once

#include <QString>
#include <QStringView>

#include <optional>

namespace platform {

// Host names as internationalised domain names are read (UTS #46 through ICU, the rules browsers
// follow): each label mapped (case, width, compatibility forms), and an "xn--" label decoded and
// held to what a name written in Unicode may hold; what is left held to IDNA2008's code points
// (RFC 5892, decided by their Unicode properties), the ones registries follow.
class Idna {
public:
    // The name as it reads once decoded, or none where IDNA refuses it: an "xn--" label that
    // spells no name (bad Punycode, ASCII alone) or spells a character a label may not hold
    // (disallowed, unassigned, one that maps to another or to nothing), a character outside
    // letters, digits and hyphens (STD3), a symbol or punctuation mark that UTS #46 keeps but
    // IDNA2008 disallows (a division slash, an Armenian full stop: no registry holds them), a bidi
    // or joiner rule broken, a character out of its context, an empty label, a label or name too
    // long for the DNS. Not for IP literals.
    static std::optional<QString> toUnicode(QStringView name);
};

} // namespace platform
