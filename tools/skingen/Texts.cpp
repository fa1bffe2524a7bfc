#include "Texts.h"

#include <QFile>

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
            titles << QString::fromUtf8(chinese ? productsCh[product] : productsEn[product]) + QLatin1Char(' ') +
                          QString::fromUtf8(chinese ? editionsCh[edition] : editionsEn[edition]);
        }
    }
    if (extraLine) titles << QString::fromUtf8(chinese ? "Tavelin 数据恢复 体验版" : "Tavelin Data Recovery Trial");
    return titles;
}

QStringList statusLinesChinese() {
    return {
        QString::fromUtf8("正在努力搜索文件！"),
        QString::fromUtf8("正在仔细整理搜索到的文件!"),
        QString::fromUtf8("正在整理文件目录结构!"),
        QString::fromUtf8("正在检查文件目录结构！"),
        QString::fromUtf8("恢复文件到目标文件夹"),
        QString::fromUtf8("从FAT目录碎片中读取文件"),
        QString::fromUtf8("读取FAT目录结构"),
        QString::fromUtf8("扫描FAT目录碎片"),
        QString::fromUtf8("按文件类型深度搜索文件"),
        QString::fromUtf8("正在搜索文件痕迹"),
        QString::fromUtf8("计算FAT参数"),
        QString::fromUtf8("从FAT32目录头中读取文件"),
        QString::fromUtf8("从FAT目录碎片中读取文件"),
        QString::fromUtf8("正在解析扫描到的MFT(1/2)..."),
        QString::fromUtf8("正在解析扫描到的MFT(2/2)..."),
        QString::fromUtf8("正在初始化扫描过程..."),
        QString::fromUtf8("正在努力搜索分区痕迹"),
    };
}

QStringList statusLinesEnglish() {
    return {
        QString::fromUtf8("Searching files！"),
        QString::fromUtf8("Organizing the files that can be found！"),
        QString::fromUtf8("Organizing the file directory structure!"),
        QString::fromUtf8("Checking the file directory structure!"),
        QString::fromUtf8("Restore the files to the destination folder"),
        QString::fromUtf8("Reading files from the fragmentation of the FAT directories"),
        QString::fromUtf8("Reading the FAT directory structure"),
        QString::fromUtf8("Scanning the fragmentation of the FAT directories"),
        QString::fromUtf8("Searching files by file type deeply"),
        QString::fromUtf8("Searching the trace of the files"),
        QString::fromUtf8("Calculate the FAT parameter"),
        QString::fromUtf8("Reading files from the fragmentation of the FAT32 directories"),
        QString::fromUtf8("Reading files from the fragmentation of the FAT directories"),
        QString::fromUtf8("Parsing the scanned MFT(1/2)…"),
        QString::fromUtf8("Parsing the scanned MFT(2/2)…"),
        QString::fromUtf8("Starting..."),
        QString::fromUtf8("Searching the trace of the partition"),
    };
}

QStringList infoLinesChinese() {
    return {
        QString::fromUtf8("扫描到文件:"),
        QString::fromUtf8("搜索到一个NTFS分区. 大小为"),
        QString::fromUtf8("搜索到一个FAT分区. 大小为"),
        QString::fromUtf8("当前文件"),
        QString::fromUtf8("扫描到的文件数量:"),
        QString::fromUtf8("搜索到一个分区. 大小为 "),
    };
}

QStringList infoLinesEnglish() {
    return {
        QString::fromUtf8("The file get scanned:"),
        QString::fromUtf8("Find out a NTFS partition. Its size is"),
        QString::fromUtf8("Find out a FAT partition. Its size is"),
        QString::fromUtf8("Current file"),
        QString::fromUtf8("The number of scanned files:"),
        QString::fromUtf8("Find a partition，the capacity is"),
    };
}

bool writeTextLines(const QString& path, const QStringList& lines) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    const QByteArray bytes = lines.join(QStringLiteral("\r\n")).toUtf8();
    return file.write(bytes) == bytes.size();
}
