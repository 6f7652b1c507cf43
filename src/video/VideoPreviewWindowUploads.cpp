// The uploads of the video preview: the shared prologue, payload, spinner and endings, and the
// transfers to the cloud, the own server (curl over FTP or FTPS) and Yandex Disk.
#include "video/VideoPreviewWindow.h"

#include "app/AppState.h"
#include "app/DebugLogger.h"
#include "cloud/APIClient.h"
#include "platform/UserDefaults.h"
#include "screenshots/ScreenshotHistoryManager.h"
#include "uploads/FileUploader.h"
#include "uploads/FtpCommand.h"
#include "uploads/MainQueue.h"
#include "uploads/PublicLink.h"
#include "uploads/TemporaryUploadFiles.h"
#include "uploads/UploadError.h"
#include "uploads/UploadFileNames.h"
#include "uploads/UploadWorkers.h"
#include "uploads/YandexDiskUploader.h"
#include "video/VideoExportPlan.h"
#include "video/VideoProgressIndicator.h"
#include "video/VideoSuccessBanner.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>
#include <QStringDecoder>
#include <QTimer>
#include <QUuid>

using platform::AppError;

namespace {


// The developers' form of an error in log lines.
QString describe(const AppError& error)
{
    return QStringLiteral("Error Domain=%1 Code=%2 \"%3\"").arg(error.domain).arg(error.code).arg(error.localizedDescription);
}

void putOnClipboard(const QString& link)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(link);
}

} // namespace

QString VideoPreviewWindow::ownServerLink(const ServerSettings& settings, const QString& fileName)
{
    return UploadFileNames::ownServerLink(settings.baseURL, settings.ftpDirectory, fileName);
}

AppError VideoPreviewWindow::curlError(const platform::ProcessResult& result)
{
    const QString domain = QStringLiteral("FTPUpload");
    switch (result.outcome) {
    case platform::ProcessResult::Outcome::exited: {
        QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
        QString text = decoder(result.output);
        if (decoder.hasError())
            text = QStringLiteral("Unknown error");
        return AppError{domain, result.exitCode, text};
    }
    case platform::ProcessResult::Outcome::failedToStart:
        return AppError{QStringLiteral("ProcessRunner"), 1, result.errorText};
    case platform::ProcessResult::Outcome::timedOut:
        return AppError{domain, -1, QStringLiteral("curl did not finish in time")};
    case platform::ProcessResult::Outcome::crashed:
        return AppError{domain, -1, QStringLiteral("curl ended abnormally: ") + result.errorText};
    }
    return AppError{domain, -1, QStringLiteral("Unknown error")};
}

// MARK: - Shared steps

void VideoPreviewWindow::beginUpload(UploadProvider provider, const QString& firstMessage, std::source_location where)
{
    m_isUploading = true;
    if (m_appState)
        m_appState->setLastUsedUploadProvider(provider);
    platform::UserDefaults::standard().setString(QStringLiteral("lastUsedUploadProvider"), UploadProviders::rawValue(provider));
    DebugLogger::shared().log(firstMessage, where);
    showProgressIndicator();
}

void VideoPreviewWindow::preparePayload(const QString& gifSizeLine, PayloadDone done, std::source_location where)
{
    // Later, from the event loop, as a task started by the upload: the action returns first.
    QMetaObject::invokeMethod(
        this,
        [this, gifSizeLine, done = std::move(done), where] {
            // The file goes as it is unless a GIF is to be made of it; either way the name comes from
            // the bytes sent, so no GIF goes up as ".mp4" whatever the switch or the history said.
            if (!VideoExportPlan::convertsToGIF(VideoFileKinds::ofFile(m_videoURL), m_selectedFormat)) {
                readPayload(m_videoURL, false, this, done);
                return;
            }

            QString folderError;
            const QString folder = TemporaryUploadFiles::createFolder(&folderError);
            if (folder.isEmpty()) {
                done(nullptr, PayloadFailure{AppError{QStringLiteral("FileSystem"), 0, folderError}, true});
                return;
            }
            const QString temporaryGIF = folder + QStringLiteral("/temp_")
                                         + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".gif");
            auto converter = std::make_shared<GIFConverter>();
            m_gifConverter = converter;
            converter->convertToGIF(
                m_videoURL, temporaryGIF, gifSettings(), {},
                [self = QPointer<QObject>(this), converter, temporaryGIF, gifSizeLine, done, where](const GIFConverter::Result& result) {
                    // The temporary GIF goes on every path: nothing of the recording is left behind.
                    if (!result) {
                        TemporaryUploadFiles::remove(temporaryGIF);
                        done(nullptr, PayloadFailure{result.error().toAppError(), true});
                        return;
                    }
                    readPayload(temporaryGIF, true, self,
                                [gifSizeLine, done, where](const Payload& payload, const std::optional<PayloadFailure>& failure) {
                                    if (payload)
                                        DebugLogger::shared().log(gifSizeLine + QString::number(payload->size())
                                                                      + QStringLiteral(" bytes"),
                                                                  where);
                                    done(payload, failure);
                                });
                });
        },
        Qt::QueuedConnection);
}

