// The floating preview panel of the results page: a title strip over the
// preview widget, and the result that the preview worker leaves for the GUI
// thread.
#pragma once

#include <QImage>
#include <QMutex>
#include <QString>
#include <QWidget>

class QLabel;
class KrPreviewWidget;

class KrPreviewView : public QWidget {
    Q_OBJECT

public:
    explicit KrPreviewView(QWidget* parent = nullptr);
    ~KrPreviewView() override;

    // GUI thread, after the worker has finished: moves the waiting result
    // into the widget (a picture becomes a pixmap here, on the GUI thread).
    void UpdatePreview();

    // Worker side: stores a text or a picture result (the other is dropped);
    // then SetReady marks it waiting. Both lock mMutex themselves.
    void StoreText(const QString& text);
    void StoreImage(const QImage& image);
    void SetReady(bool ready);
    bool IsReady();

    KrPreviewWidget* PreviewWidget() const { return mPreviewWidget; }

private:
    QLabel* mTitle;
    KrPreviewWidget* mPreviewWidget;
    bool mReady;
    QString mText;   // null when the result is a picture
    QMutex mMutex;   // guards mReady, mText and mImage
    // A picture result; kept as an image because pixmaps belong to the GUI thread.
    QImage mImage;
};
