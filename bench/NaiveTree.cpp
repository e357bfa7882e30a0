/*
 * Shows the site list in a fixed-size window with a two-column QTreeWidget, which the file code
 * fills and reads through TListItems. A row's caption is column 0 and its sub-items follow from
 * column 1. Texts are converted on the way in and back again on each read, into one shared buffer,
 * so a returned view lasts only until the next Caption or SubItem call.
 */
#include "bench/NaiveTree.h"

#include "sitedb/SiteText.h"

#include <QHeaderView>

NaiveTreeWindow::NaiveTreeWindow()
{
    setFixedSize(561, 257);
    tree = new QTreeWidget(this);
    tree->setGeometry(8, 56, 545, 145);
    tree->setColumnCount(2);
    tree->setHeaderLabels({QStringLiteral("Site Name"), QStringLiteral("Site URL")});
    tree->setRootIsDecorated(false);
    // Every row has the same height; without this the tree measures each one
    // on a removal, which alone makes a delete at 100,000 rows take seconds.
    tree->setUniformRowHeights(true);
    tree->setSelectionMode(QAbstractItemView::SingleSelection);
    tree->header()->resizeSection(0, 150);
    tree->header()->resizeSection(1, 390);
    label = new QLabel(this);
    label->setGeometry(8, 210, 300, 16);
}

int NaiveTreeItems::Add()
{
    new QTreeWidgetItem(tree_);
    return tree_->topLevelItemCount() - 1;
}

void NaiveTreeItems::SetCaption(int item, std::string_view text)
{
    tree_->topLevelItem(item)->setText(0, DisplayText(text));
}

void NaiveTreeItems::AppendSubItem(int item, std::string_view text)
{
    QTreeWidgetItem* it = tree_->topLevelItem(item);
    // A row with just a caption has one column, so its first sub-item goes to column 1 and the
    // next to column 2. The minimum of 1 keeps column 0 free for a caption not yet set.
    it->setText(std::max(1, it->columnCount()), DisplayText(text));
}

std::string_view NaiveTreeItems::Caption(int item) const
{
    text_ = StoredText(tree_->topLevelItem(item)->text(0));
    return text_;
}

int NaiveTreeItems::SubItemCount(int item) const
{
    return std::max(0, tree_->topLevelItem(item)->columnCount() - 1);
}

std::string_view NaiveTreeItems::SubItem(int item, int index) const
{
    text_ = StoredText(tree_->topLevelItem(item)->text(index + 1));
    return text_;
}
