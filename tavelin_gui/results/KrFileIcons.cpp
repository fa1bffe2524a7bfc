#include "KrFileIcons.h"

#include <QFile>
#include <QFileIconProvider>
#include <QMap>
#include <QMimeDatabase>

#include "KrPreviewRules.h"

namespace {

QFileIconProvider& IconProvider() {
    static QFileIconProvider provider;
    return provider;
}

// Per extension, for the life of the process (case-sensitive, as stored).
QMap<QString, QIcon>& IconCache() {
    static QMap<QString, QIcon> cache;
    return cache;
}

QIcon ProgramIcon(const QString& name) { return QIcon(QStringLiteral(":/images/public/") + name); }

// The desktop's icon of a kind, else the program's own picture.
QIcon ProviderIcon(QFileIconProvider::IconType type, const QString& fallback) {
    const QIcon icon = IconProvider().icon(type);
    return icon.isNull() ? ProgramIcon(fallback) : icon;
}

}  // namespace

QIcon KrFolderIcon() {
    static const QIcon folder = ProviderIcon(QFileIconProvider::Folder, QStringLiteral("folder.png"));
    return folder;
}

QIcon KrTrashIcon() {
    static const QIcon trash = ProviderIcon(QFileIconProvider::Trashcan, QStringLiteral("folder.png"));
    return trash;
}

QIcon KrPlainFileIcon() {
    static const QIcon plain = ProviderIcon(QFileIconProvider::File, QStringLiteral("file.png"));
    return plain;
}

QIcon KrExtensionIcon(const QString& ext) {
    if (ext.isEmpty())
        return KrPlainFileIcon();
    QMap<QString, QIcon>& cache = IconCache();
    auto hit = cache.constFind(ext);
    if (hit != cache.constEnd())
        return hit.value();
    // The desktop theme's icon for the type, else the program's own picture
    // for the extension, else the plain file icon.
    static QMimeDatabase mimes;
    const QMimeType mime = mimes.mimeTypeForFile(QStringLiteral("file.") + ext, QMimeDatabase::MatchExtension);
    QIcon icon;
    if (!mime.isDefault())
        icon = QIcon::fromTheme(mime.iconName(), QIcon::fromTheme(mime.genericIconName()));
    if (icon.isNull()) {
        const QString own = KrPreviewRules::TypeIconPath(ext);
        const QString ownLower = QStringLiteral(":/images/public/") + ext.toLower() + QStringLiteral(".png");
        if (QFile::exists(own))
            icon = QIcon(own);
        else if (QFile::exists(ownLower))
            icon = QIcon(ownLower);
    }
    if (icon.isNull())
        icon = KrPlainFileIcon();
    cache.insert(ext, icon);
    return icon;
}
