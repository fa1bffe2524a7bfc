/*
 * Converts text between QString and the engine's UTF-8 byte strings through one named UTF-8 codec,
 * and lets main make that codec the locale's.
 */
#include "KrText.h"

#include <QTextCodec>

#include "libkrcore/common/KrNameRules.h"

namespace {
QTextCodec* utf8() {
    // Looked up once; a function-local static is initialised only once, even with several threads.
    static QTextCodec* codec = QTextCodec::codecForName("UTF-8");
    return codec;
}
}  // namespace

std::string krToLocal8(const QString& text) {
    const QByteArray bytes = utf8()->fromUnicode(text);
    // Built from pointer and length, so NUL bytes inside the text are kept.
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

QString krFromLocal8(const std::string& text) {
    return utf8()->toUnicode(text.data(), static_cast<int>(text.size()));
}

// The raw bytes are cleaned before they are decoded.
QString krShownName(const std::string& name) { return krFromLocal8(KrCleanName(name)); }

void krUseUtf8Codec() { QTextCodec::setCodecForLocale(utf8()); }
