// SPDX-License-Identifier: GPL-2.0-or-later
// ui/container.cpp - the directory container.
#include "ui/container.h"

#include <QFrame>
#include <QHeaderView>
#include <QVBoxLayout>
#include <cstdio>

#include "ui/qtpm.h"

namespace ui {

Record makerecord(const plat::FileFindBuf3& f, const std::string& flags) {
  Record r;
  r.name = f.achName;
  r.flags = flags;
  r.day = f.fdateLastWrite.day;
  r.month = f.fdateLastWrite.month;
  r.year = 1980 + f.fdateLastWrite.year;
  r.hours = f.ftimeLastWrite.hours;
  r.minutes = f.ftimeLastWrite.minutes;
  r.seconds = 2 * f.ftimeLastWrite.twosecs;
  r.size = f.cbFile;
  return r;
}

std::string timetext(const Record& r) {
  char b[16];
  std::snprintf(b, sizeof b, "%02d:%02d:%02d", r.hours % 100, r.minutes % 100, r.seconds % 100);
  return b;
}

std::string datetext(const Record& r) {
  char b[16];
  std::snprintf(b, sizeof b, "%04d-%02d-%02d", r.year % 10000, r.month % 100, r.day % 100);
  return b;
}

Container::Container(int identity, const QString& column, QWidget* parent) : QWidget(parent) {
  setObjectName(QString("id%1").arg(identity));
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(0);
  title_ = new QLabel(this);
  title_->setObjectName("title");
  title_->setAlignment(Qt::AlignCenter);
  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  list_ = new QTreeWidget(this);
  list_->setObjectName("list");
  list_->setColumnCount(5);
  list_->setHeaderLabels({column, "Flags", "Size", "Date", "Time"});
  list_->setRootIsDecorated(false);
  list_->setUniformRowHeights(true);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setSortingEnabled(false);
  list_->header()->setDefaultAlignment(Qt::AlignCenter);
  list_->header()->setStretchLastSection(false);
  // The name column takes the first 150 pixels, as the split bar did.
  list_->setColumnWidth(0, 150);
  box->addWidget(title_);
  box->addWidget(line);
  box->addWidget(list_);
  connect(list_, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item, int) {
    const int i = list_->indexOfTopLevelItem(item);
    if (i >= 0) emit entered(i);
  });
}

void Container::settitle(const std::string& title) {
  titletext_ = title;
  title_->setText(shown(title));
}
std::string Container::title() const { return titletext_; }

void Container::setrecords(std::vector<Record> records) {
  list_->setUpdatesEnabled(false);
  list_->clear();
  records_ = std::move(records);
  QList<QTreeWidgetItem*> items;
  items.reserve(static_cast<qsizetype>(records_.size()));
  for (const Record& r : records_) {
    auto* item = new QTreeWidgetItem(QStringList{shown(r.name), QString::fromStdString(r.flags),
                                                 QString::number(r.size), QString::fromStdString(datetext(r)),
                                                 QString::fromStdString(timetext(r))});
    for (int c = 1; c < 5; ++c) item->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
    items.append(item);
  }
  list_->addTopLevelItems(items);
  list_->setUpdatesEnabled(true);
}

void Container::clear() { setrecords({}); }

std::vector<int> Container::selected() const {
  std::vector<int> out;
  for (int i = 0; i < list_->topLevelItemCount(); ++i)
    if (list_->topLevelItem(i)->isSelected()) out.push_back(i);
  return out;
}

void Container::select(int index, bool on) {
  if (QTreeWidgetItem* item = list_->topLevelItem(index)) item->setSelected(on);
}

}  // namespace ui
