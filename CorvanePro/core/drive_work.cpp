/*
 * drive_work.cpp -- the store of drive activities and problems.
 */
#include "drive_work.h"

// Two independent maps, keyed by BSD name, hold running activities and last problems. A caller
// that gets true from start() owns the entry and ends it with finish(); after false it must not,
// since finish() removes whatever activity is there. Neither touches problems, so dropping an old
// one takes clearProblem().
bool DriveWork::start(const QString &bsdName, DriveActivity activity)
{
    if (activities_.contains(bsdName))
        return false;
    activities_.insert(bsdName, activity);
    return true;
}

void DriveWork::finish(const QString &bsdName)
{
    activities_.remove(bsdName);
}

std::optional<DriveActivity> DriveWork::activity(const QString &bsdName) const
{
    auto it = activities_.constFind(bsdName);
    if (it == activities_.cend())
        return std::nullopt;
    return *it;
}

void DriveWork::fail(const QString &bsdName, const QString &text)
{
    problems_.insert(bsdName, DriveProblem{DriveProblem::failed, text});
}

void DriveWork::needAccess(const QString &bsdName)
{
    // The text stays empty, so problemText() returns "" here although hasProblem() is true.
    problems_.insert(bsdName, DriveProblem{DriveProblem::needsAccess, QString()});
}

void DriveWork::clearProblem(const QString &bsdName)
{
    problems_.remove(bsdName);
}

std::optional<DriveProblem> DriveWork::problem(const QString &bsdName) const
{
    auto it = problems_.constFind(bsdName);
    if (it == problems_.cend())
        return std::nullopt;
    return *it;
}

void DriveWork::forget(const QString &bsdName)
{
    activities_.remove(bsdName);
    problems_.remove(bsdName);
}
