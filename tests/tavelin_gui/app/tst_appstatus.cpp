// Application state: settings and their defaults, the edition title, the site
// profiles, the skin folder and the selection size texts.
#include <QSettings>
#include <QTemporaryDir>

#include "KrAppIdentity.h"
#include "KrAppStatus.h"
#include "KrSiteTable.h"
#include "gui_test_support.h"

// Each test reads or sets the shared g_AppStatus and the site table that KrSiteTable() returns,
// and does not reset them, so a test that reads no settings sees what an earlier test left behind.
class TestAppStatus : public QObject {
    Q_OBJECT
private:
    // Holds one numbered folder per ReadSettings call and the title.txt of
    // titleLinesReadAsWritten. QTemporaryDir removes it all when the test object is destroyed.
    QTemporaryDir mDir;
    // Incremented before use, so the first call writes 1/datarecovery.dat, the second
    // 2/datarecovery.dat, and so on.
    int mFiles = 0;

    // Reads a datarecovery.dat of these lines into the application state. A
    // new file each time: QSettings keeps what it read of a path and may not
    // see a rewrite within the same second.
    void ReadSettings(const QByteArray& text) {
        const QString path = mDir.filePath(QStringLiteral("%1/datarecovery.dat").arg(++mFiles));
        // QFile does not create missing folders, so the numbered folder is made first; opening
        // would fail without it.
        QVERIFY(QDir().mkpath(mDir.filePath(QString::number(mFiles))));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
        file.close();
        // In IniFormat, keys before any section belong to the General group, so "url=2" and
        // "[General]\nurl=2" read the same.
        QSettings settings(path, QSettings::IniFormat);
        g_AppStatus.ReadSettings(settings);
    }

private slots:
    // Expected values, traced: "url=7" falls back to site row 0 like an absent key; non-numeric
    // text reads as 0 for language, skin and url; a negative skin becomes 0 while "skin=9" gives
    // 4, the same as no key.
    void settingsRows_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("language");
        QTest::addColumn<int>("skin");
        QTest::addColumn<int>("row");
        QTest::newRow("no keys: defaults") << QByteArray() << 0 << 4 << 0;
        QTest::newRow("english") << QByteArray("language=1\n") << 1 << 3 << 0;  // no English skin 4
        QTest::newRow("language 2 is Chinese") << QByteArray("language=2\nskin=2\n") << 2 << 2 << 0;
        QTest::newRow("url 7 is row 0") << QByteArray("url=7\n") << 0 << 4 << 0;
        QTest::newRow("url 3") << QByteArray("url=3\n") << 0 << 4 << 3;
        QTest::newRow("general section") << QByteArray("[General]\nurl=2\nskin=1\n") << 0 << 1 << 2;
        QTest::newRow("text reads 0") << QByteArray("language=abc\nskin=x\nurl=y\n") << 0 << 0 << 0;
        QTest::newRow("negative skin") << QByteArray("skin=-3\n") << 0 << 0 << 0;
        QTest::newRow("skin past the sets") << QByteArray("skin=9\n") << 0 << 4 << 0;
    }
    void settingsRows() {
        QFETCH(QByteArray, text);
        QFETCH(int, language);
        QFETCH(int, skin);
        QFETCH(int, row);
        ReadSettings(text);
        QCOMPARE(g_AppStatus.GetLanguage(), language);
        QCOMPARE(g_AppStatus.GetSkin(), skin);
        // The support line and the address are taken from the same table row, so one url value
        // must select both.
        QCOMPARE(g_AppStatus.GetSupportLine(), KrSiteTable().at(row).supportLine);
        QCOMPARE(krapp::SiteAddress(), KrSiteTable().at(row).address);
    }

    // Whatever the title list holds, the stored index names one of its lines
    // and the application name is that line.
    void solutionNeverLeavesTheList_data() {
        // The rows include values that cannot index a title list (negative, text, a large number),
        // and an English skin-4 setting that changes which title.txt is read.
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("default 100") << QByteArray();
        QTest::newRow("0") << QByteArray("solution=0\n");
        QTest::newRow("negative") << QByteArray("solution=-1\n");
        QTest::newRow("text") << QByteArray("solution=abc\n");
        QTest::newRow("english skin 4") << QByteArray("language=1\nskin=4\nsolution=64\n");
    }
    void solutionNeverLeavesTheList() {
        QFETCH(QByteArray, text);
        ReadSettings(text);
        const QStringList lines = KrReadTitleLines(g_AppStatus.GetSkinPath() + QStringLiteral("title.txt"));
        const int index = g_AppStatus.GetSolution();
        QVERIFY(index >= 0);
        // With no readable title lines, the expected name is the fixed fallback and the index only
        // needs to be non-negative.
        if (lines.isEmpty()) {
            QCOMPARE(krapp::ApplicationName(), QStringLiteral("Tavelin Data Recovery"));
        } else {
            QVERIFY(index < lines.size());
            QCOMPARE(krapp::ApplicationName(), lines.at(index));
        }
        QCOMPARE(krapp::DisplayName(), krapp::ApplicationName());
    }

    // Expected choice: an index inside the list is kept; past the end or negative gives the last
    // line, e.g. 100 on five lines gives index 4. An empty list gives index 0 with a non-empty
    // fallback title.
    void editionTitleChoice() {
        QStringList ten, five;
        for (int i = 0; i < 10; ++i)
            ten << QStringLiteral("title %1").arg(i);
        five = ten.mid(0, 5);
        struct Row {
            const QStringList* lines;
            int asked;
            int index;
        } rows[] = {
            {&ten, 0, 0}, {&ten, 9, 9}, {&ten, 10, 9}, {&ten, 100, 9}, {&ten, -1, 9},
            {&five, 3, 3}, {&five, 100, 4}, {&five, -5, 4},  // a short list: its last line
        };
        for (const Row& row : rows) {
            const KrEditionTitle chosen = KrChooseEditionTitle(*row.lines, row.asked);
            QCOMPARE(chosen.index, row.index);
            QCOMPARE(chosen.title, row.lines->at(row.index));
        }
        const KrEditionTitle none = KrChooseEditionTitle(QStringList(), 9);
        QCOMPARE(none.index, 0);
        QVERIFY(!none.title.isEmpty());
    }

    void titleLinesReadAsWritten() {
        const QString path = mDir.filePath(QStringLiteral("title.txt"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // A byte-order mark, CRLF line ends, an empty line, no final line end.
        file.write("\xEF\xBB\xBF" "数据恢复 标准版\r\n\r\n  Edition two \r\nlast");
        file.close();
        // Expected reading: the byte-order mark is dropped, CRLF splits lines, the blank line
        // stays as an empty string, outer spaces are trimmed, and the last line counts without a
        // line end.
        QCOMPARE(KrReadTitleLines(path),
                 QStringList({QStringLiteral("数据恢复 标准版"), QString(), QStringLiteral("Edition two"),
                              QStringLiteral("last")}));
        // A file that cannot be opened yields an empty list, not an error.
        QVERIFY(KrReadTitleLines(mDir.filePath(QStringLiteral("missing.txt"))).isEmpty());
    }

    void siteAddressesFromSettings() {
        // Row 1's address is taken before reading, because the table is shared state that the read
        // may change.
        const QString row1 = KrSiteTable().at(1).address;
        ReadSettings("site2=https://www.example.test\nurl=2\n"
                     "site1=\"javascript:alert(1)\"\n");
        // site2 is an https address and url=2 selects that row, so it becomes the current address.
        QCOMPARE(krapp::SiteAddress(), QStringLiteral("https://www.example.test"));
        QCOMPARE(KrSiteTable().at(1).address, row1);  // not a web address: kept
        ReadSettings("site0=http://www.example.test/path?x=1\n");
        // An http address with a path and query is expected not to replace row 0.
        QVERIFY(KrSiteTable().at(0).address != QStringLiteral("http://www.example.test/path?x=1"));
    }

    void skinPathAndProfiles() {
        g_AppStatus.SetSkin(4);
        g_AppStatus.SetLanguage(2);
        // The path is built as ":/images/<language folder>/skin<N>/": language 2 maps to chinese
        // and language 1 to english.
        QCOMPARE(g_AppStatus.GetSkinPath(), QStringLiteral(":/images/chinese/skin4/"));
        g_AppStatus.SetLanguage(1);
        g_AppStatus.SetSkin(0);
        QCOMPARE(g_AppStatus.GetSkinPath(), QStringLiteral(":/images/english/skin0/"));
        g_AppStatus.SetSiteProfile(7);
        // Profile 7 is out of range and falls back to row 0, as "url=7" does when read from
        // settings.
        QCOMPARE(g_AppStatus.GetSupportLine(), KrSiteTable().at(0).supportLine);
        g_AppStatus.SetSiteProfile(4);
        QCOMPARE(g_AppStatus.GetSupportLine(), KrSiteTable().at(4).supportLine);
    }

    void sizeTexts_data() {
        QTest::addColumn<quint64>("bytes");
        QTest::addColumn<QString>("text");
        // The font tag sits between the number and the unit in every expected text.
        const QString tail = QStringLiteral(" <font color=\"#000000\"> ");
        // Expected rule, traced: zero shows "0"; otherwise the unit is the largest one with at
        // least two of it in the value, and the number is the whole quotient plus one. For
        // example, 2048 B is 2 KB + 1 = 3 KB, 2047 B stays in bytes as 2048, and 1.5 GiB is 1536
        // MB + 1 = 1537 MB.
        QTest::newRow("0") << quint64(0) << QStringLiteral("0") + tail + QStringLiteral("B");
        QTest::newRow("5") << quint64(5) << QStringLiteral("6") + tail + QStringLiteral("B");
        QTest::newRow("2047") << quint64(2047) << QStringLiteral("2048") + tail + QStringLiteral("B");
        QTest::newRow("2048") << quint64(2048) << QStringLiteral("3") + tail + QStringLiteral("KB");
        QTest::newRow("2 MiB") << quint64(2097152) << QStringLiteral("3") + tail + QStringLiteral("MB");
        QTest::newRow("2 GiB - 1") << quint64(2147483647) << QStringLiteral("2048") + tail + QStringLiteral("MB");
        QTest::newRow("2 GiB") << quint64(2147483648ull) << QStringLiteral("3") + tail + QStringLiteral("GB");
        QTest::newRow("3 GiB") << quint64(3221225472ull) << QStringLiteral("4") + tail + QStringLiteral("GB");
        QTest::newRow("1.5 GiB") << quint64(1610612736ull) << QStringLiteral("1537") + tail + QStringLiteral("MB");
    }
    void sizeTexts() {
        QFETCH(quint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(KrCheckedSizeText(bytes), text);
    }

    void emptySelection() {
        // With no found trees, the count and size texts must match the zero row of sizeTexts.
        g_AppStatus.dirTreeList.clear();
        QCOMPARE(g_AppStatus.GetCheckedCountText(), QStringLiteral("0"));
        QCOMPARE(g_AppStatus.GetCheckedSizeText(), QStringLiteral("0 <font color=\"#000000\"> B"));
    }
};

KR_GUI_TEST_MAIN(TestAppStatus)
#include "tst_appstatus.moc"
