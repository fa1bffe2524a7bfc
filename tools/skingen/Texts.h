// The text resources: status vocabulary, sub-status prefixes and the edition
// title lists, written as UTF-8 with CRLF between lines and none after the last.
#pragma once

#include <QString>
#include <QStringList>

// 65 edition titles; with extraLine one more at the end (the Chinese skin 4).
// Line 9 is the default edition.
QStringList editionTitles(bool chinese, bool extraLine);

QStringList statusLinesChinese();
QStringList statusLinesEnglish();
QStringList infoLinesChinese();
QStringList infoLinesEnglish();

bool writeTextLines(const QString& path, const QStringList& lines);
