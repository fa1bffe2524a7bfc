/*
 * Builds the skin generator's text resources as string lists and writes them to disk. Every list
 * comes from UTF-8 literals through one helper. The edition titles are composed from product and
 * edition names rather than stored whole. The status and info lists are fixed Chinese and English
 * pairs of equal length and the same order. writeTextLines serialises any of these lists.
 */
#include "Texts.h"

#include <QFile>

#include <initializer_list>

namespace {
// Decodes each literal as UTF-8 and appends it in the order given, so list position follows source
// position.
QStringList utf8Lines(std::initializer_list<const char*> lines) {
    QStringList list;
    for (const char* line : lines) list << QString::fromUtf8(line);
    return list;
}
}  // namespace

// The outer loop is the product and the inner one the edition, so the title index is product*5 +
// edition; product 12 with edition 4 gives 64, the last of the 65.
QStringList editionTitles(bool chinese, bool extraLine) {
    // 13 products x 5 editions; product 1 with edition 4 lands on line 9,
    // the default edition.
    static const char* const productsCh[13] = {
        "Tavelin 文件恢复", "Tavelin 数据恢复", "Tavelin 照片恢复", "Tavelin 硬盘恢复", "Tavelin U盘恢复",
        "Tavelin 内存卡恢复", "Tavelin 分区恢复", "Tavelin 文档恢复", "Tavelin 视频恢复", "Tavelin 回收站恢复",
        "Tavelin 格式化恢复", "Tavelin 手机卡恢复", "Tavelin 万能恢复"};
    static const char* const productsEn[13] = {
        "Tavelin File Recovery", "Tavelin Data Recovery", "Tavelin Photo Recovery", "Tavelin Disk Recovery",
        "Tavelin USB Drive Recovery", "Tavelin Memory Card Recovery", "Tavelin Partition Recovery",
        "Tavelin Document Recovery", "Tavelin Video Recovery", "Tavelin Recycle Bin Recovery",
        "Tavelin Format Recovery", "Tavelin Phone Card Recovery", "Tavelin Universal Recovery"};
    static const char* const editionsCh[5] = {"家庭版", "专业版", "企业版", "技术员版", "标准版"};
    static const char* const editionsEn[5] = {"Home", "Professional", "Business", "Technician", "Standard"};
    QStringList titles;
    for (int product = 0; product < 13; ++product) {
        for (int edition = 0; edition < 5; ++edition) {
            // Each half picks its language separately and is joined by a single space, so a
            // Chinese title reads product, space, edition.
            titles << QString::fromUtf8(chinese ? productsCh[product] : productsEn[product]) + QLatin1Char(' ') +
                          QString::fromUtf8(chinese ? editionsCh[edition] : editionsEn[edition]);
        }
    }
    // Appended after all 65 composed titles, it takes index 65 and leaves every earlier index
    // unchanged.
    if (extraLine) titles << QString::fromUtf8(chinese ? "Tavelin 数据恢复 体验版" : "Tavelin Data Recovery Trial");
    return titles;
}

// Holds 17 entries, and entry i matches entry i of statusLinesEnglish; inserting or reordering one
// list alone breaks that pairing.
QStringList statusLinesChinese() {
    return utf8Lines({
        "正在努力搜索文件！",
        "正在仔细整理搜索到的文件!",
        "正在整理文件目录结构!",
        "正在检查文件目录结构！",
        "恢复文件到目标文件夹",
        "从FAT目录碎片中读取文件",
        "读取FAT目录结构",
        "扫描FAT目录碎片",
        "按文件类型深度搜索文件",
        "正在搜索文件痕迹",
        "计算FAT参数",
        "从FAT32目录头中读取文件",
        "从FAT目录碎片中读取文件",
        "正在解析扫描到的MFT(1/2)...",
        "正在解析扫描到的MFT(2/2)...",
        "正在初始化扫描过程...",
        "正在努力搜索分区痕迹",
    });
}

QStringList statusLinesEnglish() {
    return utf8Lines({
        "Searching files！",
        "Organizing the files that can be found！",
        "Organizing the file directory structure!",
        "Checking the file directory structure!",
        "Restore the files to the destination folder",
        "Reading files from the fragmentation of the FAT directories",
        "Reading the FAT directory structure",
        "Scanning the fragmentation of the FAT directories",
        "Searching files by file type deeply",
        "Searching the trace of the files",
        "Calculate the FAT parameter",
        "Reading files from the fragmentation of the FAT32 directories",
        "Reading files from the fragmentation of the FAT directories",
        "Parsing the scanned MFT(1/2)…",
        "Parsing the scanned MFT(2/2)…",
        "Starting...",
        "Searching the trace of the partition",
    });
}

// Holds six entries paired by position with infoLinesEnglish, kept verbatim, including the
// trailing space on the last one.
QStringList infoLinesChinese() {
    return utf8Lines({
        "扫描到文件:",
        "搜索到一个NTFS分区. 大小为",
        "搜索到一个FAT分区. 大小为",
        "当前文件",
        "扫描到的文件数量:",
        "搜索到一个分区. 大小为 ",
    });
}

QStringList infoLinesEnglish() {
    return utf8Lines({
        "The file get scanned:",
        "Find out a NTFS partition. Its size is",
        "Find out a FAT partition. Its size is",
        "Current file",
        "The number of scanned files:",
        "Find a partition，the capacity is",
    });
}

bool writeTextLines(const QString& path, const QStringList& lines) {
    QFile file(path);
    // Truncate makes a rerun replace the old file, so a shorter list leaves no old bytes behind.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    // CRLF goes only between lines; an empty list writes an empty file and a single line gets no
    // line ending.
    const QByteArray bytes = lines.join(QStringLiteral("\r\n")).toUtf8();
    // Fails on a short write or on an error, since the -1 that write returns on error never equals
    // the size.
    return file.write(bytes) == bytes.size();
}
