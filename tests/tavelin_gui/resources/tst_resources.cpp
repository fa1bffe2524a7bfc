// The resource bundle: every picture the widgets load by name exists with the
// size they cut it by, the text resources keep their exact lines and line
// ends, and the translation answers by context.
#include <QDirIterator>
#include <QFile>
#include <QGuiApplication>
#include <QImageReader>
#include <QSize>
#include <QTranslator>
#include <QtTest>

#include "KrAppStatus.h"
#include "KrSkinPicture.h"
#include "KrText.h"

namespace {

// One expected picture: its file name inside a skin folder, the width and height the image reader
// must report, and whether the width must split into four equal states.
struct Picture {
    const char* name;
    int width;
    int height;
    bool strip;  // four states side by side
};

// The pictures every skin set holds under the same name.
const Picture kSkinPictures[] = {
    {"background.png", 665, 497, false}, {"exit.png", 112, 16, true},      {"max.png", 96, 16, true},
    {"min.png", 92, 16, true},            {"help.png", 132, 22, true},      {"logo.png", 82, 82, false},
    {"title.png", 240, 4680, false},      {"learn.png", 440, 40, true},     {"rate.png", 440, 40, true},
    {"qq.png", 380, 29, true},            {"drbackground.png", 417, 283, false}, {"drbutton.png", 532, 31, true},
    {"format.png", 556, 109, true},       {"delete.png", 556, 109, true},   {"part.png", 556, 109, true},
    {"deep.png", 556, 109, true},         {"uphone.png", 556, 109, true},   {"recybin.png", 556, 109, true},
    {"next.png", 392, 33, true},          {"pre.png", 140, 33, true},       {"stop.png", 392, 33, true},
    {"search.png", 140, 22, true},        {"path.png", 248, 26, true},      {"deeprec.png", 452, 33, true},
};

// One skin folder of the bundle; english and skin decide which spelling of the service and finish
// pictures the folder must hold and how many titles its title.txt has.
struct SkinSet {
    const char* path;
    bool english;
    int skin;
};

// Nine folders: Chinese skins 0 to 4 and English skins 0 to 3; the missing English skin4 is
// checked in exactNameExceptions.
const SkinSet kSkinSets[] = {
    {":/images/chinese/skin0/", false, 0}, {":/images/chinese/skin1/", false, 1}, {":/images/chinese/skin2/", false, 2},
    {":/images/chinese/skin3/", false, 3}, {":/images/chinese/skin4/", false, 4}, {":/images/english/skin0/", true, 0},
    {":/images/english/skin1/", true, 1},  {":/images/english/skin2/", true, 2},  {":/images/english/skin3/", true, 3},
};

// Upper-case extensions whose icon is NAME.png under :/images/public, each 128 by 128; XLS is not
// listed because only xls.png exists.
const char* const kTypeIcons[] = {"3GP", "AMV", "AVI", "BMP", "DOC", "DOCX", "FLA", "GIF", "HTML", "JPEG",
                                  "JPG", "MOV", "MP2V", "MP3", "MP4", "MPEG", "PDF", "PNG", "PPT", "PPTX",
                                  "RAR", "RM", "RMVB", "RTF", "SWF", "TXT", "WAV", "XLSX", "ZIP"};

// Decodes a literal as UTF-8, so the Chinese texts in the rows compare as the characters they
// hold.
QString u(const char* text) { return QString::fromUtf8(text); }

// An empty array stands for a resource that could not be opened; textResourceLines fails on it
// with the path as message.
QByteArray readResource(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QByteArray();
    return file.readAll();
}

// Lines as the pages and the edition choice read them: split at CRLF.
QStringList crlfLines(const QByteArray& bytes) { return QString::fromUtf8(bytes).split(QStringLiteral("\r\n")); }

}  // namespace

