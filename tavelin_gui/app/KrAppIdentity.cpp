/*
 * Each identity text is a function-local static returned by reference, so an assignment through
 * the reference, as SetSolution and SetSiteProfile make, changes what every later caller reads.
 */
#include "KrAppIdentity.h"

namespace krapp {

// Function-local statics: safe to use from other static constructors.
QString& Version() {
    static QString text = QStringLiteral("4.7.0.0");
    return text;
}
QString& ApplicationName() {
    // Empty until SetSolution assigns the edition title.
    static QString text;
    return text;
}
QString& DisplayName() {
    static QString text;
    return text;
}
QString& SiteAddress() {
    static QString text = QStringLiteral("http://www.example.com");
    return text;
}
QString& OrganizationName() {
    static QString text = QStringLiteral("Tavelin");
    return text;
}
QString& InstallName() {
    static QString text = QStringLiteral("TavelinDataRecovery");
    return text;
}

}  // namespace krapp
