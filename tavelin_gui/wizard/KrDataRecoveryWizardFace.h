// The main window: a frameless dialog with the wizard title bar and seven
// pages, one shown at a time. Every page change goes through switchToPage (a
// page asks for another by its id with goToPage, so pages never reach for
// their siblings); done decides per page what a close request means.
//
// Page flow. "entered" runs the target's pageEntered first (it may refuse);
// (=) goes back without it, so the page keeps its state.
//
//   page     | Next (forward)          | Back                  | Close (done)           | thread end
//   ---------+-------------------------+-----------------------+------------------------+----------------------
//   mode     | device; bin: scanning   | -                     | program ends           | -
//   device   | scanning                | mode                  | mode                   | -
//   scanning | - (stop asks only)      | -                     | the stop question, as  | results, or no-file
//            |                         |                       | the stop button asks;  | when nothing found
//            |                         |                       | after Yes: nothing;    |
//            |                         |                       | a scan ended but not   |
//            |                         |                       | yet shown: its results |
//            |                         |                       | or no-file at once     |
//   results  | path                    | deep, USB, bin: mode; | bin, deep: mode; else  | -
//            |                         | else the quit dialog: | the quit dialog: deep  |
//            |                         | deep scanning or mode | scanning or mode       |
//   path     | copy (checked none:     | results (=)           | results (=)            | -
//            | results (=))            |                       |                        |
//   copy     | - (a message)           | stop question, then   | stop question, then    | results (=), unless
//            |                         | results (=)           | path; a copy ended but | a stop was asked
//            |                         |                       | not yet reported: its  |
//            |                         |                       | report, results (=)    |
//   no-file  | finish: mode;           | mode                  | device                 | -
//            | deep: scanning          |                       |                        |
//
// The device page with no devices to show goes to mode (=). On the scanning
// and copy pages a close is judged by the page (a scan or copy it has not yet
// shown), not by the worker alone, so a close as the work ends never ends the
// program. A close while a scan runs (except on the device page) asks the
// scanning page's stop question, once: after Yes the scan winds down and
// further closes ask nothing. The scan, stopped or not, ends on the results or
// the no-file page. In the recycle-bin mode a close on the results, path,
// copy or no-file page leads to mode; while a copy runs it first asks the
// copy's stop question (No: nothing changes) and stops the copy. Leaving the
// results for any page but path clears them. Only the mode page's close ends
// the program; any other close leaves the window as it is.
//
// Changing pages. From the moment a page decides to leave (a scan or copy
// noted as ended, Back, Next or Close on the results page, a copy being
// stopped) until the next page shows, a PageChange is held: the events that run
// meanwhile (the workers waited for, the results page's entry) take no user
// input to the window, and a close is dropped. A page left stops its timer;
// it is told only once the target has not refused.
//
// Input given before a page showed. The window system may hand over a click
// made on the page being left only after the change, at its window-relative
// place, where the next page (maybe full screen) has something else. So when
// a change ends, and after every other resize the program makes (maximise or
// restore from the title bar, the restore as a drag starts), the window notes
// the window system's time; from then on input to the window that carries an
// earlier time is dropped. Once input given after that time has come, nothing
// earlier can follow (the window system hands input over in order), and the
// time is judged no more until the next start; nor is it judged once the
// start lies 2^30 ms back on a steady clock, as the clock's 32-bit difference
// would turn after 2^31 ms. Where that clock is unknown (offscreen), only the
// change itself drops input. What the toolkit makes of input goes with it:
// the menu of a right press, the shortcut of a key and the gesture of touches
// carry no time and are judged by the input they come of, and the focus that
// a dropped press or wheel gave is put back. The Menu key's menu comes from
// X11 with no time just before its key: it waits for the key and is dropped
// or handed on with it. A press keeps its release: a release whose press was
// dropped is dropped too, and one that comes too late for a press that was
// taken ends that press off every widget, so that no drag, resize or pressed
// button outlives it and nothing is clicked. The end of a change ends every
// press in progress the same way, and the moves and release of that press
// are dropped; the window's own resizes end none (the restore as a drag
// starts goes on with that drag). A double click whose first click was
// dropped counts as the single press it is.
//
// Stopping a copy. The window owns the protocol; the copy page takes part
// through handleCopyEnd and noteStopAsked. Three requests start it: Close on
// the copy page (done), Back on the copy page (KrCopyFilePage::pre) and Close
// in the recycle-bin mode while a copy runs (done).
//  1. askCopyStop shows the Yes/No question in a loop of its own
//     (QMessageBox::exec). The copy page's 20 ms timer keeps running inside
//     it: when the copy ends meanwhile, updateInfo -> handleCopyEnd ->
//     finishCopy reports the end there and closes the question as No through
//     closeCopyQuestion (the question's own 20 ms watch does the same).
//     askCopyStop is true only on Yes to a copy still running.
//  2. On Yes, stopRecoveryAndWait sets the stop flag that the copy polls
//     between files and blocks (requestCopyStop), marks the copy page with
//     noteStopAsked, and polls the thread every 20 ms in a processEvents loop
//     that shuts out user input. The copy page's timer runs in that loop too
//     and may report the end there; what it has not reported is reported by
//     the direct call of handleCopyEnd after the loop. With a stop asked,
//     finishCopy reports but leaves the page choice to the caller.
//  3. The caller moves on: Close to path, Back to results (=), the
//     recycle-bin close clears the results and goes to mode.
// Without a stop, the copy's end reaches finishCopy from the copy page's own
// timer, which reports and goes to results (=).
#pragma once