// Qt Test runs each private slot as a test function; a slot named with _data fills the table its
// namesake then runs once per row.
class TstResources : public QObject {
    Q_OBJECT

private slots:
    void pictureHasItsSize_data();
    void pictureHasItsSize();
    void exactNameExceptions();
    void everyPictureDecodes();
    void textResourceLines_data();
    void textResourceLines();
    void statusVocabulary();
    void editionTitles();
    void translationByContext_data();
    void translationByContext();
    void skinFileStandIns_data();
    void skinFileStandIns();
};

// Rows are named by path, so a failure shows the file. Each Chinese set and English skin0 and
// skin1 give 24 shared pictures, one service and one finish picture (26 rows); English skin2 and
// skin3 give 27. That is 130 + 52 + 54 = 236 rows, and with 29 type icons, four more public
// pictures and two protected ones per language, 273 rows in all.
void TstResources::pictureHasItsSize_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("strip");
    const auto row = [](const QString& path, int w, int h, bool strip) {
        QTest::newRow(qPrintable(path)) << path << QSize(w, h) << strip;
    };
    for (const SkinSet& set : kSkinSets) {
        const QString dir = QString::fromLatin1(set.path);
        for (const Picture& picture : kSkinPictures) row(dir + QLatin1String(picture.name), picture.width, picture.height, picture.strip);
        // English sets spell the service picture with a capital S and Chinese sets in lower case;
        // the resource lookup tells the two apart.
        row(dir + (set.english ? u("Service.png") : u("service.png")), 212, 19, true);
        // English skins 2 and up split finish into two files whose names hold a space; every other
        // set has a single finish.png.
        if (set.english && set.skin >= 2) {
            row(dir + u("finish c.png"), 392, 33, true);
            row(dir + u("finish h.png"), 392, 33, true);
        } else {
            row(dir + u("finish.png"), 392, 33, true);
        }
    }
    // Builds the path from the upper-case extension, so JPG gives :/images/public/JPG.png.
    for (const char* ext : kTypeIcons) row(u(":/images/public/") + QLatin1String(ext) + u(".png"), 128, 128, false);
    row(u(":/images/public/xls.png"), 128, 128, false);
    row(u(":/images/public/file.png"), 128, 128, false);
    row(u(":/images/public/folder.png"), 96, 96, false);
    row(u(":/images/public/harddisk.png"), 64, 64, false);
    // The protected pictures exist once per language, not once per skin.
    for (const char* language : {"chinese", "english"}) {
        const QString dir = u(":/images/%1/protected/").arg(QLatin1String(language));
        row(dir + u("nofile.png"), 291, 43, false);
        row(dir + u("preview.png"), 100, 100, false);
    }
}

void TstResources::pictureHasItsSize() {
    QFETCH(QString, path);
    QFETCH(QSize, size);
    QFETCH(bool, strip);
    // Existence is checked first, so a missing file fails with its path and not as a size
    // mismatch.
    QVERIFY2(QFile::exists(path), qPrintable(path));
    QImageReader reader(path);
    QCOMPARE(reader.size(), size);
    // The image button cuts at w/4, w/2, 3w/4: only a multiple of 4 gives four equal states.
    if (strip) QCOMPARE(size.width() % 4, 0);
}

// Each set must hold exactly one spelling of service and of finish, so a file added under the
// other spelling fails here even though the size rows would still pass. For English skin2,
// finishSplit is true: finish.png must be absent and "finish c.png" present.
void TstResources::exactNameExceptions() {
    for (const SkinSet& set : kSkinSets) {
        const QString dir = QString::fromLatin1(set.path);
        QCOMPARE(QFile::exists(dir + u("service.png")), !set.english);
        QCOMPARE(QFile::exists(dir + u("Service.png")), set.english);
        const bool finishSplit = set.english && set.skin >= 2;
        QCOMPARE(QFile::exists(dir + u("finish.png")), !finishSplit);
        QCOMPARE(QFile::exists(dir + u("finish c.png")), finishSplit);
    }
    // A lookup by the upper-case extension finds no icon for XLS.
    QVERIFY(!QFile::exists(u(":/images/public/XLS.png")));
    QVERIFY(QFile::exists(u(":/images/public/xls.png")));
    // The bundle holds no English skin4, in line with kSkinSets.
    QVERIFY(!QFile::exists(u(":/images/english/skin4/background.png")));
}

