#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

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
    bool isEmpty() const { return m_longest == 0; }

    // `text` with every spelling masked.
    QString masked(const QString& text) const { return masked(text, text.size()); }
    // The first `limit` characters of `text`, masked; a spelling that begins before the limit is
    // masked whole, even where it reaches past it, so no part of it is left at the end.
    QString masked(const QString& text, qsizetype limit) const;

    // The longest spelling in characters: how far past a cut the text must be kept to mask it.
    qsizetype longestSpelling() const { return m_longest; }

private:
    // The spellings as a tree of their characters, so that masking walks a text once, however many
    // spellings share a start: a hostile answer may repeat the start of one over and over.
    struct Node {
        char16_t character = 0;
        qint32 firstChild = -1;
        qint32 nextSibling = -1;
        qint32 ends = 0; // the length of the spelling that ends here, 0 for none
    };
    // Shared by copies; add() builds a new tree.
    std::shared_ptr<const std::vector<Node>> m_tree;
    qsizetype m_longest = 0;
};
