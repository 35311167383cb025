/*
 * tool_qml_panes.cpp -- what the tool panes call of the tools controller
 * itself: the outcome line goes, and the disks never offered for erasing.
 * The tools' own starts are on their run controllers (core/tools).
 */
#include "tool_center.h"
#include "vault_runs.h"

#include "tool_disk_guard.h"

void ToolCenter::clearOutcome()
{
    setOutcome(std::nullopt);
    /* the vault's tabs keep theirs no longer either */
    vault_->forgetOutcomes();
}

bool ToolCenter::isSystemDisk(const QString &bsdName) const
{
    return diskGuard_->holdsSystem(bsdName);
}
