#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

// The secrets of one request (a password, a token, cookie values) in every spelling a server may
// echo them in: as they are, JSON-escaped, HTML-escaped (also over JSON, as a debug page shows a
// JSON body), and URL-encoded with a space as "%20" or "+". Masking puts `mask` in place of each.
class SecretMask {
public:
    static inline const QString mask = QStringLiteral("••••••••");

    SecretMask() = default;
    explicit SecretMask(const QStringList& secrets);

    // An empty secret is no secret: it would match everywhere.
    void add(const QString& secret);
    bool isEmpty() const { return m_spellings.isEmpty(); }

    // `text` with every spelling masked.
    QString masked(const QString& text) const { return masked(text, text.size()); }
    // The first `limit` characters of `text`, masked; a spelling that begins before the limit is
    // masked whole, even where it reaches past it, so no part of it is left at the end.
    QString masked(const QString& text, qsizetype limit) const;

    // The longest spelling in characters: how far past a cut the text must be kept to mask it.
    qsizetype longestSpelling() const { return m_longest; }

private:
    // By their first character, as most positions of a text start none; each list longest first,
    // so that a spelling holding a shorter one is masked whole.
    QHash<char16_t, QStringList> m_spellings;
    qsizetype m_longest = 0;
};
