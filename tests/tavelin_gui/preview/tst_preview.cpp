// The preview: each kind of found file (pictures, text, PDF, Office, ZIP and
// RAR) on the committed samples, damaged and hostile copies of each, the size
// rules, the worker and the panel.
#include <QApplication>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QTextDocument>
#include <QtTest>

#include "KrFileThumbailThread.h"
#include "KrPreviewRules.h"
#include "KrPreviewThread.h"
#include "KrPreviewView.h"
#include "KrPreviewWidget.h"
#include "KrText.h"
#include "develop/middlelevel/KrPreview.h"
#include "preview_test_util.h"
#include "gui_test_support.h"

using krpreview::BadBlock;
using krpreview::BlockFile;
using krpreview::PictureBytes;
using krpreview::RarBytes;
using krpreview::ResidentFile;
// A Result carries a kind (None, Icon, Picture or Text), an image for pictures and icons, and a
// text for text, as the checks below read it.
typedef KrPreviewRules::Result Result;

// Lets QTest data columns and QFETCH carry raw file bytes as std::vector<uint8_t>.
Q_DECLARE_METATYPE(std::vector<uint8_t>)

namespace {

// The string's bytes without a closing zero, so the file's size is the text's length.
std::vector<uint8_t> Text(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// Builds a result on the calling thread with a fresh KrPreview, the shared preview read lock and
// FitPreview as the size rule, so these tests need no worker or view.
Result Build(KrFileDescriptor* file) {
    KrPreview previewers;
    return KrPreviewRules::BuildResult(&previewers, file, KrPreviewRules::PreviewReadLock(),
                                       &KrPreviewRules::FitPreview);
}

// The descriptor ResidentFile makes lives until the end of this statement, which covers the whole
// Build call.
Result Build(const std::string& name, const std::vector<uint8_t>& bytes) {
    return Build(ResidentFile(name, bytes).get());
}

// Icons are read from Qt resources by file name, such as PNG.png or file.png.
QImage Icon(const char* name) { return QImage(QString(":/images/public/") + name); }

// A JPEG of 16 x 16 pixels, progressive or baseline, whose frame header
// claims edge x edge; empty when the writer made no frame of that kind.
std::vector<uint8_t> ClaimingJpeg(int edge, bool progressive) {
    // Writes a real 16 × 16 JPEG, then finds the first start-of-frame marker, 0xFF 0xC0 for
    // baseline or 0xFF 0xC2 for progressive, and rewrites the big-endian height at bytes 5 and 6
    // and the width at 7 and 8 after it; edge 9000 becomes 0x23 0x28 in both. The bound i + 8 <
    // size keeps every written byte inside the buffer.
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpg");
    writer.setProgressiveScanWrite(progressive);
    writer.write(image);
    std::vector<uint8_t> jpg(data.begin(), data.end());
    const uint8_t frame = progressive ? 0xC2 : 0xC0;
    for (size_t i = 0; i + 8 < jpg.size(); ++i)
        if (jpg[i] == 0xFF && jpg[i + 1] == frame) {
            jpg[i + 5] = jpg[i + 7] = uint8_t(edge >> 8);
            jpg[i + 6] = jpg[i + 8] = uint8_t(edge);
            return jpg;
        }
    return {};
}

// The committed samples, one of every kind, as (name, bytes).
struct Sample {
    // name is the file name the preview is given, and its extension picks the path; sample is the
    // path passed to krtest::SampleBytes.
    const char* name;
    const char* sample;
    bool picture;  // previewed as a picture, else as text
};
// Five pictures and four documents; eachKind takes only the pictures from here and lists the
// documents itself with a piece of their text, while damagedCopiesEndInAResult uses all nine.
const Sample kSamples[] = {
    {"photo.jpg", "media/photo_q92.jpg", true}, {"photo.png", "media/image.png", true},
    {"scan.tif", "media/image_le.tif", true},   {"paint.bmp", "media/image.bmp", true},
    {"anim.gif", "media/image.gif", true},      {"report.pdf", "sample.pdf", false},
    {"report.docx", "sample.docx", false},      {"report.doc", "sample.doc", false},
    {"letters.zip", "sample.zip", false},
};

}  // namespace

class TstPreview : public QObject {
    Q_OBJECT

private slots:
    void eachKind_data();
    void eachKind();
    void damagedCopiesEndInAResult_data();
    void damagedCopiesEndInAResult();
    void hostilePictureHeadersShowTheIcon_data();
    void hostilePictureHeadersShowTheIcon();
    void pictureEdgesAreCut_data();
    void pictureEdgesAreCut();
    void sizeLimit();
    void baselineJpegKeepsTheScaledDecodeLimit();
    void extensionsAndIcons_data();
    void extensionsAndIcons();
    void faultWhileReadingShowsTheIcon_data();
    void faultWhileReadingShowsTheIcon();
    void workerLeavesTheResultForTheGuiThread();
    void workerReadsUnderThePreviewLockOnly();
    void emptyTextNeverShowsThePreviousText();
    void markupInAFileStaysText();
    void blanksAndTabsKeepTheirShape_data();
    void blanksAndTabsKeepTheirShape();
    void widgetPaintsSmallPictureCentred();
    void widgetCutsLargePictureOnce();
};

// Archive listings come back as entry names each followed by <br>; the RAR is built in memory by
// RarBytes from the given names.
void TstPreview::eachKind_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<std::vector<uint8_t>>("bytes");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("text");  // a piece of the text, for text results
    // The text samples come below, each with a piece of its text.
    for (const Sample& s : kSamples)
        if (s.picture)
            QTest::newRow(s.name) << s.name << krtest::SampleBytes(s.sample) << int(Result::Picture) << "";
    QTest::newRow("text") << "notes.txt" << Text("Harbour notes\nsecond line") << int(Result::Text)
                          << "Harbour notes\nsecond line";
    QTest::newRow("pdf") << "report.pdf" << krtest::SampleBytes("sample.pdf") << int(Result::Text)
                         << "Harbour log, page one";
    QTest::newRow("docx") << "report.docx" << krtest::SampleBytes("sample.docx") << int(Result::Text)
                          << "The ledger balances at 4711 crowns";
    QTest::newRow("doc") << "report.doc" << krtest::SampleBytes("sample.doc") << int(Result::Text)
                         << "Quarterly report for the harbour office";
    QTest::newRow("zip") << "letters.zip" << krtest::SampleBytes("sample.zip") << int(Result::Text)
                         << "alpha.txt<br>docs/beta.txt<br>gamma.log<br>";
    QTest::newRow("rar") << "letters.rar" << RarBytes({"alpha.txt", "beta.txt"}) << int(Result::Text)
                         << "alpha.txt<br>beta.txt<br>";
}

