// The naive port for comparison: the list kept as QTreeWidget items, one item
// per site with its texts as QStrings, loaded through the same file code.
#pragma once

#include "listfile/ListItems.h"

#include <QLabel>
#include <QTreeWidget>
#include <QWidget>
#include <string>

class NaiveTreeWindow : public QWidget {
public:
    NaiveTreeWindow();
    QTreeWidget* tree;
    QLabel* label;
};

class NaiveTreeItems : public TListItems {
public:
    explicit NaiveTreeItems(QTreeWidget* tree) : tree_(tree) {}

    void Clear() override { tree_->clear(); }
    int Add() override;
    void SetCaption(int item, std::string_view text) override;
    void AppendSubItem(int item, std::string_view text) override;
    int Count() const override { return tree_->topLevelItemCount(); }
    std::string_view Caption(int item) const override;
    int SubItemCount(int item) const override;
    std::string_view SubItem(int item, int index) const override;
    void BeginUpdate() override { tree_->setUpdatesEnabled(false); }
    void EndUpdate() override { tree_->setUpdatesEnabled(true); }

private:
    QTreeWidget* tree_;
    mutable std::string text_;
};