void VideoPreviewWindow::readPayload(const QString& path, bool temporaryGIF, const QPointer<QObject>& context,
                                     PayloadDone done)
{
    // `done` moves on to the GUI thread whole: what it holds is let go of there. The queue it goes
    // by is made here, on the GUI thread, before the worker posts to it.
    MainQueue::prepare();
    UploadWorkers::run([path, temporaryGIF, context, done = std::move(done)]() mutable {
        AppError error;
        Payload payload = VideoUploadFile::open(path, &error);
        // The open file keeps the GIF's bytes; its name and folder go at once.
        if (temporaryGIF)
            TemporaryUploadFiles::remove(path);
        std::optional<PayloadFailure> failure;
        if (!payload)
            failure = PayloadFailure{error, temporaryGIF};
        MainQueue::post([context, done = std::move(done), payload = std::move(payload), failure = std::move(failure)] {
            if (context)
                done(payload, failure);
        });
    });
}

void VideoPreviewWindow::showProgressIndicator()
{
    if (!m_content)
        return;
    if (!m_progressIndicator) {
        m_progressIndicator = new VideoProgressIndicator(m_content);
        m_progressIndicator->setObjectName(QStringLiteral("progressIndicator"));
    }
    m_progressIndicator->raise();
    layoutOverlays();
    m_progressIndicator->startAnimation();
    m_progressIndicator->show();
}

void VideoPreviewWindow::hideProgressIndicator()
{
    if (!m_progressIndicator)
        return;
    m_progressIndicator->stopAnimation();
    m_progressIndicator->hide();
}

void VideoPreviewWindow::showSuccessBanner()
{
    if (!m_content)
        return;
    // Earlier banners stay; the window closes soon after this one.
    auto* banner = new VideoSuccessBanner(m_content);
    m_successBanner = banner;
    banner->raise();
    banner->show();
    layoutOverlays();
}

void VideoPreviewWindow::finishUploadWithSuccess(const std::optional<QString>& link, bool putLinkOnClipboard,
                                                 VideoFileUses::Token use)
{
    hideProgressIndicator();
    m_isUploading = false;
    if (putLinkOnClipboard && link)
        putOnClipboard(*link);
    if (m_historyManager)
        m_historyManager->addVideo(m_videoURL, link);
    refreshStatusMenu();
    showSuccessBanner();
    // Closing keeps the recording.
    QTimer::singleShot(closeAfterUploadMs, this, [this] { close(); });
    endUse(use, UseEnd::succeeded);
}

void VideoPreviewWindow::finishUploadWithFailure(const QString& localizedDescription, VideoFileUses::Token use)
{
    hideProgressIndicator();
    m_isUploading = false;
    presentAlert(QStringLiteral("Ошибка загрузки"), localizedDescription, VideoAlertPresenter::Style::warning);
    endUse(use, UseEnd::failed);
}

// MARK: - Upload actions

void VideoPreviewWindow::uploadToKestrova()
{
    if (!m_isUploading)
        performKestrovaUpload();
}

void VideoPreviewWindow::uploadSSH()
{
    if (!m_isUploading)
        performSSHUpload();
}

void VideoPreviewWindow::uploadYandex()
{
    if (!m_isUploading)
        performYandexUpload();
}

void VideoPreviewWindow::rememberUnsupportedProvider(UploadProvider provider)
{
    if (m_appState)
        m_appState->setLastUsedUploadProvider(provider);
    platform::UserDefaults::standard().setString(QStringLiteral("lastUsedUploadProvider"), UploadProviders::rawValue(provider));
    const QString name = UploadProviders::displayName(provider);
    presentAlert(name, name + QStringLiteral(" пока не поддерживается"), VideoAlertPresenter::Style::informational);
}

