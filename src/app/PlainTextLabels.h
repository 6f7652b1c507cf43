#pragma once

#include <QObject>

// Every label of the process shows its text as written. Qt's labels guess from the text whether it
// is markup (Qt::AutoText), so a service's answer, a server's or curl's report or a file name that
// looks like HTML would become links, headings and images, inside Qt's own dialogs as well: a
// message box's informative text keeps that guess whatever format the box is given. The rule is
// put on the application once and reaches each label as it is polished, before its first showing,
// so that no label, ours or Qt's, has to remember it. GUI thread.
class PlainTextLabels : public QObject {
    Q_OBJECT
public:
    // Puts the rule on the running application; once there, again changes nothing.
    static void install();
    // Tests: takes the rule off, to see who puts it on.
    static void removeForTesting();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using QObject::QObject;
};
