#pragma once

#include <QString>
#include <QStringView>

namespace platform {

// Texts as they compare when what a reader sees is what counts: Unicode compatibility
// normalisation with full case folding (ICU's NFKC_Casefold: "ß" and "SS" alike, full-width and
// decomposed forms as the plain ones), and without the invisible format characters that change
// nothing a reader sees (soft hyphen, zero-width space and joiners, word joiner, byte order mark).
class UnicodeFolding {
public:
    static QString comparable(QStringView text);
    // Whether `text` holds a character Unicode marks as shown as nothing where a renderer does not
    // support it (Default_Ignorable_Code_Point): joiners, variation selectors, bidi controls, the
    // Hangul fillers, tags, and the code points kept free for more of them.
    static bool holdsDefaultIgnorable(QStringView text);
};

} // namespace platform