// A picture must be decoded and then fitted: its size equals FitPreview of the size QImageReader
// reads from the header alone. A text result need only contain the expected piece.
void TstPreview::eachKind() {
    QFETCH(QString, name);
    QFETCH(std::vector<uint8_t>, bytes);
    QFETCH(int, kind);
    QFETCH(QString, text);
    QVERIFY(!bytes.empty());
    const Result result = Build(name.toStdString(), bytes);
    QCOMPARE(int(result.kind), kind);
    if (kind == Result::Picture) {
        QByteArray data(reinterpret_cast<const char*>(bytes.data()), int(bytes.size()));
        QBuffer buffer(&data);
        QCOMPARE(result.image.size(), KrPreviewRules::FitPreview(QImageReader(&buffer).size()));
    } else {
        QVERIFY2(result.text.contains(text), qPrintable(result.text));
    }
}

// Every sample plus a 3000-byte text and a three-entry RAR; the test itself cuts and damages each.
void TstPreview::damagedCopiesEndInAResult_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<std::vector<uint8_t>>("bytes");
    for (const Sample& s : kSamples)
        QTest::newRow(s.name) << s.name << krtest::SampleBytes(s.sample);
    QTest::newRow("text") << "notes.txt" << Text(std::string(3000, 'x'));
    QTest::newRow("rar") << "letters.rar" << RarBytes({"alpha.txt", "beta.txt", "gamma.txt"});
}

