// The program-wide identity texts, built before main: the version, the
// application and display names (the chosen edition title), the site address
// of the chosen site profile, the organization and install names. main sets
// the names and the site address once, on the GUI thread, before any worker
// starts; everybody else only reads them.
#pragma once

#include <QString>

namespace krapp {

QString& Version();          // "4.7.0.0"
QString& ApplicationName();  // the edition title; names the single-instance lock
QString& DisplayName();      // the edition title
QString& SiteAddress();      // scheme and host of the site profile, first label "www"
QString& OrganizationName();
QString& InstallName();      // ASCII product name of the install counter

}  // namespace krapp
