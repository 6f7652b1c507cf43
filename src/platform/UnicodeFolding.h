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
};

} // namespace platform
