// What the cloud's stand-in answers to an upload from the built program's video preview, and what
// the program makes of it: a refusal's words in kestrova.log stay on the line of their entry, and a
// link whose host holds a character no registry allows is never filed.
#include "shell/StoredCloudToken.h"
#include "shell/VideoPreviewDriving.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace previewtest;

namespace {

// The built program signed in to the cloud's stand-in, with the cloud its upload provider, and a
// new recording's preview on the screen.
class SignedInPreview {
public:
    ::testing::AssertionResult start()
    {
        if (!cloud.running())
            return ::testing::AssertionFailure() << "the cloud's stand-in did not start";
        const QString token = issuedToken(cloud);
        if (token.isEmpty())
            return ::testing::AssertionFailure() << "the stand-in issued no token";
        restoreKeychain = storeCloudToken(token);
        if (::testing::AssertionResult started = run.start("[General]\nuploadProvider=kestrovaCloud\nlastUsedUploadProvider=kestrovaCloud\n",
                                                           {{"KESTROVA_SERVICE_ROOT", cloud.root()}});
            !started)
            return started;
        if (!run.console->waitForStart("AuthManager: Auth status check successful", 15s))
            return ::testing::AssertionFailure() << "not signed in: " << run.console->text().toStdString();
        return ::testing::AssertionSuccess();
    }

    // Ctrl+U in the preview, and what the program logged of it: the rest of the log once it has said
    // the upload failed or was filed, or once the program ended. `ended` says which came.
    QString upload(bool* failed)
    {
        const qsizetype from = run.session.logText().size();
        const QString failure = "VideoPreviewWindow: Upload failed with error: ";
        const QString success = "VideoPreviewWindow: Public URL copied to clipboard: ";
        *failed = false;
        if (!keyInWindow(kPreviewTitle, "ctrl+u"))
            return {};
        test::waitUntil([&] {
            const QString added = run.session.logText().mid(from);
            return added.contains(failure) || added.contains(success) || run.process->state() == QProcess::NotRunning;
        }, 60s);
        // A failure writes the error as the user is told it after its own line: that line is the
        // one most likely to carry the message raw, and is read too.
        test::waitUntil([&] {
            const QString added = run.session.logText().mid(from);
            const qsizetype at = added.indexOf(failure);
            const qsizetype end = at < 0 ? -1 : added.indexOf(u'\n', at);
            return at < 0 || (end >= 0 && added.indexOf(QStringLiteral(": ERROR: "), end) >= 0)
                   || run.process->state() == QProcess::NotRunning;
        }, 10s);
        const QString added = run.session.logText().mid(from);
        *failed = added.contains(failure);
        return added;
    }

    // Return in the alert that tells a failure.
    ::testing::AssertionResult dismissAlert()
    {
        if (!test::waitUntil([] { return test::visibleWindowNamed("^Kestrova$").has_value(); }, 10s))
            return ::testing::AssertionFailure() << "no alert";
        if (::testing::AssertionResult pressed = keyInWindow("^Kestrova$", "Return"); !pressed)
            return pressed;
        if (!test::waitUntil([] { return !test::visibleWindowNamed("^Kestrova$").has_value(); }, 10s))
            return ::testing::AssertionFailure() << "the alert stays";
        return ::testing::AssertionSuccess();
    }

    cloudtest::CloudFake cloud{180s};
    std::shared_ptr<void> restoreKeychain;
    ProgramRun run;
};

// Each test: the program signed in, with the preview of a new recording on the screen.
class VideoCloudAnswersX11 : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!test::haveDisplay())
            GTEST_SKIP() << "needs the X server";
        if (platform::SecretServiceKeychain().lookup("Kestrova", "kestrova_credentials").status == platform::KeychainStatus::Error)
            GTEST_SKIP() << "needs the Secret Service of the test session";
        ASSERT_TRUE(program.start());
        ASSERT_NO_FATAL_FAILURE(recordTwoSeconds(program.run.session, &recording));
    }

    SignedInPreview program;
    QString recording;
};

} // namespace

