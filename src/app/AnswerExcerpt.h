#pragma once

#include "app/SecretMask.h"

#include <QString>

#include <optional>

// An answer's text as a failure text quotes it to the user (and the log keeps it): a short one as
// it is; a longer one, most likely a server's error page, as the start of its words, with the
// markup and the runs of white space taken out, ending in "…". An answer that repeats what the
// request carried (`secrets`), in any spelling, gives none: its place shows its generic text.
class AnswerExcerpt {
public:
    static constexpr qsizetype maxCharacters = 200;
    // The most of an answer's text that is looked at: a page's first words lie well within it, and
    // the work stays bounded however long the answer.
    static constexpr qsizetype scannedCharacters = 64 * 1024;

    static std::optional<QString> of(const QString& text, const SecretMask& secrets);
};