void VideoPreviewWindow::uploadDropbox()
{
    rememberUnsupportedProvider(UploadProvider::dropbox);
}

void VideoPreviewWindow::uploadGoogleDrive()
{
    rememberUnsupportedProvider(UploadProvider::googleDrive);
}

void VideoPreviewWindow::uploadWebDAV()
{
    rememberUnsupportedProvider(UploadProvider::webdav);
}

// MARK: - Cloud

void VideoPreviewWindow::performKestrovaUpload()
{
    beginUpload(UploadProvider::kestrovaCloud, QStringLiteral("VideoPreviewWindow: Starting upload to Kestrova (format: ") + formatText()
                                                   + QLatin1Char(')'));
    const VideoFileUses::Token use = beginUse(VideoFileUses::Kind::upload);
    QPointer<VideoPreviewWindow> self(this);
    preparePayload(QStringLiteral("VideoPreviewWindow: GIF converted, size: "),
                   [self, use](const Payload& payload, const std::optional<PayloadFailure>& failure) {
                       if (!self)
                           return;
                       auto& log = DebugLogger::shared();
                       const auto failWith = [self, use](const AppError& error) {
                           auto& log = DebugLogger::shared();
                           log.log(QStringLiteral("VideoPreviewWindow: Upload failed with error: ") + describe(error));
                           log.logError(error);
                           self->finishUploadWithFailure(error.localizedDescription, use);
                       };
                       if (failure) {
                           failWith(failure->error);
                           return;
                       }
                       if (payload->uploadName().endsWith(QLatin1String(".mp4")))
                           log.log(QStringLiteral("VideoPreviewWindow: MP4 data size: %1 bytes").arg(payload->size()));
                       self->m_environment.cloudClient().uploadFile(
                           payload->file(), payload->uploadName(), true, self,
                           [self, use, payload, failWith](Expected<UploadResponse, CloudError> result) {
                               if (!self)
                                   return;
                               auto& log = DebugLogger::shared();
                               // What was sent is not the file any more, whatever the service made of it.
                               if (const std::optional<AppError> changed = payload->changed()) {
                                   failWith(*changed);
                                   return;
                               }
                               if (!result) {
                                   const CloudError& error = result.error();
                                   log.log(QStringLiteral("VideoPreviewWindow: Upload failed with error: ") + error.debugDescription());
                                   log.logErrorMessage(error.localizedDescription());
                                   self->finishUploadWithFailure(error.localizedDescription(), use);
                                   return;
                               }
                               const std::optional<QString> link = result->url;
                               // The link goes to the clipboard and the history as it stands.
                               if (link && !PublicLink::accepts(*link)) {
                                   const UploadError refused = UploadError::invalidPublicURL();
                                   log.log(QStringLiteral("VideoPreviewWindow: Upload failed with error: ") + refused.description());
                                   log.logErrorMessage(refused.localizedDescription());
                                   self->finishUploadWithFailure(refused.localizedDescription(), use);
                                   return;
                               }
                               log.log(QStringLiteral("VideoPreviewWindow: Upload successful"));
                               if (link) {
                                   putOnClipboard(*link);
                                   log.log(QStringLiteral("VideoPreviewWindow: Public URL copied to clipboard: ") + *link);
                               } else {
                                   log.log(QStringLiteral("VideoPreviewWindow: WARNING - No URL in response"));
                               }
                               self->finishUploadWithSuccess(link, false, use);
                           });
                   });
}

// MARK: - Own server