// Walks every file under :/images, including those the tables do not name, and decodes each PNG in
// full; the count keeps an empty walk from passing.
void TstResources::everyPictureDecodes() {
    int pictures = 0;
    QDirIterator it(u(":/images"), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!path.endsWith(u(".png"))) continue;
        ++pictures;
        QVERIFY2(!QImage(path).isNull(), qPrintable(path));
    }
    QVERIFY(pictures > 0);
}

// Chinese skin4 is the only title.txt with 66 lines; every other has 65.
void TstResources::textResourceLines_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("lines");
    QTest::newRow("title_ch") << u(":/title_ch.txt") << 17;
    QTest::newRow("title_en") << u(":/title_en.txt") << 17;
    QTest::newRow("info_ch") << u(":/info_ch.txt") << 6;
    QTest::newRow("info_en") << u(":/info_en.txt") << 6;
    for (const SkinSet& set : kSkinSets) {
        const QString path = QString::fromLatin1(set.path) + u("title.txt");
        QTest::newRow(qPrintable(path)) << path << (!set.english && set.skin == 4 ? 66 : 65);
    }
}

// A file of n lines must hold exactly n−1 line feeds and n−1 CRLF pairs, so no line feed stands
// alone; 17 lines give 16 of each.
void TstResources::textResourceLines() {
    QFETCH(QString, path);
    QFETCH(int, lines);
    const QByteArray bytes = readResource(path);
    QVERIFY2(!bytes.isEmpty(), qPrintable(path));
    // UTF-8 without a byte-order mark, CRLF between lines, none after the last.
    QVERIFY(!bytes.startsWith("\xEF\xBB\xBF"));
    QVERIFY(!bytes.endsWith('\n') && !bytes.endsWith('\r'));
    QCOMPARE(bytes.count('\n'), lines - 1);
    QCOMPARE(bytes.count("\r\n"), lines - 1);
    // The bytes must come back unchanged through QString, which fails if decoding had to replace
    // an invalid UTF-8 sequence.
    QCOMPARE(QString::fromUtf8(bytes).toUtf8(), bytes);
    const QStringList split = crlfLines(bytes);
    // Splitting at CRLF must give exactly n pieces, none of them blank or whitespace only.
    QCOMPARE(split.size(), lines);
    for (const QString& line : split) QVERIFY2(!line.trimmed().isEmpty(), qPrintable(path));
}

void TstResources::statusVocabulary() {
    const QStringList titleCh = crlfLines(readResource(u(":/title_ch.txt")));
    const QStringList titleEn = crlfLines(readResource(u(":/title_en.txt")));
    const QStringList infoCh = crlfLines(readResource(u(":/info_ch.txt")));
    const QStringList infoEn = crlfLines(readResource(u(":/info_en.txt")));
    // The sizes are checked before any index is read, so a short file fails here and not through
    // an index out of range.
    QCOMPARE(titleCh.size(), 17);
    QCOMPARE(infoCh.size(), 6);
    // The engine's status texts must match these byte for byte, or the
    // English pages replace nothing.
    QCOMPARE(titleCh[0], u("正在努力搜索文件！"));
    QCOMPARE(titleCh[2], u("正在整理文件目录结构!"));
    QCOMPARE(titleCh[13], u("正在解析扫描到的MFT(1/2)..."));
    QCOMPARE(titleCh[15], u("正在初始化扫描过程..."));
    QCOMPARE(titleEn[1], u("Organizing the files that can be found！"));
    QCOMPARE(titleEn[14], u("Parsing the scanned MFT(2/2)…"));
    QCOMPARE(titleEn[16], u("Searching the trace of the partition"));
    QCOMPARE(titleCh[12], titleCh[5]);
    QCOMPARE(titleEn[12], titleEn[5]);
    // Only the last Chinese prefix carries a trailing blank.
    QCOMPARE(infoCh[5], u("搜索到一个分区. 大小为 "));
    for (int i = 0; i < 5; ++i) QVERIFY(!infoCh[i].endsWith(QLatin1Char(' ')));
    QCOMPARE(infoCh[1], u("搜索到一个NTFS分区. 大小为"));
    QCOMPARE(infoEn[5], u("Find a partition，the capacity is"));
    QCOMPARE(infoEn[0], u("The file get scanned:"));
}

