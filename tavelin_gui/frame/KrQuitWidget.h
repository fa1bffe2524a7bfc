// The content of the quit dialog: the deep-recovery button at its top right.
#pragma once

#include <QWidget>

class KrPushButton;

class KrQuitWidget : public QWidget {
    Q_OBJECT
public:
    explicit KrQuitWidget(QWidget* parent = nullptr);

    KrPushButton* deepRecoveryButton() const { return mDeepRecoveryButton; }

public slots:
    // Records the deep-recovery choice in the dialog and closes it.
    void setDR();

private:
    KrPushButton* mDeepRecoveryButton = nullptr;
};
