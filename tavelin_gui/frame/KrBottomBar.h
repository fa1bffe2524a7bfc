// The strip under a dialog's content: the program version, the support line
// and the contact button that opens the contact page in the browser.
#pragma once

#include <QWidget>

class QLabel;
class KrPushButton;

class KrBottomBar : public QWidget {
    Q_OBJECT
public:
    explicit KrBottomBar(QWidget* parent = nullptr);

    QLabel* versionLabel() const { return mVersionLabel; }
    QLabel* supportLabel() const { return mSupportLabel; }
    KrPushButton* contactButton() const { return mContactButton; }

public slots:
    void goQQ();

private:
    QLabel* mVersionLabel = nullptr;
    QLabel* mSupportLabel = nullptr;
    KrPushButton* mContactButton = nullptr;
};