// Cut short or with bytes changed at random, every copy ends in a picture
// (Qt decodes what it can of a damaged one), a text or the type's icon; a
// picture cut to its first bytes is the icon.
void TstPreview::damagedCopiesEndInAResult() {
    QFETCH(QString, name);
    QFETCH(std::vector<uint8_t>, bytes);
    // The second argument, bytes.size() / 23 + 1, is never zero, so even a sample under 23 bytes
    // gets its cut copies.
    std::vector<std::vector<uint8_t> > copies = krtest::TruncatedCopies(bytes, bytes.size() / 23 + 1);
    for (const std::vector<uint8_t>& damaged : krtest::DamagedCopies(bytes, 20))
        copies.push_back(damaged);
    // The extension, upper-cased as IsImageExtension is given it, decides whether a copy counts as
    // a picture.
    const std::string upper = name.section('.', -1).toUpper().toStdString();
    // The icon comes from an empty file of the same name, so every icon result must match the
    // type's icon whatever the bytes.
    const QImage icon = KrPreviewRules::FileTypeIcon(ResidentFile(name.toStdString(), {}).get());
    for (const std::vector<uint8_t>& copy : copies) {
        const Result result = Build(name.toStdString(), copy);
        // An empty copy has no data: a picture name gives None and any other name the icon, as the
        // last row of extensionsAndIcons also expects.
        if (copy.empty()) {
            QCOMPARE(int(result.kind), int(KrPreviewRules::IsImageExtension(upper) ? Result::None : Result::Icon));
            continue;
        }
        QVERIFY(result.kind != Result::None);
        // Every result must stay bounded: pictures within the 1000-pixel edges FitPreview keeps,
        // texts within 1024 + 4096 characters.
        if (result.kind == Result::Picture)
            QVERIFY(result.image.width() <= 1000 && result.image.height() <= 1000);
        if (result.kind == Result::Icon)
            QCOMPARE(result.image, icon);
        if (result.kind == Result::Text)
            QVERIFY(result.text.size() <= 1024 + 4096);
        if (KrPreviewRules::IsImageExtension(upper) && copy.size() < 40)
            QCOMPARE(int(result.kind), int(Result::Icon));
    }
}

void TstPreview::hostilePictureHeadersShowTheIcon_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<std::vector<uint8_t>>("bytes");
    // A PNG whose header claims 100,000 x 100,000 pixels (40 GB decoded).
    std::vector<uint8_t> png = PictureBytes(16, 16, "PNG");
    // PutLE writes 0xA0860100 low byte first, 00 01 86 A0, which read big-endian at offsets 16 and
    // 20, the PNG header's width and height, is 100000.
    krtest::PutLE(png, 16, 0xA0860100, 4);  // big-endian 100000
    krtest::PutLE(png, 20, 0xA0860100, 4);
    QTest::newRow("png 100000 square") << "bomb.png" << png;
    // A BMP of 30,000 x 30,000 (3.6 GB) over a few bytes of data.
    std::vector<uint8_t> bmp = PictureBytes(16, 16, "BMP");
    // A BMP stores its width and height little-endian at offsets 18 and 22.
    krtest::PutLE(bmp, 18, 30000, 4);
    krtest::PutLE(bmp, 22, 30000, 4);
    QTest::newRow("bmp 30000 square") << "bomb.bmp" << bmp;
    // A JPEG frame header of 65,000 x 65,000 (4.2 Gpixel, past the scaled cap).
    std::vector<uint8_t> jpg = krtest::SampleBytes("media/photo_small.jpg");
    // Height and width of the first baseline or progressive frame header both become 0xFD 0xE8,
    // which is 65000 big-endian.
    for (size_t i = 0; i + 8 < jpg.size(); ++i)
        if (jpg[i] == 0xFF && (jpg[i + 1] == 0xC0 || jpg[i + 1] == 0xC2)) {
            jpg[i + 5] = 0xFD;
            jpg[i + 6] = 0xE8;
            jpg[i + 7] = 0xFD;
            jpg[i + 8] = 0xE8;
            break;
        }
    QTest::newRow("jpeg 65000 square") << "bomb.jpg" << jpg;
    // Progressive JPEGs are decoded whole whatever the output size: 81
    // megapixels (about 0.5 GB of coefficients) and a gigapixel are refused.
    QTest::newRow("progressive jpeg 9000 square") << "bomb.jpg" << ClaimingJpeg(9000, true);
    QTest::newRow("progressive jpeg 32768 square") << "bomb.jpg" << ClaimingJpeg(32768, true);
}

