#include "platform/HtmlText.h"

#include <gumbo.h>

#include <vector>

namespace platform {

namespace {

const GumboVector* childrenOf(const GumboNode* node)
{
    switch (node->type) {
    case GUMBO_NODE_DOCUMENT:
        return &node->v.document.children;
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE:
        return &node->v.element.children;
    default:
        return nullptr;
    }
}

// The text of one piece appended to `text`, its attributes' values to `attributes`. The tree is
// walked with a stack of our own: a piece may nest as deep as it has tags.
void render(const QByteArray& piece, QString& text, QString& attributes)
{
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0; // a broken page's errors are of no use here, and it may have one a tag
    GumboOutput* output = gumbo_parse_with_options(&options, piece.constData(), static_cast<size_t>(piece.size()));
    if (!output)
        return;
    std::vector<const GumboNode*> pending{output->document};
    while (!pending.empty()) {
        const GumboNode* node = pending.back();
        pending.pop_back();
        switch (node->type) {
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_CDATA:
        case GUMBO_NODE_WHITESPACE:
            text += QString::fromUtf8(node->v.text.text);
            continue;
        case GUMBO_NODE_COMMENT:
            continue;
        default:
            break;
        }
        if (node->type != GUMBO_NODE_DOCUMENT) {
            const GumboVector& list = node->v.element.attributes;
            for (unsigned int i = 0; i < list.length; ++i) {
                attributes += QChar(0xFFFD);
                attributes += QString::fromUtf8(static_cast<const GumboAttribute*>(list.data[i])->value);
            }
        }
        const GumboVector* children = childrenOf(node);
        for (unsigned int i = children ? children->length : 0; i > 0; --i)
            pending.push_back(static_cast<const GumboNode*>(children->data[i - 1]));
    }
    gumbo_destroy_output(&options, output);
}

} // namespace

QString HtmlText::rendered(QStringView html)
{
    QString text;
    QString attributes;
    text.reserve(html.size());
    qsizetype start = 0;
    while (start < html.size()) {
        // The last "<" within the piece's length, else the next one past it: a piece that holds
        // no tag but its first is plain text, which costs nothing however long.
        qsizetype end = html.size();
        if (html.size() - start > pieceCharacters) {
            end = html.lastIndexOf(QLatin1Char('<'), start + pieceCharacters);
            if (end <= start)
                end = html.indexOf(QLatin1Char('<'), start + pieceCharacters);
            if (end < 0)
                end = html.size();
        }
        render(html.mid(start, end - start).toUtf8(), text, attributes);
        start = end;
    }
    return text + attributes;
}

} // namespace platform
