// Pictures of the current skin set by file name. Some sets spell a button's
// file otherwise ("Service.png", "finish c.png"): a name the set lacks falls
// back to the set's file of that name in another case, then to one that adds
// a qualifier ("finish c.png" for "finish.png"), so no button goes blank.
#pragma once

#include <QPixmap>
#include <QString>

// The resource path of file in the current skin set, or of its stand-in;
// the exact path when the set has neither.
QString KrSkinFile(const QString& file);
QPixmap KrSkinPicture(const QString& file);
