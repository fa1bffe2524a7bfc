// Pictures shared by every skin: file-type icons, the folder and disk icons,
// and the protected set (no-file banner, thumbnail placeholder).
#pragma once

#include <QImage>
#include <QString>
#include <QStringList>

bool writePublicSet(const QString& dir, QStringList* written);
bool writeProtectedSet(const QString& dir, bool chinese, QStringList* written);

// The thumbnail placeholder, also written into the public set.
QImage previewPlaceholder();
