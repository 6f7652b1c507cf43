#include "platform/Idna.h"

#include <QList>

#include <unicode/uidna.h>

#include <algorithm>

namespace platform {

namespace {

// Nontransitional: "ß" and the final sigma stay themselves, as registries and browsers now read
// them, rather than being read as "ss" and "σ". STD3: letters, digits and hyphens only, so that no
// character that maps to punctuation (a fullwidth solidus to "/") passes for part of a name.
// CONTEXTO: a middle dot, a Katakana middle dot or a Greek numeral sign only beside the letters
// they belong to, not as a dot of the host.
constexpr uint32_t options = UIDNA_USE_STD3_RULES | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_CHECK_CONTEXTO
                             | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE;

// Where the hyphens of a label stand says nothing about what it shows, and browsers do not check
// it (the URL standard turns CheckHyphens off): real hosts such as "r3---sn-….googlevideo.com"
// open in every one of them.
constexpr uint32_t hyphenErrors = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// Immutable once opened, and safe to share between threads.
const UIDNA* uts46()
{
    static const UIDNA* const idna = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* opened = uidna_openUTS46(options, &status);
        return U_SUCCESS(status) ? opened : nullptr;
    }();
    return idna;
}

// The longest label and name the DNS takes (RFC 1035), without a final dot.
constexpr qsizetype maxLabelLength = 63;
constexpr qsizetype maxNameLength = 253;

using Convert = int32_t (*)(const UIDNA*, const UChar*, int32_t, UChar*, int32_t, UIDNAInfo*, UErrorCode*);

// `name` converted, or none on any error but the hyphens' (see above).
std::optional<QString> converted(Convert convert, QStringView name)
{
    const UIDNA* idna = uts46();
    if (!idna)
        return std::nullopt;
    const auto* source = reinterpret_cast<const UChar*>(name.utf16());
    const auto length = static_cast<int32_t>(name.size());
    QString out(name.size() + 16, Qt::Uninitialized);
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    int32_t written = convert(idna, source, length, reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        out.resize(written);
        info = UIDNA_INFO_INITIALIZER;
        status = U_ZERO_ERROR;
        written = convert(idna, source, length, reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), &info, &status);
    }
    if (U_FAILURE(status) || (info.errors & ~hyphenErrors) != 0)
        return std::nullopt;
    out.resize(written);
    return out;
}

} // namespace

std::optional<QString> Idna::toUnicode(QStringView name)
{
    const std::optional<QString> shown = converted(uidna_nameToUnicode, name);
    if (!shown)
        return std::nullopt;
    // Only the conversion to the name the DNS is asked for checks the length of labels and name.
    // A valid name in ASCII is asked for as it stands, so its lengths are read off it, without
    // spelling it again.
    if (std::any_of(name.begin(), name.end(), [](QChar c) { return c.unicode() >= 0x80; }))
        return converted(uidna_nameToASCII, name) ? shown : std::nullopt;
    const QStringView absolute = name.endsWith(u'.') ? name.chopped(1) : name;
    const auto labels = absolute.split(u'.');
    const bool fits = absolute.size() <= maxNameLength
                      && std::all_of(labels.begin(), labels.end(), [](QStringView label) { return label.size() <= maxLabelLength; });
    return fits ? shown : std::nullopt;
}

} // namespace platform
