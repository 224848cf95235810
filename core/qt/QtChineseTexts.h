// Qt's own buttons and dialogs (OK, Cancel, the save-file dialog) in
// Simplified Chinese, whatever the user's locale, to match the tool's texts.
#pragma once

class QCoreApplication;

// Loads Qt's Simplified Chinese catalogue from Qt's translations folder
// (Debian: qt6-translations-l10n). false when it is not installed, and Qt's
// texts stay English.
bool InstallQtChineseTexts(QCoreApplication &application);
