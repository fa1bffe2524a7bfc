/*
 * Gives each page mouse tracking and an auto-filled near-white background. The default pageEntered
 * accepts every switch, and pageLeft does nothing.
 */
#include "KrWizardPage.h"

#include <QPalette>

KrWizardPage::KrWizardPage(QWidget* parent) : QWidget(parent) {
    setMouseTracking(true);
    QPalette pal = palette();
    pal.setBrush(QPalette::All, QPalette::Window, QBrush(QColor(255, 253, 255)));
    setPalette(pal);
    setAutoFillBackground(true);
}

int KrWizardPage::pageEntered() { return 0; }

void KrWizardPage::pageLeft() {}

void KrWizardPage::hide() { QWidget::hide(); }