// Each such file must end as the type's icon, neither None nor a picture.
void TstPreview::hostilePictureHeadersShowTheIcon() {
    QFETCH(QString, name);
    QFETCH(std::vector<uint8_t>, bytes);
    const Result result = Build(name.toStdString(), bytes);
    QCOMPARE(int(result.kind), int(Result::Icon));
    QCOMPARE(result.image, KrPreviewRules::FileTypeIcon(ResidentFile(name.toStdString(), {}).get()));
}

// The expected sizes come from Qt's own scaling, so rounding matches: 1200 × 800 fits by width to
// about 1000 × 667, 800 × 1500 by height to about 533 × 1000, and a 3000 square needs only the
// width step; 1001 × 10 shows one pixel over is cut, 1000 × 1000 that the limit itself is kept.
void TstPreview::pictureEdgesAreCut_data() {
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QSize>("shown");
    // The same sizes as scaledToWidth(1000), then scaledToHeight(1000) give.
    QTest::newRow("1200x800 by width") << QSize(1200, 800) << QImage(1200, 800, QImage::Format_RGB32).scaledToWidth(1000).size();
    QTest::newRow("800x1500 by height") << QSize(800, 1500) << QImage(800, 1500, QImage::Format_RGB32).scaledToHeight(1000).size();
    QTest::newRow("3000x3000 width only") << QSize(3000, 3000) << QSize(1000, 1000);
    QTest::newRow("1001 wide") << QSize(1001, 10) << QImage(1001, 10, QImage::Format_RGB32).scaledToWidth(1000).size();
    QTest::newRow("1000 kept") << QSize(1000, 1000) << QSize(1000, 1000);
}

// FitPreview alone and a full Build of a real PNG of that size must agree.
void TstPreview::pictureEdgesAreCut() {
    QFETCH(QSize, size);
    QFETCH(QSize, shown);
    QCOMPARE(KrPreviewRules::FitPreview(size), shown);
    const Result result = Build("big.png", PictureBytes(size.width(), size.height(), "PNG"));
    QCOMPARE(int(result.kind), int(Result::Picture));
    QCOMPARE(result.image.size(), shown);
}

// A file of exactly the limit is read and decoded (a PNG, then filler that
// the decoder ignores); one byte more shows the icon unread.
void TstPreview::sizeLimit() {
    const std::vector<uint8_t> png = PictureBytes(20, 10, "PNG");
    // 104857600 = 100 × 1024 × 1024; the PNG fills the first bytes and a fill block of the
    // remaining size - png.size() bytes pads the descriptor to exactly size, which GetDataSize
    // confirms before Build.
    for (uint64_t size : {uint64_t(104857600), uint64_t(104857601)}) {
        std::unique_ptr<KrFileDescriptor> file = ResidentFile("photo.png", png);
        boost::shared_ptr<KrCommonDataBlock> fill = boost::make_shared<KrCommonDataBlock>(0, 0, nullptr);
        fill->SetFill(size - png.size(), 0);
        file->mDataBlocks.push_back(fill);
        file->SetFileSize(size);
        QCOMPARE(file->GetDataSize(), size);
        const Result result = Build(file.get());
        if (size == 104857600) {
            QCOMPARE(int(result.kind), int(Result::Picture));
            QCOMPARE(result.image.size(), QSize(20, 10));
        } else {
            QCOMPARE(int(result.kind), int(Result::Icon));
            QCOMPARE(result.image, Icon("PNG.png"));
        }
    }
}

// A baseline JPEG is decoded in one pass straight to 1/8: 81 megapixels,
// past the general limit, still make a picture.
void TstPreview::baselineJpegKeepsTheScaledDecodeLimit() {
    // The result size follows the claimed 9000 square, fitted to 1000 × 1000.
    const Result result = Build("big.jpg", ClaimingJpeg(9000, false));
    QCOMPARE(int(result.kind), int(Result::Picture));
    QCOMPARE(result.image.size(), QSize(1000, 1000));
}

