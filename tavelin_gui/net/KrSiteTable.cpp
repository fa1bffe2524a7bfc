/*
 * Keeps the five site profiles in a function-local static, built on the first call. It is returned
 * by reference, so edits made through it are seen by every later caller.
 */
#include "KrSiteTable.h"

QVector<KrSiteProfile>& KrSiteTable() {
    // Rows 0 and 1 share one telephone pair, as the support desks do.
    static QVector<KrSiteProfile> table = {
        {QStringLiteral("http://www.example.com"),
         QStringLiteral("客服电话：400-000-0000  客服QQ 800000000")},
        {QStringLiteral("http://www.example.net"),
         QStringLiteral("客服电话：400-000-0000  客服QQ 800000000")},
        {QStringLiteral("http://www.example.org"),
         QStringLiteral("客服电话：400-000-0001  客服QQ 800000001")},
        {QStringLiteral("http://www.example.edu"), QStringLiteral("Email: support@example.edu")},
        {QStringLiteral("http://www.example.info"), QStringLiteral("Email: support@example.info")},
    };
    return table;
}
