// SPDX-License-Identifier: GPL-2.0-or-later
// ui/container.cpp - the directory container.
#include "ui/container.h"

#include <QFrame>
#include <QHeaderView>
#include <QHelpEvent>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <numeric>
#include <tuple>

#include "ui/qtpm.h"

namespace ui {

// Turns directory find records into displayable records and shows them as a titled, sortable,
// multi-select list. Records arrive through setrecords(), are numbered by arrival, sorted by group
// and column, stored in records_ and then drawn by fill(), so row i of the list is always
// records_[i]; the selection, the enter action and the saved view all rely on that match. Because
// refilling destroys the rows, view() notes what the user sees by entry key and restore() finds it
// again afterwards. For a refresh, holdview() has to run before setrecords(), with the same title
// in force at both.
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

// The remainders keep oversized fields to two digits, so the text fits the buffer: hours 14,
// minutes 7, seconds 36 give "14:07:36".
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

namespace {

// The groups of the list, in the order shown.
int group(const Record& r) {
  // Drives and files are told apart by flags alone; the names "." and ".." count only for
  // directories, so a file is in group 4 whatever its name.
  if (r.flags == "Drive") return 0;
  if (r.flags != "Dir") return 4;
  if (r.name == ".") return 1;
  if (r.name == "..") return 2;
  return 3;
}

// An entry as the list knows it across refills: its kind and name (a
// directory and a file cannot share a name, a drive entry could).
std::string entrykey(const Record& r) {
  return (r.flags == "Drive" ? "v" : r.flags == "Dir" ? "d" : "f") + r.name;
}

// The records in the order shown: by group, then by the column within the
// group (the name case-folded, then as it is, so that case twins keep one
// order; the other columns fall back on the name).
void sortrecords(std::vector<Record>& records, int column, bool descending) {
  // The folded names are computed once per record, not at each comparison, and are indexed by the
  // record's position before sorting. That is why the sort below moves indices and leaves the
  // records in place until it is done.
  std::vector<QString> folded;
  folded.reserve(records.size());
  for (const Record& r : records) folded.push_back(shown(r.name).toCaseFolded());
  std::vector<size_t> order(records.size());
  std::iota(order.begin(), order.end(), size_t{0});
  auto byname = [&](size_t a, size_t b) {
    const int c = folded[a].compare(folded[b]);
    if (c != 0) return c < 0;
    return records[a].name < records[b].name;
  };
  auto bycolumn = [&](size_t a, size_t b) {
    const Record& x = records[a];
    const Record& y = records[b];
    switch (column) {
      case 1:
        if (x.flags != y.flags) return x.flags < y.flags;
        break;
      case 2:
        if (x.size != y.size) return x.size < y.size;
        break;
      case 3: {
        // Most significant field first, so 2025-12-31 sorts before 2026-01-01; the time decides
        // between entries of one day.
        const auto kx = std::tie(x.year, x.month, x.day, x.hours, x.minutes, x.seconds);
        const auto ky = std::tie(y.year, y.month, y.day, y.hours, y.minutes, y.seconds);
        if (kx != ky) return kx < ky;
        break;
      }
      case 4: {
        const auto kx = std::tie(x.hours, x.minutes, x.seconds);
        const auto ky = std::tie(y.hours, y.minutes, y.seconds);
        if (kx != ky) return kx < ky;
        break;
      }
      default: break;
    }
    return byname(a, b);
  };
  // The group is compared before the direction is applied, so a descending sort still shows drives
  // first and files last. Swapping the arguments reverses the name tie-break too: two files of
  // equal size, a and b, show as b, a when descending. It also keeps equal entries equal, as the
  // sort requires; negating the result would not.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const int ga = group(records[a]), gb = group(records[b]);
    if (ga != gb) return ga < gb;
    return descending ? bycolumn(b, a) : bycolumn(a, b);
  });
  // Moving the records out is sound only now: the comparisons read them, and each index occurs
  // once in the order.
  std::vector<Record> out;
  out.reserve(records.size());
  for (size_t i : order) out.push_back(std::move(records[i]));
  records = std::move(out);
}

// Shows a cell's whole text as its tooltip when the cell cuts it.
class CutTextTip : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  bool helpEvent(QHelpEvent* e, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override {
    if (e->type() != QEvent::ToolTip || !index.isValid()) {
      return QStyledItemDelegate::helpEvent(e, view, option, index);
    }
    // The option passed in does not yet carry the cell's text and font; initStyleOption() fills
    // them into a copy for the measurements below.
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    QStyle* style = view->style();
    // The room the style gives the text: its rectangle less the text margins.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
    const int room = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, view).width() - 2 * margin;
    if (opt.fontMetrics.horizontalAdvance(opt.text) > room) {
      // Giving the cell's rectangle, in viewport coordinates, makes the tip vanish once the mouse
      // leaves that cell.
      QToolTip::showText(e->globalPos(), opt.text, view->viewport(), option.rect);
    } else {
      QToolTip::hideText();
    }
    return true;
  }
};

}  // namespace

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
  // The list sorts itself (sortrecords): the view's own sorting stays off,
  // the header only shows and sets the column.
  list_->setSortingEnabled(false);
  list_->setItemDelegate(new CutTextTip(list_));
  QHeaderView* header = list_->header();
  header->setDefaultAlignment(Qt::AlignCenter);
  header->setStretchLastSection(false);
  header->setSectionResizeMode(0, QHeaderView::Stretch);
  // Resize modes are set per section, so the columns must already exist at this point.
  for (int c = 1; c < 5; ++c) header->setSectionResizeMode(c, QHeaderView::ResizeToContents);
  header->setSectionsClickable(true);
  header->setSortIndicatorShown(true);
  header->setSortIndicator(0, Qt::AscendingOrder);
  // This handler also runs when sortby() moves the indicator itself. By then sortby() has stored
  // the new column and direction, so the comparison finds no change and the call does not recurse.
  connect(header, &QHeaderView::sortIndicatorChanged, this, [this](int col, Qt::SortOrder order) {
    const bool down = order == Qt::DescendingOrder;
    if (col != sortcol_ || down != descending_) sortby(col, down);
  });
  box->addWidget(title_);
  box->addWidget(line);
  box->addWidget(list_);
  connect(list_, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item, int) {
    const int i = list_->indexOfTopLevelItem(item);
    if (i >= 0) emit entered(i);
  });
}

