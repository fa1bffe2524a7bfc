/*
 * The preview panel: a fixed title over a KrPreviewWidget. The worker stores a text or an image
 * and the ready flag under mMutex. UpdatePreview on the GUI thread hands the waiting one to the
 * widget, converting an image to a pixmap there.
 */
#include "KrPreviewView.h"

#include <QLabel>
#include <QMutexLocker>
#include <QPixmap>
#include <QVBoxLayout>

#include "KrPreviewWidget.h"

KrPreviewView::KrPreviewView(QWidget* parent) : QWidget(parent), mReady(false) {
    setStyleSheet("border-style: outset;border-width: 2px;border-color: beige;");
    mTitle = new QLabel(this);
    mTitle->setStyleSheet("background-color: #70E1FF;");
    mTitle->setWordWrap(true);
    mTitle->setFixedHeight(30);
    mTitle->setText(QString::fromUtf8("<center>文件预览</center>"));
    mPreviewWidget = new KrPreviewWidget(this);
    QVBoxLayout* layout = new QVBoxLayout(this);
    layout->addWidget(mTitle);
    layout->setSpacing(0);
    layout->addWidget(mPreviewWidget, 1);
    layout->setContentsMargins(0, 0, 0, 0);
    setFixedSize(300, 200);
}

KrPreviewView::~KrPreviewView() {}

void KrPreviewView::StoreText(const QString& text) {
    QMutexLocker lock(&mMutex);
    mText = text;
    // Storing one kind clears the other, so only the latest result waits.
    mImage = QImage();
}

void KrPreviewView::StoreImage(const QImage& image) {
    QMutexLocker lock(&mMutex);
    mImage = image;
    mText = QString();
}

void KrPreviewView::SetReady(bool ready) {
    QMutexLocker lock(&mMutex);
    mReady = ready;
}

bool KrPreviewView::IsReady() {
    QMutexLocker lock(&mMutex);
    return mReady;
}

void KrPreviewView::UpdatePreview() {
    QMutexLocker lock(&mMutex);
    // A non-empty text wins; otherwise the image is shown, and a null image gives an empty pixmap.
    if (!mText.isEmpty()) {
        mPreviewWidget->SetPreviewText(mText);
        // Cleared once handed over, so a second call without a new store shows an empty pixmap.
        mText = QString();
    } else {
        mPreviewWidget->SetPreviewPixmap(QPixmap::fromImage(mImage));
        mImage = QImage();
    }
}
