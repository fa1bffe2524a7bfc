// Hand-built trees of found files for the results-page tests: no disk, the
// file bytes are fill runs.
#pragma once

#include <QApplication>
#include <QMouseEvent>
#include <QStandardItem>
#include <QStandardItemModel>
#include <QtTest>
#include <boost/make_shared.hpp>
#include <cstdint>
#include <ctime>
#include <initializer_list>

#include "KrAppStatus.h"
#include "KrRecoveryPage.h"
#include "KrTableView.h"
#include "KrText.h"
#include "KrTreeView.h"
#include "develop/lowlevel/KrFileDataBlock.h"
#include "develop/middlelevel/KrDirTree.h"

namespace resultstest {

struct Entry {
    uint64_t id;
    uint64_t parent;  // 0: below the root
    bool dir;
    const char* name;
    uint64_t size;    // bytes
    uint32_t mtime;   // seconds since 1970
    uint8_t fill;     // the file's byte
};

inline boost::shared_ptr<KrDirTree> MakeTree(std::initializer_list<Entry> entries) {
    auto tree = boost::make_shared<KrDirTree>();
    for (const Entry& e : entries) {
        KrBlockList blocks;
        if (!e.dir && e.size != 0) {
            auto block = boost::make_shared<KrCommonDataBlock>(0, 0, nullptr);
            block->SetFill(e.size, e.fill);
            blocks.push_back(block);
        }
        tree->AddFile(boost::make_shared<KrFileDescriptor>(e.id, e.parent, e.dir, e.name, e.dir ? 0 : e.size,
                                                           e.mtime, e.mtime, e.mtime, false, blocks, true));
    }
    tree->BuildDirTree();
    return tree;
}

inline KrFileDescriptor* FileOf(const boost::shared_ptr<KrDirTree>& tree, uint64_t id) {
    auto it = tree->mFileMap.find(id);
    return it == tree->mFileMap.end() ? nullptr : it->second.get();
}

// The row's name item below parent whose text is name, else null.
inline QStandardItem* Child(QStandardItem* parent, const QString& name) {
    for (int r = 0; parent && r < parent->rowCount(); ++r)
        if (parent->child(r, 0) && parent->child(r, 0)->text() == name)
            return parent->child(r, 0);
    return nullptr;
}

inline QStringList ChildNames(QStandardItem* parent) {
    QStringList out;
    for (int r = 0; parent && r < parent->rowCount(); ++r)
        out << parent->child(r, 0)->text();
    return out;
}

// As the user's click on the item's check box: the pointer moves over the
// row in the view, then the box changes.
inline void ClickCheck(KrRecoveryPage* page, QAbstractItemView* view, QStandardItem* item, Qt::CheckState state) {
    QModelIndex index = item->index();
    if (view == page->treeView())
        index = page->treeView()->toView(index);
    const QPoint at = view->visualRect(index).center();
    QMouseEvent move(QEvent::MouseMove, at, view->viewport()->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &move);
    page->treeView()->setAttribute(Qt::WA_UnderMouse, view == page->treeView());
    page->tableView()->setAttribute(Qt::WA_UnderMouse, view == page->tableView());
    item->setCheckState(state);
    page->treeView()->setAttribute(Qt::WA_UnderMouse, false);
    page->tableView()->setAttribute(Qt::WA_UnderMouse, false);
}

}  // namespace resultstest
