#include "app/PlainTextLabels.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QPointer>

namespace {

QPointer<PlainTextLabels>& installed()
{
    static QPointer<PlainTextLabels> rule;
    return rule;
}

} // namespace

void PlainTextLabels::install()
{
    QCoreApplication* application = QCoreApplication::instance();
    if (!application || installed())
        return;
    // Owned by the application: it goes with it.
    installed() = new PlainTextLabels(application);
    application->installEventFilter(installed());
}

void PlainTextLabels::removeForTesting()
{
    delete installed().data();
}

bool PlainTextLabels::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Polish) {
        if (auto* label = qobject_cast<QLabel*>(watched))
            label->setTextFormat(Qt::PlainText);
    }
    return false;
}
