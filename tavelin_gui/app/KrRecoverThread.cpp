/*
 * Runs one copy of the found trees on its own thread. run resets the shared progress record, takes
 * the target path and tree list from g_AppStatus, calls the optional test hook, copies through
 * RecoverDirTrees and keeps the counts for GetCounts.
 */
#include "KrRecoverThread.h"

#include <atomic>

#include "KrAppStatus.h"
#include "KrText.h"
#include "KrUsrInfo.h"
#include "develop/middlelevel/KrCopyOut.h"
#include "develop/middlelevel/KrDirTree.h"
#include "libkrcore/common/KrTaskStatus.h"

namespace {
// Atomic, so a test can store the hook from another thread while the copy thread loads it.
std::atomic<void (*)()> g_beforeCopyHook{nullptr};
}  // namespace

KrRecoverThread::KrRecoverThread(QObject* parent) : QThread(parent) {}

void KrRecoverThread::SetBeforeCopyHook(void (*hook)()) { g_beforeCopyHook.store(hook); }

void KrRecoverThread::run() {
    g_UsrInfo.PostInfo(tr("恢复开始"));
    g_TaskStatus.SetSubStatus(std::string());
    // Shown as the copy page's step line, so in the user's language.
    g_TaskStatus.SetStatus(krToLocal8(tr("正在初始化恢复过程...")));
    // Clears the done and total counts left from any earlier task.
    g_TaskStatus.SetDone(0);
    g_TaskStatus.SetTotal(0);
    setPriority(QThread::TimeCriticalPriority);
    const std::string target = krToLocal8(g_AppStatus.GetTargetPath());
    // A copy of the list: its shared pointers keep every tree alive for the whole copy, even if
    // g_AppStatus.dirTreeList is cleared meanwhile.
    const std::list<boost::shared_ptr<KrDirTree>> trees = g_AppStatus.dirTreeList;
    if (void (*hook)() = g_beforeCopyHook.load())
        hook();
    KrCopyCounts counts;
    RecoverDirTrees(trees, target, counts);
    // The counts are filled in a local and stored once, after the copy returns.
    mCounts = counts;
    g_UsrInfo.PostInfo(QStringLiteral("恢复完成"));
}