// The unconverted text is kept beside the label because title() returns it and the held view is
// matched against it.
void Container::settitle(const std::string& title) {
  titletext_ = title;
  title_->setText(shown(title));
}
std::string Container::title() const { return titletext_; }

void Container::setrecords(std::vector<Record> records) {
  std::optional<View> keep;
  // A held view applies only to the directory it was taken from, so a new title must be set before
  // the records are. The reset below drops it in either case: it serves one refill at most.
  if (held_ && held_->title == titletext_) keep = std::move(held_);
  held_.reset();
  // Numbered before sorting, since afterwards the arrival order could not be recovered; selected()
  // depends on it.
  for (size_t i = 0; i < records.size(); ++i) records[i].listed = static_cast<int>(i);
  sortrecords(records, sortcol_, descending_);
  records_ = std::move(records);
  fill();
  if (keep) restore(*keep);
}

void Container::sortby(int column, bool descending) {
  if (column < 0 || column > 4) return;
  // Taken before the records are reordered, because view() looks up rows of the list in records_.
  const View v = view();
  sortcol_ = column;
  descending_ = descending;
  list_->header()->setSortIndicator(column, descending ? Qt::DescendingOrder : Qt::AscendingOrder);
  sortrecords(records_, sortcol_, descending_);
  fill();
  restore(v);
}

void Container::holdview() { held_ = view(); }

Container::View Container::view() const {
  View v;
  v.title = titletext_;
  for (int i : selected()) v.selected.push_back(entrykey(records_[static_cast<size_t>(i)]));
  if (QTreeWidgetItem* c = list_->currentItem()) {
    const int i = list_->indexOfTopLevelItem(c);
    if (i >= 0) v.current = entrykey(records_[static_cast<size_t>(i)]);
  }
  // A point just inside the viewport's corner hits the first visible row; an empty list gives no
  // item and leaves the key empty.
  if (QTreeWidgetItem* t = list_->itemAt(QPoint(1, 1))) {
    const int i = list_->indexOfTopLevelItem(t);
    if (i >= 0) v.top = entrykey(records_[static_cast<size_t>(i)]);
  }
  v.scroll = list_->verticalScrollBar()->value();
  return v;
}

void Container::restore(const View& v) {
  // The selection and the current entry first: making an entry current
  // scrolls to it, the first entry in view then puts the list back.
  QTreeWidgetItem* top = nullptr;
  for (size_t i = 0; i < records_.size(); ++i) {
    const std::string key = entrykey(records_[i]);
    QTreeWidgetItem* item = list_->topLevelItem(static_cast<int>(i));
    if (std::find(v.selected.begin(), v.selected.end(), key) != v.selected.end()) item->setSelected(true);
    if (!v.current.empty() && key == v.current) {
      // NoUpdate moves the current entry without touching the selection just rebuilt; a plain
      // change of current item would replace it.
      list_->selectionModel()->setCurrentIndex(list_->indexFromItem(item), QItemSelectionModel::NoUpdate);
    }
    if (!v.top.empty() && key == v.top) top = item;
  }
  if (top != nullptr) {
    list_->scrollToItem(top, QAbstractItemView::PositionAtTop);
  } else {
    // The entry that was on top is gone, for instance deleted, so the old scroll position is the
    // nearest substitute.
    list_->verticalScrollBar()->setValue(v.scroll);
  }
}

void Container::fill() {
  list_->setUpdatesEnabled(false);
  // This deletes the old items and with them the selection and current entry, so callers that want
  // these back take a view first.
  list_->clear();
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

// The title, the sort order and a held view stay as they are.
void Container::clear() {
  records_.clear();
  list_->clear();
}

std::vector<int> Container::selected() const {
  std::vector<int> out;
  for (int i = 0; i < list_->topLevelItemCount(); ++i)
    if (list_->topLevelItem(i)->isSelected()) out.push_back(i);
  // Rows were gathered in display order; this puts them in arrival order. If rows 2 and 5 are
  // selected and arrived as entries 7 and 1, the result is 5, 2. The values remain indices into
  // records().
  std::stable_sort(out.begin(), out.end(), [this](int a, int b) {
    return records_[static_cast<size_t>(a)].listed < records_[static_cast<size_t>(b)].listed;
  });
  return out;
}

void Container::select(int index, bool on) {
  // An index outside the list yields no item and is ignored.
  if (QTreeWidgetItem* item = list_->topLevelItem(index)) item->setSelected(on);
}

}  // namespace ui
