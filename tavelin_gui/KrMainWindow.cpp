#include "KrMainWindow.h"

#include <QDialog>
#include <QLabel>
#include <QVBoxLayout>

#include "KrAppIdentity.h"
#include "KrAppStatus.h"

namespace {
// The wizard window's size on every page but the results page.
const int kWindowWidth = 665;
const int kWindowHeight = 497;
}  // namespace

QDialog* KrCreateMainWindow() {
    auto* window = new QDialog(nullptr);
    window->setWindowTitle(krapp::DisplayName());
    window->setMinimumSize(kWindowWidth, kWindowHeight);
    window->resize(kWindowWidth, kWindowHeight);
    // The edition title and the support line, so the window says what it is.
    auto* layout = new QVBoxLayout(window);
    auto* title = new QLabel(krapp::DisplayName(), window);
    QFont font = title->font();
    font.setPointSize(font.pointSize() * 2);
    title->setFont(font);
    title->setAlignment(Qt::AlignCenter);
    auto* support = new QLabel(g_AppStatus.GetSupportLine(), window);
    support->setAlignment(Qt::AlignCenter);
    layout->addStretch();
    layout->addWidget(title);
    layout->addWidget(support);
    layout->addStretch();
    return window;
}
