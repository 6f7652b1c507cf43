#pragma once

#include "app/UploadProvider.h"
#include "platform/AppError.h"
#include "platform/ProcessRunner.h"
#include "screenshots/ScreenshotPreviewWindowController.h"
#include "video/GIFConverter.h"
#include "video/VideoAlertPresenter.h"
#include "video/VideoExportFormat.h"
#include "video/VideoFileKind.h"
#include "video/VideoFileUses.h"
#include "video/VideoProgressIndicator.h"
#include "video/VideoSavePanel.h"
#include "video/VideoSuccessBanner.h"
#include "video/VideoUploadFile.h"

#include <QByteArray>
#include <QLabel>
#include <QList>
#include <QMenu>
#include <QPushButton>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <source_location>

class APIClient;
class AppState;
class PreviewToolbarItems;
class QAbstractButton;
class ScreenshotHistoryManager;
class ScreenshotToolbar;
class VideoPlayerView;

// The preview of one finished recording, or of a video file from the capture history: a player, and
// a tool bar with the export format (MP4 or, for recordings of at most 30 s, GIF), saving to a
// file, uploading to one of the configured providers, and "done", which closes the window and
// deletes the recording the recorder handed to it. A saved copy or an uploaded file goes into the
// capture history and the status menu is refreshed. What the file is decides what is offered: a GIF
// is saved and uploaded as the GIF it is.
//
// "Done" never takes the file from what still uses it (an open save panel, a save, an upload): it
// waits, with the window saying for what, while each ends as if done had not been pressed; then it
// does what it does, unless one of them failed (the failure is told and the window stays).
//
// Built hidden; the caller shows it. Closing it keeps the recording and the window; release()
// gives it up, and it deletes itself once closed and nothing uses its file any more: a save panel
// left open still saves, an upload still files its link, and a failure is still told. GUI thread only.
class VideoPreviewWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr double maxGIFDuration = 30.0;
    static const QString toolbarIdentifier; // "VideoToolbar"
    // How long the banner of a finished upload shows before the window closes.
    static constexpr int closeAfterUploadMs = 800;

    // What the window reaches of the outside world; parts left empty are the real ones.
    struct Environment {
        std::shared_ptr<VideoSavePanel> savePanel;
        std::shared_ptr<VideoAlertPresenter> alerts;
        // Whether the cloud account is signed in (AuthManager::shared()).
        std::function<bool()> isCloudSignedIn;
        // The cloud client uploads go through (APIClient::shared()).
        std::function<APIClient&()> cloudClient;
    };

    // Whose file the window shows. The recorder hands the recording it has just made to the window
    // it opens, and "done" there deletes that file. A file opened from the capture history (a copy
    // the user saved, a recording filed with its link) is the user's: "done" only closes the window.
    enum class Origin { newRecording, history };

    VideoPreviewWindow(const QString& videoURL, Origin origin, AppState* appState, ScreenshotHistoryManager* historyManager,
                       RecentCapturesRefresher statusBarController, Environment environment = {}, QWidget* parent = nullptr);
    ~VideoPreviewWindow() override;

    // The owner gives the window up: it deletes itself as soon as it is closed and idle.
    void release();

    // State.
    const QString& videoURL() const { return m_videoURL; }
    bool isUploading() const { return m_isUploading; }
    // What still uses the file: save panels, saves, uploads.
    const VideoFileUses& fileUses() const { return m_uses; }
    // "Done" was pressed and waits for the file's uses to end.
    bool isDonePending() const { return m_donePending; }
    // The line that says what done waits for, while it waits.
    QLabel* doneNotice() const { return m_doneNotice; }
    VideoExportFormat selectedFormat() const { return m_selectedFormat; }
    // What the file held when the window opened.
    VideoFileKind fileKind() const { return m_fileKind; }
    // The formats the file can be saved and uploaded in; the first is the one selected at first.
    const QList<VideoExportFormat>& offeredFormats() const { return m_offeredFormats; }
    double videoDuration() const { return m_videoDuration; }
    GIFConverter* gifConverter() const { return m_gifConverter.get(); }
    VideoProgressIndicator* progressIndicator() const { return m_progressIndicator; }
    VideoSuccessBanner* successBanner() const { return m_successBanner; }
    VideoPlayerView* playerView() const { return m_playerView; }
    ScreenshotToolbar* toolbar() const { return m_toolbar; }
    // The split button's provider menu, when the tool bar has one.
    QMenu* providerMenu() const;
    // The providers the tool bar was built with.
    const QList<UploadProvider>& toolbarProviders() const;

    // "Видео (12 сек)": the duration truncated to whole seconds.
    static QString titleForDuration(double duration);
    // What every GIF of the window is made with: 10 frames a second, at most 800 x 800, looping for
    // ever, from recordings of at most 30 s.
    static GIFConverter::ConversionSettings gifSettings();
    // Whether a recording of `duration` seconds may be exported as a GIF: 0 < duration <= 30.
    static bool offersGIF(double duration);

    // Tool bar.
    QStringList toolbarAllowedItemIdentifiers() const;
    QStringList toolbarDefaultItemIdentifiers() const;
    // The item widget for `identifier`, or null for an identifier outside the table.
    QWidget* toolbarItem(const QString& identifier);
    // The providers offered for upload, in case order, by the current settings and account.
    QList<UploadProvider> getAvailableProviders() const;

    // Tool bar actions.
    void formatChanged(int selectedSegment);
    void saveLocally();
    void uploadWithLastProvider();
    void showProviderMenu(QAbstractButton* sender);
    void uploadToKestrova();
    void uploadSSH();
    void uploadYandex();
    void uploadDropbox();
    void uploadGoogleDrive();
    void uploadWebDAV();
    void done();

    // Saving.
    // Copies the file to `path` as it is.
    void saveAsMP4(const QString& path);
    // Writes a GIF to `path`: a copy of the file when it is a GIF, else one made of it.
    void saveAsGIF(const QString& path);
    void showError(const QString& text);

    // Uploads: the prologue, then the payload and the transfer.
    void performKestrovaUpload();
    void performSSHUpload();
    void performYandexUpload();
    void showProgressIndicator();
    void showSuccessBanner();

    // The application quits: what still uses the file is cut short with the process. Says so in the
    // log and on the console; the file stays where it is.
    void cutShortByQuit();

    // The own-server upload's link: the Base URL less one trailing "/", "/" + the last name of the
    // directory when that is not empty, then "/" + the file name.
    static QString ownServerLink(const ServerSettings& settings, const QString& fileName);
    // The error of a failed curl run: domain "FTPUpload", curl's status, curl's message.
    static platform::AppError curlError(const platform::ProcessResult& result);