void TstPreview::extensionsAndIcons_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<std::vector<uint8_t>>("bytes");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("icon");
    const std::vector<uint8_t> jpeg = krtest::SampleBytes("media/photo_small.jpg");
    // JPE is not handled as a picture here, so even a valid JPEG ends in the generic file.png
    // icon.
    QTest::newRow("lower-case png is a picture") << "a.png" << PictureBytes(8, 8, "PNG") << int(Result::Picture) << "";
    QTest::newRow("JPE goes to the previewers") << "a.JPE" << jpeg << int(Result::Icon) << "file.png";
    const std::vector<uint8_t> png = PictureBytes(64, 64, "PNG");
    // The first 30 bytes of a PNG leave its header cut off; the result is the PNG icon.
    QTest::newRow("PNG cut inside its header") << "a.png" << std::vector<uint8_t>(png.begin(), png.begin() + 30)
                                               << int(Result::Icon) << "PNG.png";
    // The extension names the format.
    QTest::newRow("JPEG bytes named .png") << "a.png" << jpeg << int(Result::Icon) << "PNG.png";
    QTest::newRow("exe without its icon") << "setup.exe" << Text("MZ") << int(Result::Icon) << "file.png";
    QTest::newRow("no dot") << "README" << Text("read me") << int(Result::Icon) << "file.png";
    QTest::newRow("damaged zip") << "a.zip" << Text("PK not really") << int(Result::Icon) << "ZIP.png";
    // A text whose first byte is zero reads as empty and gives the TXT icon.
    QTest::newRow("text starting with a zero byte") << "a.txt" << std::vector<uint8_t>{0, 'a', 'b'} << int(Result::Icon) << "TXT.png";
    QTest::newRow("picture without data") << "a.jpg" << std::vector<uint8_t>() << int(Result::None) << "";
}

void TstPreview::extensionsAndIcons() {
    QFETCH(QString, name);
    QFETCH(std::vector<uint8_t>, bytes);
    QFETCH(int, kind);
    QFETCH(QString, icon);
    const Result result = Build(name.toStdString(), bytes);
    QCOMPARE(int(result.kind), kind);
    // Icons are compared pixel for pixel with the resource of that name.
    if (kind == Result::Icon) {
        QVERIFY(!result.image.isNull());
        QCOMPARE(result.image, Icon(icon.toLatin1().constData()));
    }
}

void TstPreview::faultWhileReadingShowsTheIcon_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("how");
    QTest::addColumn<QString>("icon");
    QTest::newRow("picture, exception") << "a.jpg" << int(BadBlock::Throws) << "JPG.png";
    QTest::newRow("picture, access fault") << "a.jpg" << int(BadBlock::Faults) << "JPG.png";
    QTest::newRow("text, access fault") << "a.txt" << int(BadBlock::Faults) << "TXT.png";
    QTest::newRow("pdf, exception") << "a.pdf" << int(BadBlock::Throws) << "PDF.png";
}

// The worker's guard turns a fault into the icon; the read lock is given
// back, so the next preview still reads.
void TstPreview::faultWhileReadingShowsTheIcon() {
    QFETCH(QString, name);
    QFETCH(int, how);
    QFETCH(QString, icon);
    // The worker runs on its own thread with mpView and mpFile set before start; the file's one
    // 4096-byte block fails in the way the row names.
    KrPreviewView view;
    KrPreviewThread worker;
    worker.mpView = &view;
    std::unique_ptr<KrFileDescriptor> file =
        BlockFile(name.toStdString(), boost::make_shared<BadBlock>(4096, BadBlock::Kind(how)));
    worker.mpFile = file.get();
    worker.start(QThread::IdlePriority);
    QVERIFY(worker.wait(60000));
    // IsReady shows the worker finished with a result despite the fault; UpdatePreview moves it
    // into the widget. QPixmap has no ==, so both sides are compared as images.
    QVERIFY(view.IsReady());
    view.UpdatePreview();
    QCOMPARE(view.PreviewWidget()->Picture().toImage(), QPixmap::fromImage(Icon(icon.toLatin1().constData())).toImage());
    // tryLock succeeding proves the worker gave the preview lock back; it is released again for
    // the tests that follow.
    QVERIFY(KrPreviewRules::PreviewReadLock().tryLock());
    KrPreviewRules::PreviewReadLock().unlock();
}