void VideoPreviewWindow::performSSHUpload()
{
    beginUpload(UploadProvider::ssh, QStringLiteral("VideoPreviewWindow: Starting SSH upload (format: ") + formatText() + QLatin1Char(')'));
    const VideoFileUses::Token use = beginUse(VideoFileUses::Kind::upload);
    QPointer<VideoPreviewWindow> self(this);
    preparePayload(QStringLiteral("VideoPreviewWindow: GIF converted for SSH, size: "),
                   [self, use](const Payload& payload, const std::optional<PayloadFailure>& failure) {
        if (!self)
            return;
        const auto failWith = [self, use](const AppError& error) {
            auto& log = DebugLogger::shared();
            log.log(QStringLiteral("VideoPreviewWindow: SSH upload failed with error: ") + describe(error));
            log.logError(error);
            if (self)
                self->finishUploadWithFailure(error.localizedDescription, use);
        };
        if (failure) {
            failWith(failure->error);
            return;
        }
        // Read now, after the payload: a change made during a long GIF conversion counts.
        const ServerSettings settings = self->currentSettings();
        const QString name = payload->uploadName();
        // A line break in a credential or a name would become a command of its own on the server.
        if (const std::optional<QString> refusal = FileUploader::controlCharacterError(settings, name)) {
            failWith(FileUploader::error(5, *refusal));
            return;
        }
        // curl reads the opened file itself, through the descriptor it is handed: no copy, and
        // nothing put in the file's place by name since it was judged.
        const int descriptor = payload->file()->file().handle();
        platform::ProcessRequest request =
            FtpCommand::uploadRequest(settings, QStringLiteral("/dev/fd/") + QString::number(descriptor), name);
        request.passedDescriptor = descriptor;
        const QString link = ownServerLink(settings, name);
        std::function<void(const platform::ProcessResult&)> finished = [self, payload, link, failWith,
                                                                          use](const platform::ProcessResult& result) {
            if (!self)
                return;
            // Said as such, also when curl noticed it first.
            if (const std::optional<AppError> changed = payload->changed()) {
                failWith(*changed);
                return;
            }
            if (!result.succeeded()) {
                failWith(curlError(result));
                return;
            }
            self->finishUploadWithSuccess(link, true, use);
        };
        // curl runs up to its 180 s on an upload worker: not on the GUI thread, and not on the shared
        // pool, whose threads the GIF conversion needs and which the application waits for at exit.
        // The job holds the file open until curl has ended; the result comes back to the GUI thread,
        // where `finished` checks that the window is still there.
        MainQueue::prepare();
        UploadWorkers::run([request, payload, name, finished = std::move(finished)] {
            platform::ProcessResult result = FtpCommand::uploadOutcome(platform::ProcessRunner::run(request), name);
            MainQueue::post([finished, result = std::move(result)] { finished(result); });
        });
    });
}

// MARK: - Yandex Disk

void VideoPreviewWindow::performYandexUpload()
{
    beginUpload(UploadProvider::yandexDisk, QStringLiteral("VideoPreviewWindow: Starting Yandex upload (format: ") + formatText()
                                                + QLatin1Char(')'));
    const VideoFileUses::Token use = beginUse(VideoFileUses::Kind::upload);
    QPointer<VideoPreviewWindow> self(this);
    preparePayload(QStringLiteral("VideoPreviewWindow: GIF converted for Yandex, size: "),
                   [self, use](const Payload& payload, const std::optional<PayloadFailure>& failure) {
        if (!self)
            return;
        if (failure) {
            if (failure->duringGIF) {
                self->hideProgressIndicator();
                self->m_isUploading = false;
                self->showError(failure->error.localizedDescription);
                self->endUse(use, UseEnd::failed);
            } else {
                DebugLogger::shared().log(QStringLiteral("VideoPreviewWindow: Failed to read video data for Yandex upload"));
                // Said to the user as well: a spinner that merely stops would look like a success.
                self->finishUploadWithFailure(failure->error.localizedDescription, use);
            }
            return;
        }
        const QString name = payload->uploadName();
        // A new client for each upload; it lives until it has answered.
        auto* uploader = new YandexDiskUploader();
        uploader->uploadFile(payload->file(), name, self->currentSettings().yandexFolder,
                             YandexDiskUploader::Completion([uploader, self, name, payload, use](const YandexDiskUploader::Result& result) {
                                 uploader->deleteLater();
                                 if (!self)
                                     return;
                                 QTimer::singleShot(0, self.data(), [self, result, name, payload, use] {
                                     // Said as such whatever the transfer made of it.
                                     const std::optional<AppError> changed = payload->changed();
                                     if (!result.success || changed) {
                                         const AppError& error = changed ? *changed : result.error;
                                         DebugLogger::shared().logError(error);
                                         self->finishUploadWithFailure(error.localizedDescription, use);
                                         return;
                                     }
                                     // The base is read now: a change during the upload counts. Taken as typed.
                                     const QString base = self->currentSettings().yandexPublicBaseURL;
                                     self->finishUploadWithSuccess(base.isEmpty() ? result.link : base + QLatin1Char('/') + name, true, use);
                                 });
                             }));
    });
}
