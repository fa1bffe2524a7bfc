// Found files for the preview and thumbnail tests: files over committed
// samples or bytes made here, and data blocks that fail, fault or record.
#pragma once

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QMutex>
#include <QThread>
#include <QVector>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "KrFileWidget.h"
#include "KrThumbailWidget.h"
#include "develop/model_test_util.h"
#include "support/test_samples.h"
#include "support/test_support.h"

namespace krpreview {

using krmodel::ResidentFile;

// A picture of the size in the format ("PNG", "JPG", ...), as file bytes.
inline std::vector<uint8_t> PictureBytes(int width, int height, const char* format) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return std::vector<uint8_t>(data.begin(), data.end());
}

// A RAR 1.5-4.x archive of stored members: marker, archive head, one file
// block per name and the end block.
inline std::vector<uint8_t> RarBytes(const std::vector<std::string>& names) {
    std::vector<uint8_t> rar = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
    std::vector<uint8_t> head(13, 0);
    head[2] = 0x73;
    krtest::PutLE(head, 5, 13, 2);
    rar.insert(rar.end(), head.begin(), head.end());
    for (const std::string& name : names) {
        std::vector<uint8_t> block(32, 0);
        block[2] = 0x74;
        krtest::PutLE(block, 3, 0x8000, 2);
        krtest::PutLE(block, 5, 32 + name.size(), 2);
        krtest::PutLE(block, 26, name.size(), 2);
        block.insert(block.end(), name.begin(), name.end());
        rar.insert(rar.end(), block.begin(), block.end());
    }
    std::vector<uint8_t> end(7, 0);
    end[2] = 0x7B;
    krtest::PutLE(end, 3, 0x4000, 2);
    krtest::PutLE(end, 5, 7, 2);
    rar.insert(rar.end(), end.begin(), end.end());
    return rar;
}

// A block of size bytes that misbehaves on every read.
class BadBlock : public KrFileDataBlock {
public:
    enum Kind { Throws, Faults };
    BadBlock(uint64_t size, Kind kind) : mSize(size), mKind(kind) {}
    void SetSize(uint64_t size) override { mSize = size; }
    uint64_t GetSize() const override { return mSize; }
    int Read(void*, uint64_t, int) override {
        if (mKind == Throws)
            throw std::runtime_error("device gone");
        volatile int* nowhere = nullptr;
        return *nowhere;
    }
    int Write(const void*, uint64_t, int) override { return -1; }
    int GetMemorySize() override { return 0; }
    std::string ToString() override { return "bad"; }
    bool IsNonResident() override { return true; }

private:
    uint64_t mSize;
    Kind mKind;
};

// Resident bytes that note, on every read, the tag of the file reading them,
// and may take their time.
class RecordingBlock : public KrFileDataBlock {
public:
    RecordingBlock(const std::vector<uint8_t>& bytes, int tag, QVector<int>* log, QMutex* lock, int delayMs = 0)
        : mBytes(bytes), mTag(tag), mLog(log), mLock(lock), mDelayMs(delayMs) {}
    void SetSize(uint64_t) override {}
    uint64_t GetSize() const override { return mBytes.size(); }
    int Read(void* buffer, uint64_t offset, int size) override {
        {
            QMutexLocker lock(mLock);
            mLog->append(mTag);
        }
        if (mDelayMs > 0)
            QThread::msleep(mDelayMs);
        if (offset > mBytes.size() || size < 0)
            return -1;
        const size_t n = std::min<size_t>(size, mBytes.size() - offset);
        std::memcpy(buffer, mBytes.data() + offset, n);
        return static_cast<int>(n);
    }
    int Write(const void*, uint64_t, int) override { return -1; }
    int GetMemorySize() override { return 0; }
    std::string ToString() override { return "recording"; }
    bool IsNonResident() override { return false; }

private:
    std::vector<uint8_t> mBytes;
    int mTag;
    QVector<int>* mLog;
    QMutex* mLock;
    int mDelayMs;
};

// True when the grid shows tiles and every one of them is made.
inline bool AllTilesDone(KrThumbailWidget* grid) {
    for (KrFileWidget* tile : grid->ShownTiles())
        if (!tile->IsDone())
            return false;
    return !grid->ShownTiles().isEmpty();
}

inline std::unique_ptr<KrFileDescriptor> BlockFile(const std::string& name,
                                                   const boost::shared_ptr<KrFileDataBlock>& block) {
    std::unique_ptr<KrFileDescriptor> file(new KrFileDescriptor());
    file->SetName(name);
    file->SetFileSize(block->GetSize());
    file->mDataBlocks.push_back(block);
    return file;
}

}  // namespace krpreview