// The worker leaves an image; only UpdatePreview, on the GUI thread, makes
// the pixmap the widget paints.
void TstPreview::workerLeavesTheResultForTheGuiThread() {
    KrPreviewView view;
    KrPreviewThread worker;
    worker.mpView = &view;
    std::unique_ptr<KrFileDescriptor> file = ResidentFile("photo.jpg", krtest::SampleBytes("media/photo_q92.jpg"));
    worker.mpFile = file.get();
    worker.start(QThread::IdlePriority);
    QVERIFY(worker.wait(60000));
    QVERIFY(!worker.IsPreviewRunning());
    QVERIFY(view.IsReady());
    // Before UpdatePreview the widget has no pixmap yet: the worker thread only leaves an image,
    // as pixmaps belong to the GUI thread.
    QVERIFY(view.PreviewWidget()->Picture().isNull());
    view.UpdatePreview();
    const QPixmap shown = view.PreviewWidget()->Picture();
    QVERIFY(!shown.isNull());
    QCOMPARE(shown.size(), Build(file.get()).image.size());
    // The ready flag stays; the next run clears it.
    QVERIFY(view.IsReady());
    // An empty picture gives Result::None, and after that run the view reports not ready.
    std::unique_ptr<KrFileDescriptor> empty = ResidentFile("empty.jpg", {});
    worker.mpFile = empty.get();
    worker.start(QThread::IdlePriority);
    QVERIFY(worker.wait(60000));
    QVERIFY(!view.IsReady());
}

// The preview has a read lock of its own: a thumbnail read in progress does
// not hold it up.
void TstPreview::workerReadsUnderThePreviewLockOnly() {
    KrPreviewView view;
    KrPreviewThread worker;
    worker.mpView = &view;
    std::unique_ptr<KrFileDescriptor> file = ResidentFile("photo.png", PictureBytes(20, 10, "PNG"));
    worker.mpFile = file.get();
    // The thumbnail lock is held while the worker runs: if the preview took it, the bounded wait
    // would time out and ended be false. The lock is released before the checks so a stuck worker
    // is freed, and the plain wait() joins it before the worker object is destroyed.
    KrFileThumbailThread::ReadLock().lock();
    worker.start(QThread::IdlePriority);
    const bool ended = worker.wait(60000);
    KrFileThumbailThread::ReadLock().unlock();
    worker.wait();
    QVERIFY(ended);
    QVERIFY(view.IsReady());
    view.UpdatePreview();
    QCOMPARE(view.PreviewWidget()->Picture().size(), QSize(20, 10));
    QVERIFY(KrPreviewRules::PreviewReadLock().tryLock());
    KrPreviewRules::PreviewReadLock().unlock();
}

void TstPreview::emptyTextNeverShowsThePreviousText() {
    KrPreviewView view;
    KrPreviewThread worker;
    worker.mpView = &view;
    // Each run starts the worker on a fresh file, waits for it and moves its result into the
    // widget; the descriptor is freed only after the worker has finished.
    auto run = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
        std::unique_ptr<KrFileDescriptor> file = ResidentFile(name, bytes);
        worker.mpFile = file.get();
        worker.start(QThread::IdlePriority);
        QVERIFY(worker.wait(60000));
        QVERIFY(view.IsReady());
        view.UpdatePreview();
    };
    run("first.txt", Text("secret of the first file"));
    QVERIFY(view.PreviewWidget()->text().contains("secret of the first file"));
    // Text whose first byte is zero reads as empty: the icon, not the old text.
    run("second.txt", std::vector<uint8_t>{0, 's', 'e'});
    QVERIFY(!view.PreviewWidget()->text().contains("secret"));
    QCOMPARE(view.PreviewWidget()->Picture().toImage(), QPixmap::fromImage(Icon("TXT.png")).toImage());
    // Straight at the widget: an empty text clears the label too.
    view.PreviewWidget()->SetPreviewText("kept?");
    // An empty text clears the label instead of keeping the last one, and setting a pixmap, even a
    // null one, clears any text.
    view.PreviewWidget()->SetPreviewText(QString());
    QCOMPARE(view.PreviewWidget()->text(), QString());
    view.PreviewWidget()->SetPreviewText("under a picture");
    view.PreviewWidget()->SetPreviewPixmap(QPixmap());
    QCOMPARE(view.PreviewWidget()->text(), QString());
}

