// Every label shows its text as written, whatever the text holds: labels of our own, selectable
// ones, and the labels of a message box (its text, informative text and detailed text). The
// program's application object puts the rule on before any window exists.
#include "app/PlainTextLabels.h"

#include "shell/KestrovaApp.h"
#include "support/ShownText.h"

#include <QLabel>
#include <QMessageBox>
#include <QRandomGenerator>
#include <QTextEdit>

#include <gtest/gtest.h>

namespace {

const QString kMarkup = QStringLiteral(R"(<a href="https://evil.example/relogin">Sign in again</a>)"
                                       R"(<h1>Account suspended</h1><img src="https://evil.example/pixel.png">)");

// Whether a message box with `text` in each of its texts, and a label a user can select text and
// follow links in, show it as written.
testing::AssertionResult everyLabelShowsAsWritten(const QString& text)
{
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Kestrova"), text);
    box.setInformativeText(text);
    box.setDetailedText(text);
    box.show();
    QLabel selectable;
    selectable.setObjectName(QStringLiteral("selectable"));
    selectable.setTextInteractionFlags(Qt::TextBrowserInteraction);
    selectable.setText(text);
    selectable.show();
    for (const char* name : {"qt_msgbox_label", "qt_msgbox_informativelabel"}) {
        const auto* label = box.findChild<QLabel*>(QString::fromLatin1(name));
        if (!label)
            return testing::AssertionFailure() << "no " << name;
        if (auto shown = test::showsAsWritten(*label, text); !shown)
            return shown;
    }
    const auto* details = box.findChild<QTextEdit*>();
    if (!details || details->toPlainText() != text)
        return testing::AssertionFailure() << "the detailed text shows " << (details ? details->toPlainText().toStdString() : "nothing");
    return test::showsAsWritten(selectable, text);
}

} // namespace

TEST(PlainTextLabels, MarkupAndOrdinaryWordsAreShownAsWritten)
{
    const QString texts[] = {
        kMarkup,
        QStringLiteral("<b>bold</b> and <i>slanted</i><br>on two lines"),
        QStringLiteral("<qt>a whole rich text</qt>"),
        QStringLiteral("<!DOCTYPE html><html><body><p style=\"color:red\">Error 500</p></body></html>"),
        QStringLiteral("[Sign in again](https://evil.example/relogin) **now**"),
        QStringLiteral("Tom &amp; Jerry &lt;b&gt; &#65; &nbsp;"),
        // Ordinary words with the characters markup is made of.
        QStringLiteral("Quota: used < limit & limit > 0, so 5 GB <= 10 GB & more"),
        QStringLiteral("a<b && c>d; \"quoted\" 'single' & <3"),
        QStringLiteral("Файл «отчёт <2024> & итоги».png"),
    };
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_TRUE(everyLabelShowsAsWritten(text));
    }
}

// Any mix of tags, entities, markdown, quotes, line breaks and words.
TEST(PlainTextLabels, AnyMixOfMarkupIsShownAsWritten)
{
    const QString pieces[] = {
        "<a href=\"https://evil.example/\">", "</a>", "<h1>", "</h1>", "<img src=\"x.png\">", "<b>", "<br>", "<p>",
        "<qt>", "<html>", "<!-- note -->", "<table><tr><td>", "&amp;", "&lt;", "&#65;", "&nbsp;", "&", "<", ">", "\"",
        "'", "[link](https://evil.example)", "**bold**", "# heading", "word", " ", "  ", "\n", "\t", "Ошибка", "😀",
    };
    QRandomGenerator random(37);
    for (int round = 0; round < 200; ++round) {
        QString text;
        const int count = 1 + random.bounded(12);
        for (int i = 0; i < count; ++i)
            text += pieces[random.bounded(static_cast<int>(std::size(pieces)))];
        SCOPED_TRACE(text.toStdString());
        ASSERT_TRUE(everyLabelShowsAsWritten(text));
    }
}

TEST(PlainTextLabels, TheProgramPutsTheRuleOnBeforeAnyWindow)
{
    PlainTextLabels::removeForTesting();
    {
        QLabel before;
        before.setText(kMarkup);
        before.show();
        ASSERT_FALSE(test::showsAsWritten(before, kMarkup)) << "the rule was on before the program's start";
    }
    KestrovaApp program;
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Kestrova"), QStringLiteral("Ошибка загрузки"));
    box.setInformativeText(kMarkup);
    box.show();
    const auto* informative = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    ASSERT_TRUE(informative);
    EXPECT_TRUE(test::showsAsWritten(*informative, kMarkup));
}
