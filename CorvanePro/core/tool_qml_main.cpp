/*
 * tool_qml_main.cpp -- what the main window sets on the tools controller:
 * the vault file handed to the encrypt pane.
 */
#include "tool_center.h"

void ToolCenter::setPendingVault(const QUrl &url)
{
    if (url == pendingVault_)
        return;
    pendingVault_ = url;
    emit pendingVaultChanged();
}
