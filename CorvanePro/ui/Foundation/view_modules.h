/*
 * view_modules.h -- brings in every QML module of the application's views.
 * Include it in exactly one source of a program that links corvane_views.
 */
#pragma once

#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(CorvanePro_CorePlugin)
Q_IMPORT_QML_PLUGIN(CorvanePro_FoundationPlugin)
Q_IMPORT_QML_PLUGIN(CorvanePro_ShellPlugin)
Q_IMPORT_QML_PLUGIN(CorvanePro_DrivesPlugin)
Q_IMPORT_QML_PLUGIN(CorvanePro_ToolsPlugin)
Q_IMPORT_QML_PLUGIN(CorvanePro_ToolPanesPlugin)
Q_IMPORT_QML_PLUGIN(CorvanePro_CopyPanesPlugin)
Q_IMPORT_QML_PLUGIN(CorvanePro_VaultPanesPlugin)