#include <optional>

#include <QPointer>

#include "KrDialog.h"

class QMessageBox;
class KrWizardPage;
class KrRecoveryModePage;
class KrSelectDevicePage;
class KrScanningPage;
class KrRecoveryPage;
class KrPathPage;
class KrCopyFilePage;
class KrNoFilePage;

class KrDataRecoveryWizardFace : public KrDialog {
    Q_OBJECT
public:
    explicit KrDataRecoveryWizardFace(QWidget* parent = nullptr);
    ~KrDataRecoveryWizardFace() override;

    // The pages, by role.
    enum PageId { ModePage, DevicePage, ScanningPage, ResultsPage, PathPage, CopyPage, NoFilePage };

    // Makes page the current page and shows it; with entered set, the page's
    // pageEntered runs first and may refuse.
    void switchToPage(KrWizardPage* page, bool entered);
    // The same for the page with that id.
    void goToPage(PageId id, bool entered);
    KrWizardPage* page(PageId id) const;
    // Shrinks an enlarged window about the press point x (global) when a drag
    // starts on its title bar.
    void restoreOnDrag(int x);
    // Stops a running copy: sets the stop flag the copy polls between files
    // and blocks, then waits, with a busy cursor and the pages' timers still
    // running, until the copy thread has ended, and lets the copy page report
    // the end before the caller moves on. The copy page leaves the page
    // choice to the caller.
    void stopRecoveryAndWait();
    // Asks with a Yes/No question (default No) whether to stop the running
    // copy; the question closes by itself when the copy ends meanwhile. True
    // on Yes, unless the copy ended meanwhile.
    bool askCopyStop(QWidget* parent, const QString& title, const QString& text);
    // Closes the stop question, if one is open, as answered No.
    void closeCopyQuestion();

    KrRecoveryModePage* modePage() const { return mModePage; }
    KrSelectDevicePage* devicePage() const { return mDevicePage; }
    KrScanningPage* scanningPage() const { return mScanningPage; }
    KrRecoveryPage* recoveryPage() const { return mRecoveryPage; }
    KrWizardPage* currentPage() const { return mCurrentPage; }
    KrPathPage* pathPage() const { return mPathPage; }
    KrCopyFilePage* copyPage() const { return mCopyPage; }
    KrNoFilePage* noFilePage() const { return mNoFilePage; }

    // Held from the moment a page decides to leave until the window shows
    // the next page (switchToPage holds one too; they nest). Meanwhile the
    // window takes no user input: the events that the steps let run (a
    // worker waited for, a page's entry) carry no click into a page that is
    // going, and a close is dropped (done). Other windows, such as a question
    // asked on the way, get their input. The outermost one ends every press
    // in progress as it ends. A null window holds nothing.
    class PageChange {
    public:
        explicit PageChange(KrDataRecoveryWizardFace* wizard);
        ~PageChange();
        PageChange(const PageChange&) = delete;
        PageChange& operator=(const PageChange&) = delete;

    private:
        KrDataRecoveryWizardFace* mWizard;
    };
    // True while a page change is under way.
    bool changingPage() const { return mSwitching > 0; }

public slots:
    void done(int val) override;
    // Input given before the new size showed is dropped.
    void slot_maxrestore() override;

protected:
    void closeEvent(QCloseEvent* event) override;

    // The worker queries and the copy's stop request, in one place so that a
    // test can stand in for the threads.
    virtual bool scanRunning() const;
    virtual bool copyRunning() const;
    virtual void requestCopyStop();
    // The window system's time now, on the clock its input events carry; none
    // where that clock is unknown.
    virtual std::optional<quint32> windowSystemTime() const;
    // Milliseconds on a steady clock: how long ago the input start was noted.
    virtual qint64 steadyTime() const;

private:
    class InputDropper;
    // Input to the window given before now is dropped from here on.
    void noteInputStart();

    // Page changes under way.
    int mSwitching = 0;
    // Installed on the application for the window's life.
    InputDropper* mInputDropper = nullptr;

    // Asks whether to interrupt the running copy; true on Yes.
    bool confirmCopyInterrupt();

    QPointer<QMessageBox> mCopyQuestion;
    // Clears the results page and the result list.
    void clearResults();

    KrRecoveryModePage* mModePage = nullptr;
    KrSelectDevicePage* mDevicePage = nullptr;
    KrScanningPage* mScanningPage = nullptr;
    KrRecoveryPage* mRecoveryPage = nullptr;
    KrWizardPage* mCurrentPage = nullptr;
    KrPathPage* mPathPage = nullptr;
    KrCopyFilePage* mCopyPage = nullptr;
    KrNoFilePage* mNoFilePage = nullptr;
};

// The wizard window a page belongs to (its parent widget), or null.
KrDataRecoveryWizardFace* KrWizardOf(QWidget* page);
