// Every window of the program: a dialog without the system frame that draws
// its own from the skin. It stacks a title bar, a content widget and a bottom
// bar that can be hidden; it moves by its title bar, maximises to the work
// area and restores, and resizes when its edges are dragged (a 20 ms poll of
// the pointer picks the cursor shape). Escape never closes it.
#pragma once

#include <QDialog>
#include <QPixmap>
#include <QRect>

class QHBoxLayout;
class QTimer;
class QVBoxLayout;
class KrBottomBar;
class KrTitleBarBase;

class KrDialog : public QDialog {
    Q_OBJECT
public:
    // Edge codes of the hit test.
    enum Edge {
        EdgeNone = 0,
        EdgeLeft = 1,
        EdgeRight = 2,
        EdgeTop = 3,
        EdgeBottom = 4,
        EdgeTopLeft = 5,
        EdgeBottomLeft = 6,
        EdgeTopRight = 7,
        EdgeBottomRight = 8,
    };

    explicit KrDialog(QWidget* parent = nullptr);
    ~KrDialog() override;

    void relayout();
    // Loads the background from a resource path and repaints.
    void setBackground(const QString& path);
    // Replaces the title bar; the old one stays a hidden child.
    void setTitleBar(KrTitleBarBase* bar);
    // Replaces the content; the old one stays a hidden child.
    void setContentWidget(QWidget* content);
    void setResizable(bool resizable);
    void setTitleButtons(int flags);

    // Edge code of a point in dialog coordinates.
    int edgeAt(int x, int y) const;
    void setEdgeCursor(int edge);
    // Moves the given edge to the global pointer position, no smaller than the
    // minimum size.
    void resizeByEdge(int globalX, int globalY, int edge);

    KrTitleBarBase* titleBar() const { return mTitleBar; }
    KrBottomBar* bottomBar() const { return mBottomBar; }
    QWidget* contentWidget() const { return mContent; }
    bool isResizable() const { return mResizable; }
    bool isMaximised() const { return mMaximised; }
    // The geometry a restore returns to.
    QRect restoreGeometry() const { return mNormalGeometry; }
    int resizeMargin() const { return mResizeMargin; }
    int currentEdge() const { return mEdge; }
    const QPixmap& background() const { return mBackground; }

public slots:
    // Maximises to the work area of the first screen (not the toolkit's
    // full-screen state).
    void showFullScreen();
    virtual void slot_maxrestore();
    void updateMouseStatus();
    void keyPressEvent(QKeyEvent* event) override;
    void done(int val) override;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

    void buildFrame();
    void loadSkinBackground();

    KrTitleBarBase* mTitleBar = nullptr;
    KrBottomBar* mBottomBar = nullptr;
    QWidget* mContent = nullptr;
    QWidget* mPlaceholder = nullptr;
    int mResizeMargin = 0;  // pixels
    QPixmap mBackground;
    bool mResizable = true;
    int mLastX = 0;
    int mLastY = 0;
    bool mPressing = false;
    int mEdge = EdgeNone;
    bool mBottomBarShown = true;
    QHBoxLayout* mHBox = nullptr;
    QVBoxLayout* mVBox = nullptr;
    QTimer* mTimer = nullptr;
    bool mMaximised = false;
    QRect mNormalGeometry;

private:
    void connectTitleBar(KrTitleBarBase* bar);
};
