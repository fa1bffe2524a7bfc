// The site profiles: the `url` setting picks one row {site base address,
// support line}. The addresses are placeholders under a reserved example
// domain until the settings name real ones (the program contacts no third
// party by default); the first host label is "www", which the statistics
// address replaces.
#pragma once

#include <QString>
#include <QVector>

struct KrSiteProfile {
    QString address;      // scheme and host, first label "www"
    QString supportLine;  // shown by the bottom bar
};

// Rows 0 to 4; main may replace the addresses from the settings file.
QVector<KrSiteProfile>& KrSiteTable();
