#include "platform/UnicodeFolding.h"

#include <unicode/uchar.h>
#include <unicode/uset.h>
#include <unicode/unorm2.h>

namespace platform {

namespace {

bool isInvisible(char16_t c)
{
    return c == 0x00AD || (c >= 0x200B && c <= 0x200D) || c == 0x2060 || c == 0xFEFF;
}

} // namespace

QString UnicodeFolding::comparable(QStringView text)
{
    // Plain ASCII, which most texts are: folding is lower-casing, and nothing is removed. One pass,
    // given up at the first character beyond ASCII.
    {
        QString out(text.size(), Qt::Uninitialized);
        const char16_t* in = text.utf16();
        auto* lowered = reinterpret_cast<char16_t*>(out.data());
        qsizetype i = 0;
        for (; i < text.size() && in[i] < 0x80; ++i)
            lowered[i] = in[i] >= 'A' && in[i] <= 'Z' ? static_cast<char16_t>(in[i] | 0x20) : in[i];
        if (i == text.size())
            return out;
    }
    QString visible(text.size(), Qt::Uninitialized);
    {
        auto* out = reinterpret_cast<char16_t*>(visible.data());
        for (const QChar c : text)
            if (!isInvisible(c.unicode()))
                *out++ = c.unicode();
        visible.truncate(out - reinterpret_cast<const char16_t*>(visible.constData()));
    }

    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* normalizer = unorm2_getNFKCCasefoldInstance(&status);
    if (U_FAILURE(status))
        return visible.toCaseFolded();
    const auto* source = reinterpret_cast<const UChar*>(visible.utf16());
    const auto length = static_cast<int32_t>(visible.size());
    QString out(visible.size() + visible.size() / 4 + 16, Qt::Uninitialized);
    int32_t written = unorm2_normalize(normalizer, source, length, reinterpret_cast<UChar*>(out.data()),
                                       static_cast<int32_t>(out.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        status = U_ZERO_ERROR;
        out.resize(written);
        written = unorm2_normalize(normalizer, source, length, reinterpret_cast<UChar*>(out.data()),
                                   static_cast<int32_t>(out.size()), &status);
    }
    if (U_FAILURE(status))
        return visible.toCaseFolded();
    out.resize(written);
    return out;
}

bool UnicodeFolding::holdsDefaultIgnorable(QStringView text)
{
    // ICU's own frozen set, which spans a text with a table lookup a character.
    UErrorCode status = U_ZERO_ERROR;
    static const USet* const ignorable = u_getBinaryPropertySet(UCHAR_DEFAULT_IGNORABLE_CODE_POINT, &status);
    if (!ignorable)
        return true;
    const auto length = static_cast<int32_t>(text.size());
    return uset_span(ignorable, reinterpret_cast<const UChar*>(text.utf16()), length, USET_SPAN_NOT_CONTAINED) < length;
}

} // namespace platform
