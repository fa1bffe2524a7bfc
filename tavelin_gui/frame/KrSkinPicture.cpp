/*
 * Resolves a skin file name to a path in the current skin folder. It tries the exact name, then a
 * case-insensitive match, then the first file in name order that adds a space-separated qualifier
 * and has the same suffix.
 */
#include "KrSkinPicture.h"

#include <QDir>
#include <QFileInfo>

#include "KrAppStatus.h"

QString KrSkinFile(const QString& file) {
    const QString folder = g_AppStatus.GetSkinPath();
    if (QFileInfo::exists(folder + file))
        return folder + file;
    const QString base = QFileInfo(file).completeBaseName();
    const QString suffix = QFileInfo(file).suffix();
    QStringList qualified;
    for (const QString& name : QDir(folder).entryList(QDir::Files, QDir::Name)) {
        if (name.compare(file, Qt::CaseInsensitive) == 0)
            return folder + name;
        // For "finish.png" the base is "finish", so "Finish c.png" qualifies but "finished.png"
        // does not.
        if (name.startsWith(base + QLatin1Char(' '), Qt::CaseInsensitive) &&
            QFileInfo(name).suffix().compare(suffix, Qt::CaseInsensitive) == 0)
            qualified << name;
    }
    return qualified.isEmpty() ? folder + file : folder + qualified.first();
}

QPixmap KrSkinPicture(const QString& file) { return QPixmap(KrSkinFile(file)); }
