// The GUI's application state, one object g_AppStatus: settings values, the
// chosen mode and device, the two workers, the found trees, the target folder
// and the selection totals. No lock: the GUI thread writes the choice before a
// worker starts and reads the trees only after the worker has finished.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <list>

#include <boost/shared_ptr.hpp>

#include "KrQTaskStatus.h"
#include "KrRecoverThread.h"
#include "KrScanThread.h"

class KrDisk;
class KrPartition;
class KrDirTree;
class QSettings;
class QWidget;

// The edition title that SetSolution picks from the title lines: index when it
// is a line, else the default edition's line 9, else the last line; with no
// line at all index 0 and the built-in title. Never an index past the list.
struct KrEditionTitle {
    int index;
    QString title;
};
KrEditionTitle KrChooseEditionTitle(const QStringList& lines, int index);
// The title lines of a title.txt: split at line feeds, empty parts kept, each
// trimmed (which drops the carriage returns). Empty when the file is missing.
QStringList KrReadTitleLines(const QString& path);
// A byte total as the path page shows it: whole units plus one, "3 <font
// color=\"#000000\"> KB"; 0 bytes "0 <font color=\"#000000\"> B".
QString KrCheckedSizeText(uint64_t bytes);
// The highest skin index that has an image set in the language (1 English).
int KrLastSkin(int language);

class KrAppStatus : public QObject {
    Q_OBJECT
public:
    enum RecoveryType {
        Undelete = 0,
        Unformat = 1,
        PartRecovery = 2,
        DeepRecovery = 3,
        USBRecovery = 4,
        RecbinRecovery = 5,
    };

    KrAppStatus();
    ~KrAppStatus() override;

    int GetSolution() const { return mSolution; }
    void SetSolution(int solution);  // stores it and picks the edition title (language and skin first)
    int GetSkin() const { return mSkin; }
    void SetSkin(int skin) { mSkin = skin; }
    int GetRecoveryType() const { return mRecoveryType; }
    void SetRecoveryType(int type) { mRecoveryType = type; }
    boost::shared_ptr<KrDisk> GetCurDisk() const { return mCurDisk; }
    void SetCurDisk(const boost::shared_ptr<KrDisk>& disk) { mCurDisk = disk; }
    boost::shared_ptr<KrPartition> GetCurPart() const { return mCurPart; }
    void SetCurPart(const boost::shared_ptr<KrPartition>& part) { mCurPart = part; }
    QString GetTargetPath() const { return mTargetPath; }
    void SetTargetPath(const QString& path) { mTargetPath = path; }
    QWidget* GetMainWindow() const { return mMainWindow; }
    void SetMainWindow(QWidget* window) { mMainWindow = window; }
    int GetLanguage() const { return mLanguage; }
    void SetLanguage(int language) { mLanguage = language; }
    bool IsEnglish() const { return mLanguage == 1; }
    QString GetSupportLine() const { return mSupportLine; }
    void SetSiteProfile(int url);     // site address and support line of one site-table row
    // Reads datarecovery.dat's keys in their order: the site addresses
    // (site0..site4), language, skin (kept to the language's image sets), url
    // and solution. Missing keys give the defaults; text that is no number reads 0.
    void ReadSettings(QSettings& settings);

    uint64_t GetCheckedCount();
    uint64_t GetCheckedSize();
    QString GetCheckedCountText();
    QString GetCheckedSizeText();
    QString GetSkinPath() const;      // ":/images/chinese/skin4/"

    // Worker control.
    void StartScan(bool start);
    bool IsScanning() const { return mScanning; }
    bool IsScanFinished() const;
    void StartRecover(bool start);
    bool IsRecovering() const { return mRecovering; }
    bool IsRecoverFinished() const;
    // What the last copy did (copied, failed by kind); valid once it finished.
    KrCopyCounts GetRecoverCounts() const { return mRecoverThread.GetCounts(); }
    void RequestStop();
    // Asks both workers to stop and waits until they have; called before the
    // process exits, so no worker is ever destroyed while it runs.
    void StopWorkers();

    std::list<boost::shared_ptr<KrDirTree>> dirTreeList;
    // True when a found tree holds a file: results that the results page
    // shows and the path and copy pages keep; the wizard lets the trees go
    // when the results page is left for any other page. Trees a scan found
    // empty (the no-file page's case) are no results. Not while a scan runs:
    // the scan thread fills the list.
    bool HasFoundFiles() const;

private:
    int mSolution = 0;
    int mSkin = 0;
    int mRecoveryType = 0;
    boost::shared_ptr<KrDisk> mCurDisk;
    boost::shared_ptr<KrPartition> mCurPart;
    KrScanThread mScanThread;
    bool mScanning = false;
    KrRecoverThread mRecoverThread;
    bool mRecovering = false;
    QString mTargetPath;
    uint64_t mCheckedCount = 0;
    uint64_t mCheckedSize = 0;
    KrQTaskStatus mTaskStatus;
    QWidget* mMainWindow = nullptr;
    int mLanguage = 0;
    QString mSupportLine;
};

extern KrAppStatus g_AppStatus;