signals:
    // A use of the file began or ended.
    void fileUsesChanged();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // What an upload sends: the file opened and named by its first bytes, read as it goes out.
    using Payload = std::shared_ptr<VideoUploadFile>;
    // Why no payload: the error, and whether it came from making the GIF (not from reading the MP4).
    struct PayloadFailure {
        platform::AppError error;
        bool duringGIF = false;
    };
    using PayloadDone = std::function<void(const Payload&, const std::optional<PayloadFailure>&)>;
    // Opens `path` on an upload worker, removing it there once open when it is the temporary GIF,
    // and hands the payload, or why there is none, to `done` on the GUI thread, unless `context` is
    // gone by then.
    static void readPayload(const QString& path, bool temporaryGIF, const QPointer<QObject>& context, PayloadDone done);

    // How a use of the file ended: a failure told to the user gives up a waiting "done".
    enum class UseEnd { succeeded, failed };
    VideoFileUses::Token beginUse(VideoFileUses::Kind kind);
    void endUse(VideoFileUses::Token token, UseEnd how);
    // Done's own work: the new recording removed unless the history lists it, the window closed.
    void finishDone();
    void showDoneNotice();
    void hideDoneNotice();

    // The copy of both saves; its failure is logged as `where`'s.
    void saveCopy(const QString& path, std::source_location where);
    // The window alerts are shown on: none once it is closed, so that an alert outlives it.
    QWidget* alertParent();
    void buildToolbar();
    void followLastUsedProvider();
    void runUploadAction(UploadProvider provider);
    void layoutOverlays();

    void beginUpload(UploadProvider provider, const QString& firstMessage,
                     std::source_location where = std::source_location::current());
    // Reads the file as it is, or makes and reads a GIF of it, and names the bytes by what they
    // are (the one naming of every upload); `gifSizeLine` is the line logged after a GIF
    // ("... size: " + count + " bytes"). Runs `done` on this window's thread, once.
    void preparePayload(const QString& gifSizeLine, PayloadDone done, std::source_location where = std::source_location::current());
    void hideProgressIndicator();
    // Each ends the upload's use of the file.
    void finishUploadWithSuccess(const std::optional<QString>& link, bool putLinkOnClipboard, VideoFileUses::Token use);
    void finishUploadWithFailure(const QString& localizedDescription, VideoFileUses::Token use);
    void releaseIfIdle();
    void refreshStatusMenu();
    void presentAlert(const QString& message, const QString& informative, VideoAlertPresenter::Style style);
    void rememberUnsupportedProvider(UploadProvider provider);
    ServerSettings currentSettings() const;
    QString formatText() const;
    // Whether an entry of the capture history points at the file.
    bool historyListsFile() const;

    const QString m_videoURL;
    const Origin m_origin;
    QPointer<AppState> m_appState;
    bool m_isUploading = false;
    QPointer<VideoProgressIndicator> m_progressIndicator;
    QPointer<VideoSuccessBanner> m_successBanner;
    QPointer<ScreenshotHistoryManager> m_historyManager;
    RecentCapturesRefresher m_statusBarController;
    VideoFileKind m_fileKind = VideoFileKind::other;
    QList<VideoExportFormat> m_offeredFormats;
    VideoExportFormat m_selectedFormat = VideoExportFormat::mp4;
    std::shared_ptr<GIFConverter> m_gifConverter;
    double m_videoDuration = 0;

    Environment m_environment;
    QWidget* m_content = nullptr;
    VideoPlayerView* m_playerView = nullptr;
    ScreenshotToolbar* m_toolbar = nullptr;
    // The upload item's providers and split button, which follow the last used provider.
    PreviewToolbarItems* m_toolbarItems = nullptr;
    // They keep a released window alive until they end.
    VideoFileUses m_uses;
    bool m_donePending = false;
    QPointer<QLabel> m_doneNotice;
    bool m_released = false;
    // Not on screen: never shown yet, or closed since.
    bool m_closed = true;
};