// Splitting at line feeds leaves a carriage return on every title but the last, which trimmed
// removes along with surrounding blanks. With no line end after the last line, 64 line feeds give
// 65 titles. Index 9 must start with "Tavelin ", and each Chinese set must repeat the first
// Chinese set's first 65 titles; only skin4 adds a 66th.
void TstResources::editionTitles() {
    QStringList reference;
    for (const SkinSet& set : kSkinSets) {
        const QString path = QString::fromLatin1(set.path) + u("title.txt");
        // Read as the edition choice reads it: split at line feeds, trimmed.
        QStringList titles = QString::fromUtf8(readResource(path)).split(QLatin1Char('\n'));
        for (QString& title : titles) title = title.trimmed();
        QCOMPARE(titles.size(), !set.english && set.skin == 4 ? 66 : 65);
        // The title names the single-instance lock: no two editions may share one.
        QCOMPARE(QSet<QString>(titles.begin(), titles.end()).size(), titles.size());
        QVERIFY(titles[9].startsWith(u("Tavelin ")));
        if (!set.english) {
            // The first Chinese set becomes the reference, so its own comparison always passes.
            if (reference.isEmpty()) reference = titles;
            QCOMPARE(titles.mid(0, 65), reference);
        }
    }
}

// Each row gives context, source text and expected English. Several rows share a source in
// different contexts and expect different English, and others keep blanks, line feeds, quotes and
// tabs in the source, which must match the catalogue key exactly.
void TstResources::translationByContext_data() {
    QTest::addColumn<QString>("context");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("english");
    const auto row = [](const char* name, const char* context, const char* source, const char* english) {
        QTest::newRow(name) << u(context) << u(source) << u(english);
    };
    row("start-up title", "QObject", "尊敬的用户", "Dear user");
    row("second instance", "QObject", "软件目前正在运行!", "The program is already running!");
    row("disk type", "KrDeviceList", "硬盘", "Disk");
    row("partition suffix keeps its blank", "KrDeviceList", "分区", " Partition");
    row("device column", "KrSelectDevicePage", "驱动号", "Drives");
    // The expected texts are written as the catalogue holds them, letter for letter; the next row
    // has the same source in another context.
    row("warning on the device page", "KrSelectDevicePage", "警告", "Warnning");
    row("warning on the path page", "KrPathPage", "警告", "Warning");
    row("usage text", "KrRecoveryModePage", "启动删除恢复", "Start Deleted Files Recovering");
    row("title bar tool tip", "KrWizardTitleBar", "&bull; 用户的满意，是我们毕生追求 <br> ",
        "&bull; User satisfaction is our pursuit <br>");
    row("elapsed on the scanning page", "KrScanningPage", "当前任务已耗时： %1:%2:%3", "Time consuming: %1:%2:%3");
    row("elapsed on the copy page", "KrCopyFilePage", "当前任务已耗时： %1:%2:%3", "Time Consuming: %1:%2:%3");
    row("line feeds in the source", "KrPathPage", "<font color=\"#000000\">请选择目录存放恢复出来的文件\n\n",
        "<font color=\"#000000\">Please select a directory to save the recovered files \n");
    row("quotes in the source", "KrCopyFilePage",
        "恢复尚未完成，现在返回上一步可能导致恢复结果不完整，是否仍要返回上一步？",
        "The recovery is not yet complete, \"Return\" will cause an incomplete recovery. Still want to \"Return\" to "
        "the previous step?");
    row("tabs in the source", "QObject", "扫描结果</B>\t\t\t", "Scan results</B>\t\t\t");
    row("phone hint", "KrScanningPage",
        "如果您试图恢复智能手机中的数据，为了保证更好的恢复效果，请 <a href=\"%1/software/phone\"><B><font "
        "color=\"#2222bb\">下载</font></B></a> 我们专门为智能手机定制开发的手机数据恢复软件",
        "If you're restoring the data from a smart phone, to ensure a more effective recovery, please  <a "
        "href=\"%1/software/phone\"><B><font color=\"#2222bb\\\">download</font></B></a>  the Phone Date Recovery "
        "Software which we specifically develop for smart phone.");
    row("search record loses its blanks", "KrRecoveryPage", "搜索(文件类型 = %1, 文件大小 = %2, 最后修改时间 = %3)  ",
        "Search(Type = %1, Size = %2, Last modified = %3)");
    row("incomplete files on the copy page", "KrCopyFilePage", "<br>未完整恢复的文件：%1（比磁盘上找到的大小短）",
        "<br>Files recovered incomplete: %1 (shorter than the size found on the disk)");
    row("usage target", "KrUsrInfo", "主程序", "Main Program");
    // A text without an entry in its context stays as it is.
    row("no entry in this context", "KrDeviceList", "尊敬的用户", "");
}

