#pragma once

// What a label puts on the screen, read from the document the label lays its text out in: the
// characters the user sees, and the links, images and headings among them. A text shown as written
// is its own characters with none of them.

#include <QLabel>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>

#include <gtest/gtest.h>

#include <ostream>
#include <sstream>

namespace test {

struct ShownText {
    QString text;
    int links = 0;
    int images = 0;
    int headings = 0;
};

inline void PrintTo(const ShownText& shown, std::ostream* out)
{
    *out << '"' << shown.text.toStdString() << "\" (links " << shown.links << ", images " << shown.images << ", headings "
         << shown.headings << ')';
}

inline ShownText shownText(const QLabel& label)
{
    // The label fills its document when it is laid out.
    label.sizeHint();
    const auto* document = label.findChild<const QTextDocument*>();
    // Without a document a label draws its text itself, as it is: only markup and selectable
    // text take one.
    if (!document)
        return {label.text()};
    ShownText shown{document->toPlainText()};
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        if (block.blockFormat().headingLevel() > 0)
            ++shown.headings;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (format.isAnchor())
                ++shown.links;
            if (format.isImageFormat())
                ++shown.images;
        }
    }
    return shown;
}

// Whether `label` shows `text` as written.
inline testing::AssertionResult showsAsWritten(const QLabel& label, const QString& text)
{
    const ShownText shown = shownText(label);
    if (shown.text == text && shown.links == 0 && shown.images == 0 && shown.headings == 0)
        return testing::AssertionSuccess();
    std::ostringstream described;
    PrintTo(shown, &described);
    return testing::AssertionFailure() << label.objectName().toStdString() << " shows " << described.str();
}

} // namespace test
