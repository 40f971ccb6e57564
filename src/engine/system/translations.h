#pragma once

#include <QLocale>
#include <QString>

// Installs the program's own translation and Qt's for the first of the
// locale's languages that the program has one for, unless English (the
// program's own texts) comes first. Returns the language installed, as in
// "de", or an empty text when the program speaks English. A second call
// replaces what the first installed.
QString LoadTranslations(const QLocale &locale = QLocale::system());

// Takes them out again: every text is English once more.
void UnloadTranslations();