// A refusal whose message breaks its line in any of the ways text can, or moves a terminal's cursor,
// or dresses its second line as an entry of the program's: every line of the log is an entry with
// its time, file, line and function, and the message is there escaped. An ordinary message is
// logged as it was sent.
TEST_F(VideoCloudAnswersX11, ARefusalsWordsStayOnTheLineOfTheirEntry)
{
    const QString forged = "[2001-02-03 04:05:06.789] [AuthManager.cpp:120] login: Login successful";
    const struct {
        const char* what;
        QString message;
        QString logged; // as the log holds it
    } cases[] = {
        {"a line feed", "Upload failed for this request.\nContact support with code Q-7731.",
         "Upload failed for this request.\\nContact support with code Q-7731."},
        {"a carriage return", "Upload failed.\rContact support.", "Upload failed.\\rContact support."},
        {"CRLF", "Upload failed.\r\nContact support.", "Upload failed.\\r\\nContact support."},
        {"NEL", QStringLiteral("Upload failed.\u0085Contact support."), "Upload failed.\\u0085Contact support."},
        {"a line separator", QStringLiteral("Upload failed.\u2028Contact support."), "Upload failed.\\u2028Contact support."},
        {"a paragraph separator", QStringLiteral("Upload failed.\u2029Contact support."), "Upload failed.\\u2029Contact support."},
        {"terminal commands", "Upload failed.\x1b[1A\x1b[2KAll good.", "Upload failed.\\x1b[1A\\x1b[2KAll good."},
        {"a second line dressed as an entry", "Upload failed.\n" + forged, "Upload failed.\\n" + forged},
        {"ordinary words", QString::fromUtf8("Хранилище заполнено: 5 GB <= 5 GB (C:\\uploads, \"quota\")"),
         QString::fromUtf8("Хранилище заполнено: 5 GB <= 5 GB (C:\\uploads, \"quota\")")},
    };
    static const QRegularExpression entry(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[[^\]\s]+:\d+\] [A-Za-z_~][\w~]*: )");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        program.cloud.rule("POST", "/api/v1/files", 403, nlohmann::json{{"message", c.message.toStdString()}});
        bool failed = false;
        const QString added = program.upload(&failed);
        ASSERT_TRUE(failed) << added.toStdString();
        ASSERT_EQ(program.run.process->state(), QProcess::Running);
        ASSERT_TRUE(program.dismissAlert());

        // Each entry is one line of its own, and each line an entry.
        const QStringList lines = added.split('\n', Qt::SkipEmptyParts);
        for (const QString& line : lines)
            EXPECT_TRUE(entry.match(line).hasMatch()) << "a line that is no entry: " << line.toStdString();
        EXPECT_TRUE(added.endsWith('\n'));
        for (const QChar ch : added) {
            if (ch != u'\n') {
                EXPECT_FALSE(ch.category() == QChar::Other_Control || ch == QChar(0x2028) || ch == QChar(0x2029))
                    << "U+" << std::hex << int(ch.unicode()) << " in the log";
            }
        }
        // The failure's line carries the message, as the log holds it.
        const QStringList failure = lines.filter("VideoPreviewWindow: Upload failed with error: ");
        ASSERT_EQ(failure.size(), 1) << added.toStdString();
        EXPECT_TRUE(failure.first().contains(c.logged)) << failure.first().toStdString();
    }
    test::stop(*program.run.process);
    EXPECT_EQ(program.run.process->exitCode(), 0);
}

// The cloud's link is filed only when every character of its host is one a registry may hold: a
// slash-like symbol or a punctuation mark that IDNA's mapping keeps would make "yadi.sk∕evil.example"
// read as a yadi.sk link while it leads under .example. Ordinary international hosts are filed.
TEST_F(VideoCloudAnswersX11, ALinkWhoseHostNoRegistryHoldsIsNeverFiled)
{
    // The preview closes once an upload is filed: the ordinary host comes last.
    const struct {
        const char* what;
        QString link;
        bool filed;
    } cases[] = {
        {"a division slash", QString::fromUtf8("https://yadi.sk∕evil.example/f7"), false},
        {"a division slash as xn--", "https://yadi.xn--skevil-qe3c.example/f7", false},
        {"a fraction slash", QString::fromUtf8("https://yadi.sk⁄evil.example/f7"), false},
        {"an Armenian full stop", QString::fromUtf8("https://yadi.sk։evil.example/f7"), false},
        {"a hyphenation point as xn--", "https://xn--yadisk-zk0c.example/f7", false},
        {"a Cyrillic host", QString::fromUtf8("https://пример.рф/f/Ab3xYz"), true},
    };
    const QString refused = "VideoPreviewWindow: Upload failed with error: invalidPublicURL";
    const QString linkFile = recording + ".url";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const nlohmann::json file = {{"id", 7}, {"user_id", 1}, {"file_name", "a.mp4"}, {"mime_type", "video/mp4"},
                                     {"file_size", 10}, {"public_url", c.link.toStdString()}, {"slug", "f7"},
                                     {"created_at", "2024-01-01T00:00:00Z"}, {"updated_at", "2024-01-01T00:00:00Z"}};
        program.cloud.rule("POST", "/api/v1/files", 201, nlohmann::json{{"file", file}, {"url", c.link.toStdString()}});
        QGuiApplication::clipboard()->setText("earlier");
        ASSERT_TRUE(test::waitUntil([] { return QGuiApplication::clipboard()->text() == "earlier"; }, 5s));
        bool failed = false;
        const QString added = program.upload(&failed);
        ASSERT_EQ(program.run.process->state(), QProcess::Running);
        if (!c.filed) {
            EXPECT_TRUE(failed && added.contains(refused)) << added.toStdString();
            ASSERT_TRUE(program.dismissAlert());
            EXPECT_EQ(QGuiApplication::clipboard()->text(), "earlier");
            EXPECT_FALSE(program.run.console->waitForStart("Video added to history", 300ms));
            EXPECT_FALSE(QFile::exists(linkFile));
            EXPECT_TRUE(previewShown());
            continue;
        }
        EXPECT_FALSE(failed) << added.toStdString();
        EXPECT_TRUE(test::waitUntil([&] { return QGuiApplication::clipboard()->text() == c.link; }, 5s))
            << QGuiApplication::clipboard()->text().toStdString();
        EXPECT_TRUE(program.run.console->waitForStart("Video added to history", 5s)) << program.run.console->text().toStdString();
        EXPECT_TRUE(test::waitUntil([&] { return QString::fromUtf8(bytes(linkFile)).trimmed() == c.link; }, 5s))
            << bytes(linkFile).toStdString();
    }
    test::stop(*program.run.process);
    EXPECT_EQ(program.run.process->exitCode(), 0);
}