void TstPreview::markupInAFileStaysText() {
    // Markup in a file must not reach the rich-text label as markup: angle brackets and quotes are
    // escaped and only the line break becomes <br>, so the img tag is shown as text.
    const Result result = Build("page.html", Text("<img src=\"/etc/passwd\"><b>bold</b>\nnext"));
    QCOMPARE(int(result.kind), int(Result::Text));
    KrPreviewWidget widget;
    widget.SetPreviewText(result.text);
    QCOMPARE(widget.text(), QString("&lt;img src=&quot;/etc/passwd&quot;&gt;&lt;b&gt;bold&lt;/b&gt;<br>next"));
    QCOMPARE(widget.textFormat(), Qt::RichText);
}

void TstPreview::blanksAndTabsKeepTheirShape_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");  // as the label's document reads
    QTest::newRow("run inside a line") << "a   b" << "a   b";
    QTest::newRow("indent and trailing blanks") << "  x\n    y  " << "  x\n    y  ";
    // Tabs expand to the next multiple of 8 columns: in ab, tab, c, ab takes 2 columns so 6 blanks
    // follow and c sits at column 8, then 7 blanks reach 16. The escaped markup counts as its 14
    // visible characters, so its tab adds 2 blanks; a <br> from a previewer stays a line break and
    // restarts the count.
    QTest::newRow("tabs to 8-column stops") << "\tx\nab\tc\td" << "        x\nab      c       d";
    QTest::newRow("markup among blanks") << "<b>  &amp;</b>\t." << "<b>  &amp;</b>  .";
    QTest::newRow("previewer separators") << "one  1<br>\ttwo" << "one  1\n        two";
}

// The panel's text as the user reads it: runs of blanks and tabs keep their
// width and markup stays text.
void TstPreview::blanksAndTabsKeepTheirShape() {
    QFETCH(QString, text);
    QFETCH(QString, shown);
    KrPreviewWidget widget;
    widget.SetPreviewText(text);
    QTextDocument document;
    // The label's HTML is parsed back with QTextDocument, so the check reads the plain text a user
    // sees, not the escaped source.
    document.setHtml(widget.text());
    QCOMPARE(document.toPlainText(), shown);
}

void TstPreview::widgetPaintsSmallPictureCentred() {
    KrPreviewWidget widget;
    // A 40 × 20 picture in a 300 × 170 widget is centred at ((300 - 40) / 2, (170 - 20) / 2) =
    // (130, 75); the loop collects the bounding box of the pure red pixels.
    widget.resize(300, 170);
    QPixmap picture(40, 20);
    picture.fill(Qt::red);
    widget.SetPreviewPixmap(picture);
    QImage painted(widget.size(), QImage::Format_RGB32);
    painted.fill(Qt::white);
    widget.render(&painted);
    QRect red;
    for (int y = 0; y < painted.height(); ++y)
        for (int x = 0; x < painted.width(); ++x)
            if (painted.pixel(x, y) == qRgb(255, 0, 0))
                red |= QRect(x, y, 1, 1);
    QCOMPARE(red, QRect(130, 75, 40, 20));
}

void TstPreview::widgetCutsLargePictureOnce() {
    KrPreviewWidget widget;
    widget.resize(300, 170);
    // A picture wider than the widget is scaled to 94 percent of its width, int(0.94 × 300); a
    // tall one to 94 percent of its height, int(0.94 × 170) = 159 since 159.8 truncates. Picture()
    // reports the scaled pixmap after the render.
    QPixmap picture(1000, 100);
    picture.fill(Qt::blue);
    widget.SetPreviewPixmap(picture);
    QImage painted(widget.size(), QImage::Format_RGB32);
    widget.render(&painted);
    QCOMPARE(widget.Picture().width(), int(0.94 * 300));
    widget.SetPreviewPixmap(QPixmap(100, 1000));
    widget.render(&painted);
    QCOMPARE(widget.Picture().height(), int(0.94 * 170));
}

KR_GUI_TEST_MAIN(TstPreview)

#include "tst_preview.moc"
