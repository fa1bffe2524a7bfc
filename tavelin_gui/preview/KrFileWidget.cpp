#include "KrFileWidget.h"
#include "KrWorkerPriority.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "KrFileThumbailLabel.h"
#include "KrFileThumbailThread.h"
#include "KrText.h"
#include "develop/middlelevel/KrFileDescriptor.h"

KrFileWidget::KrFileWidget(QWidget* parent)
    : QWidget(parent), mThread(nullptr), mFile(nullptr), mDone(false) {
    mCheckBox = new QCheckBox(this);
    mNameLabel = new QLabel(this);
    mNameLabel->setWordWrap(true);
    mNameLabel->setAlignment(Qt::AlignLeft);
    mNameLabel->setTextFormat(Qt::PlainText);
    mThumbnail = new KrFileThumbailLabel(this);
    QHBoxLayout* row = new QHBoxLayout();
    row->addWidget(mCheckBox);
    row->addStretch(1);
    row->addWidget(mNameLabel);
    row->addStretch(1);
    QVBoxLayout* box = new QVBoxLayout(this);
    box->addWidget(mThumbnail, 1);
    box->addLayout(row, 0);
    box->setContentsMargins(0, 0, 0, 0);
    setFixedSize(TileSize());
    connect(mCheckBox, &QCheckBox::clicked, this, &KrFileWidget::SetFileChecked);
}

KrFileWidget::~KrFileWidget() { WaitThread(); }

QSize KrFileWidget::TileSize() { return QSize(KrFileThumbailLabel::kEdge + 10, KrFileThumbailLabel::kEdge + 40); }

void KrFileWidget::SetFileDescriptor(KrFileDescriptor* file) {
    if (mFile == file)
        return;
    const bool reused = mFile != nullptr;
    mFile = file;
    mDone = false;
    // The box tells the truth about the file at once, long before its
    // thumbnail is made (its folder may have been ticked already).
    ShowCheckState();
    if (!reused)
        return;
    // A reused tile starts again as a new one.
    mThumbnail->ShowPlaceholder();
    mNameLabel->clear();
    setToolTip(QString());
}

void KrFileWidget::SetThread(KrFileThumbailThread* worker) {
    if (worker == nullptr) {
        mThread = nullptr;
        return;
    }
    QObject::disconnect(worker, &QThread::finished, nullptr, nullptr);
    connect(worker, &QThread::finished, this, &KrFileWidget::UpdatePreviewWidget);
    mThread = worker;
}

void KrFileWidget::StartThread() {
    KrFileThumbailThread* worker = mThread;
    KrFileDescriptor* file = mFile;
    if (worker == nullptr || IsThreadRunning() || file == nullptr)
        return;
    worker->SetLabel(mThumbnail);
    worker->SetFile(file);
    worker->start(kKrWorkerStartPriority);
}

bool KrFileWidget::IsThreadRunning() const {
    KrFileThumbailThread* worker = mThread;
    return worker != nullptr && worker->isRunning();
}

void KrFileWidget::WaitThread() {
    KrFileThumbailThread* worker = mThread;
    if (worker == nullptr)
        return;
    while (!worker->wait(100)) {
    }
}

void KrFileWidget::SetChecked(bool checked) {
    if (KrFileDescriptor* file = mFile)
        file->mChecked = checked;
    mCheckBox->setChecked(checked);
}

void KrFileWidget::ShowCheckState() {
    KrFileDescriptor* file = mFile;
    mCheckBox->setChecked(file != nullptr && file->mChecked);
}

void KrFileWidget::SetFileChecked(bool checked) {
    // Only the file's flag: the results page's model keeps its own states.
    if (KrFileDescriptor* file = mFile)
        file->mChecked = checked;
}

void KrFileWidget::UpdatePreviewWidget() {
    KrFileDescriptor* file = mFile;
    if (file == nullptr)
        return;
    const QString name = krShownName(file->mName);
    mNameLabel->setText(name);
    ShowCheckState();
    // The name is outside input: escaped inside the rich tool tip.
    setToolTip(tr("<B><font color=\"#000000\" size=3>") + tr("文件名:\t") + name.toHtmlEscaped() +
               tr("<br>文件大小:\t") + krFromLocal8(file->GetSizeString()).toHtmlEscaped() + tr("</B>"));
    // A run that ended for a file this tile no longer shows leaves it undone.
    if (mThumbnail->ApplyResult(file))
        mDone = true;
}

void KrFileWidget::paintEvent(QPaintEvent* /*event*/) {}
