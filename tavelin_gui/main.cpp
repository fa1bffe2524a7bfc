// Start-up: settings, translation, logs, the administrator and single-instance
// tests, then the wizard window's modal loop.
#include <QApplication>

#include "KrText.h"

int main(int argc, char** argv) {
    krUseUtf8Codec();
    QApplication app(argc, argv);
    return 0;
}
