// Icons of the results page's rows: the desktop's icons where it has them,
// else the program's own pictures. One icon object per kind, shared by every
// row that shows it.
#pragma once

#include <QIcon>
#include <QString>

QIcon KrFolderIcon();
QIcon KrTrashIcon();
QIcon KrPlainFileIcon();
// The icon of a file extension, asked once per extension (case-sensitive, as
// stored) and kept for the life of the process; the plain file icon for none.
QIcon KrExtensionIcon(const QString& ext);
