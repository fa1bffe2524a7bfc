// One skin set: the window background, the title-bar and page buttons, the
// mode cards, the quit dialog and the edition title strip.
#pragma once

#include <QString>
#include <QStringList>

// Draws the set of one language and skin into dir (which must exist) and adds
// the names of the files written to written. False when a file cannot be
// written.
bool writeSkinSet(const QString& dir, bool chinese, int skin, QStringList* written);
