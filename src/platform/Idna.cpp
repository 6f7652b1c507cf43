#include "platform/Idna.h"

#include <QList>

#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/unorm2.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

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

// NFKC with case folding; immutable once had, and safe to share between threads.
const UNormalizer2* nfkcCasefold()
{
    static const UNormalizer2* const normalizer = [] {
        UErrorCode status = U_ZERO_ERROR;
        const UNormalizer2* instance = unorm2_getNFKCCasefoldInstance(&status);
        return U_SUCCESS(status) ? instance : nullptr;
    }();
    return normalizer;
}

bool changesWhenNfkcCasefolded(UChar32 c)
{
    const UNormalizer2* normalizer = nfkcCasefold();
    if (!normalizer)
        return u_hasBinaryProperty(c, UCHAR_CHANGES_WHEN_NFKC_CASEFOLDED);
    UChar text[2];
    int32_t length = 0;
    U16_APPEND_UNSAFE(text, length, c);
    UErrorCode status = U_ZERO_ERROR;
    const UBool normalized = unorm2_isNormalized(normalizer, text, length, &status);
    return U_FAILURE(status) || !normalized;
}

// Whether IDNA2008 lets a label hold `c` (RFC 5892's derived property: PVALID, or CONTEXTJ and
// CONTEXTO, whose contexts ICU checks). UTS #46 keeps symbols and punctuation IDNA2008 disallows
// (a division slash, an Armenian full stop ...), which registries do not register: in a host they
// only stand in for something they look like. RFC 5892's rules, in an order that decides the same:
// past the exceptions, the unassigned, LDH and the joiners, only LetterDigits is PVALID, and only
// when none of Unstable, IgnorableProperties, IgnorableBlocks and OldHangulJamo holds.
bool idna2008Permits(UChar32 c)
{
    // LDH (K); no other ASCII character is permitted, nor named by an exception.
    if (c < 0x80)
        return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-';
    // Exceptions (F).
    switch (c) {
    case 0x00DF: case 0x03C2: case 0x06FD: case 0x06FE: case 0x0F0B: case 0x3007: // PVALID
    case 0x00B7: case 0x0375: case 0x05F3: case 0x05F4: case 0x30FB:               // CONTEXTO
        return true;
    case 0x0640: case 0x07FA: case 0x302E: case 0x302F: case 0x3031: case 0x3032: case 0x3033:
    case 0x3034: case 0x3035: case 0x303B:                                          // DISALLOWED
        return false;
    default:
        break;
    }
    if ((c >= 0x0660 && c <= 0x0669) || (c >= 0x06F0 && c <= 0x06F9)) // CONTEXTO
        return true;
    // Unassigned (J), and the noncharacters, which IgnorableProperties disallows.
    const uint32_t category = U_GET_GC_MASK(c);
    if (category & U_GC_CN_MASK)
        return false;
    // JoinControl (H): CONTEXTJ.
    if (u_hasBinaryProperty(c, UCHAR_JOIN_CONTROL))
        return true;
    // LetterDigits (A); all else is DISALLOWED.
    constexpr uint32_t letterDigits = U_GC_LL_MASK | U_GC_LU_MASK | U_GC_LO_MASK | U_GC_ND_MASK | U_GC_LM_MASK | U_GC_MN_MASK | U_GC_MC_MASK;
    if (!(category & letterDigits))
        return false;
    // Unstable (B): changed by NFKC with case folding (Changes_When_NFKC_Casefolded, asked of the
    // normaliser itself: the property lookup builds the normaliser's answer anew for each code point).
    if (changesWhenNfkcCasefolded(c))
        return false;
    // IgnorableProperties (C).
    if (u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) || u_hasBinaryProperty(c, UCHAR_WHITE_SPACE))
        return false;
    // IgnorableBlocks (D).
    switch (ublock_getCode(c)) {
    case UBLOCK_COMBINING_MARKS_FOR_SYMBOLS:
    case UBLOCK_MUSICAL_SYMBOLS:
    case UBLOCK_ANCIENT_GREEK_MUSICAL_NOTATION:
        return false;
    default:
        break;
    }
    // OldHangulJamo (I).
    switch (u_getIntPropertyValue(c, UCHAR_HANGUL_SYLLABLE_TYPE)) {
    case U_HST_LEADING_JAMO:
    case U_HST_VOWEL_JAMO:
    case U_HST_TRAILING_JAMO:
        return false;
    default:
        return true;
    }
}

// idna2008Permits, with the answers for the Basic Multilingual Plane kept once found (0: not yet
// asked, 1: permitted, 2: not): the normaliser's answer costs some hundred instructions a code point,
// and a link's host repeats few characters many times.
bool permitted(UChar32 c)
{
    static std::atomic<uint8_t> known[0x10000];
    if (c > 0xFFFF)
        return idna2008Permits(c);
    std::atomic<uint8_t>& verdict = known[c];
    uint8_t answer = verdict.load(std::memory_order_relaxed);
    if (answer == 0) {
        answer = idna2008Permits(c) ? 1 : 2;
        verdict.store(answer, std::memory_order_relaxed);
    }
    return answer == 1;
}

// Whether every code point of the labels of `name`, a name as UTS #46 has mapped it, is one
// IDNA2008 permits.
bool holdsOnlyIdna2008(const QString& name)
{
    const auto* text = reinterpret_cast<const UChar*>(name.utf16());
    const auto length = static_cast<int32_t>(name.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U16_NEXT(text, i, length, c);
        if (c != u'.' && !permitted(c))
            return false;
    }
    return true;
}

} // namespace

std::optional<QString> Idna::toUnicode(QStringView name)
{
    const std::optional<QString> shown = converted(uidna_nameToUnicode, name);
    if (!shown || !holdsOnlyIdna2008(*shown))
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
