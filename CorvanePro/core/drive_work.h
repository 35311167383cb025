/*
 * drive_work.h -- what the application is doing to each drive and what
 * went wrong with it, by BSD name.
 *
 * One store for both, kept by the model and changed by the drive actions
 * through the named methods below; the drive list reads it on every
 * refresh. A drive has at most one activity at a time (start() refuses a
 * second) and at most one problem, which stays until it is cleared, a new
 * action clears it, or the drive leaves the list (forget()).
 */
#ifndef CORVANE_DRIVE_WORK_H
#define CORVANE_DRIVE_WORK_H

#include "drive.h"

#include <QMap>
#include <QString>

#include <optional>

class DriveWork {
public:
    /* ---- activities ---- */
    /* Marks the drive busy with that activity; false (and nothing changes)
     * when it already is busy. */
    bool start(const QString &bsdName, DriveActivity activity);
    /* The drive's activity is over. */
    void finish(const QString &bsdName);
    bool busy(const QString &bsdName) const { return activities_.contains(bsdName); }
    /* Some drive is busy. */
    bool anyBusy() const { return !activities_.isEmpty(); }
    std::optional<DriveActivity> activity(const QString &bsdName) const;

    /* ---- problems ---- */
    /* The action failed; text is the sentence to show. */
    void fail(const QString &bsdName, const QString &text);
    /* The drive can be opened only once the user grants access. */
    void needAccess(const QString &bsdName);
    void clearProblem(const QString &bsdName);
    bool hasProblem(const QString &bsdName) const { return problems_.contains(bsdName); }
    bool anyProblem() const { return !problems_.isEmpty(); }
    std::optional<DriveProblem> problem(const QString &bsdName) const;
    /* The failure's sentence, or "" without one. */
    QString problemText(const QString &bsdName) const { return problems_.value(bsdName).text; }

    /* The drive left: its activity and problem go. */
    void forget(const QString &bsdName);

private:
    QMap<QString, DriveActivity> activities_;
    QMap<QString, DriveProblem> problems_;
};

#endif