void TstResources::translationByContext() {
    QFETCH(QString, context);
    QFETCH(QString, source);
    QFETCH(QString, english);
    // Each row loads a fresh translator from the bundled catalogue; if loading fails, the row
    // fails before any comparison.
    QTranslator translator;
    QVERIFY(translator.load(u(":/tavelin.qm")));
    // Context and source go in as UTF-8 bytes. When the pair has no entry, translate returns an
    // empty string, which matches the last row's empty expectation.
    QCOMPARE(translator.translate(context.toUtf8().constData(), source.toUtf8().constData()), english);
}

// Buttons whose file a set spells otherwise still get a picture.
void TstResources::skinFileStandIns_data() {
    // 0 is the Chinese language and 1 English, as the expected paths show. A request for
    // service.png in English resolves to Service.png, finish.png in English skin2 to "finish
    // c.png", and a name with no file stays as asked inside the set's folder.
    QTest::addColumn<int>("language");
    QTest::addColumn<int>("skin");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("found");
    QTest::newRow("chinese service") << 0 << 4 << "service.png" << ":/images/chinese/skin4/service.png";
    QTest::newRow("english service") << 1 << 0 << "service.png" << ":/images/english/skin0/Service.png";
    QTest::newRow("english 2 finish") << 1 << 2 << "finish.png" << ":/images/english/skin2/finish c.png";
    QTest::newRow("english 0 finish") << 1 << 0 << "finish.png" << ":/images/english/skin0/finish.png";
    QTest::newRow("missing stays") << 1 << 0 << "nothing.png" << ":/images/english/skin0/nothing.png";
}

void TstResources::skinFileStandIns() {
    QFETCH(int, language);
    QFETCH(int, skin);
    QFETCH(QString, file);
    QFETCH(QString, found);
    // Language and skin are global state that KrSkinFile reads; every row sets both, so no row
    // depends on the one before.
    g_AppStatus.SetLanguage(language);
    g_AppStatus.SetSkin(skin);
    QCOMPARE(KrSkinFile(file), found);
}

// qExec runs the private slots in declaration order and takes the command line, so a single
// function or row can be chosen from it.
int main(int argc, char** argv) {
    krUseUtf8Codec();
    QGuiApplication app(argc, argv);
    TstResources test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_resources.moc"
