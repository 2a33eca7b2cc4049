// SPDX-License-Identifier: GPL-2.0-or-later
// ui/keys.cpp - Local's window from the keyboard (see keys.h).
#include "ui/keys.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QTreeWidget>

#include "ui/container.h"

namespace ui {
namespace {

// The keys of the two panes: Tab, Ctrl+Tab, the marks and the cursor.
class PaneKeys : public QObject {
 public:
  PaneKeys(QTreeWidget* loc, QTreeWidget* rem, QWidget* first, QObject* parent)
      : QObject(parent), loc_(loc), rem_(rem), first_(first), last_(loc) {
    loc->installEventFilter(this);
    rem->installEventFilter(this);
  }

  // The pane the keys last worked in (the menu's entries take it).
  QTreeWidget* last() const { return last_ ? last_.data() : loc_.data(); }
  QTreeWidget* other(QTreeWidget* l) const { return l == loc_ ? rem_.data() : loc_.data(); }

  // Marks the entry under the cursor, or unmarks it, and goes on to the next.
  static void mark(QTreeWidget* l) {
    QTreeWidgetItem* cur = l->currentItem();
    if (cur == nullptr) return;
    cur->setSelected(!cur->isSelected());
    if (QTreeWidgetItem* next = l->itemBelow(cur)) cursorto(l, next);
  }

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    auto* l = qobject_cast<QTreeWidget*>(o);
    if (l == nullptr) return false;
    if (e->type() == QEvent::FocusIn) last_ = l;
    if (e->type() != QEvent::KeyPress) return false;
    auto* k = static_cast<QKeyEvent*>(e);
    // Keys at work in a pane: the style then draws the cursor.
    l->window()->setAttribute(Qt::WA_KeyboardFocusChange);
    const Qt::KeyboardModifiers mods = k->modifiers() & ~Qt::KeypadModifier;
    const int key = k->key();
    if (key == Qt::Key_Tab || key == Qt::Key_Backtab) {
      QWidget* to = (mods & Qt::ControlModifier) != 0 ? first_.data() : other(l);
      if (to != nullptr) to->setFocus(Qt::TabFocusReason);
      return true;
    }
    if (mods != Qt::NoModifier) return false;
    switch (key) {
      case Qt::Key_Insert:
      case Qt::Key_Space: mark(l); return true;
      case Qt::Key_Up:
      case Qt::Key_Down:
      case Qt::Key_PageUp:
      case Qt::Key_PageDown:
      case Qt::Key_Home:
      case Qt::Key_End: {
        // The view moves the cursor alone when Ctrl is held.
        QKeyEvent moved(QEvent::KeyPress, key, Qt::ControlModifier);
        QApplication::sendEvent(l, &moved);
        return true;
      }
      default: break;
    }
    const QString text = k->text();
    if (text.size() == 1 && text[0].isPrint()) {
      search(l, text);
      return true;
    }
    return false;
  }

 private:
  static void cursorto(QTreeWidget* l, QTreeWidgetItem* item) {
    const QModelIndex at = l->indexFromItem(item);
    l->selectionModel()->setCurrentIndex(at, QItemSelectionModel::NoUpdate);
    l->scrollTo(at);
  }

  // A typed name: the cursor to the first entry from the cursor on whose
  // name begins with what was typed within the keyboard interval.
  void search(QTreeWidget* l, const QString& typed) {
    const bool goon =
        typedin_ == l && typing_.isValid() && typing_.elapsed() < QApplication::keyboardInputInterval();
    typed_ = goon ? typed_ + typed : typed;
    typedin_ = l;
    typing_.start();
    const int n = l->topLevelItemCount();
    if (n == 0) return;
    QTreeWidgetItem* cur = l->currentItem();
    int from = cur != nullptr ? l->indexOfTopLevelItem(cur) : 0;
    if (!goon && cur != nullptr) ++from;  // a new name looks past the cursor
    for (int i = 0; i < n; ++i) {
      QTreeWidgetItem* item = l->topLevelItem((from + i) % n);
      if (item->text(0).startsWith(typed_, Qt::CaseInsensitive)) {
        cursorto(l, item);
        return;
      }
    }
  }

  QPointer<QTreeWidget> loc_, rem_;
  QPointer<QWidget> first_;
  QPointer<QTreeWidget> last_;
  QString typed_;
  QPointer<QTreeWidget> typedin_;
  QElapsedTimer typing_;
};

}  // namespace

QMenu* addkeys(QMainWindow* window, Container* loc, Container* rem, QWidget* first,
               const std::function<void(int)>& command) {
  auto* panes = new PaneKeys(loc->list(), rem->list(), first, window);
  QMenu* menu = window->menuBar()->addMenu("Comm&ands");
  menu->setObjectName("menucommands");
  struct Row {
    int id;
    const char* text;
    QList<QKeySequence> keys;
  };
  const Row rows[] = {{32, "&Copy", {Qt::Key_F5}},
                      {33, "&Refresh", {QKeySequence("Ctrl+R"), Qt::Key_F2}},
                      {35, "&Delete", {Qt::Key_F8, Qt::Key_Delete}},
                      {34, "&Mkdir", {Qt::Key_F7}}};
  for (const Row& r : rows) {
    QAction* a = menu->addAction(r.text);
    a->setObjectName(QString("key%1").arg(r.id));
    a->setShortcuts(r.keys);
    a->setShortcutContext(Qt::WindowShortcut);
    window->addAction(a);
    QObject::connect(a, &QAction::triggered, window, [command, id = r.id] { command(id); });
  }
  menu->addSeparator();
  // The panes' own keys, shown here; the panes take them themselves.
  QAction* mark = menu->addAction("M&ark or Unmark\tInsert, Space");
  mark->setObjectName("keymark");
  QObject::connect(mark, &QAction::triggered, window, [panes] {
    QTreeWidget* l = panes->last();
    l->setFocus();
    PaneKeys::mark(l);
  });
  QAction* swap = menu->addAction("&Other Pane\tTab");
  swap->setObjectName("keyotherpane");
  QObject::connect(swap, &QAction::triggered, window, [panes] { panes->other(panes->last())->setFocus(); });
  // F10: the menu bar, at its first menu.
  auto* f10 = new QAction(window);
  f10->setObjectName("keymenubar");
  f10->setShortcut(Qt::Key_F10);
  f10->setShortcutContext(Qt::WindowShortcut);
  window->addAction(f10);
  QObject::connect(f10, &QAction::triggered, window, [window] {
    QMenuBar* bar = window->menuBar();
    if (!bar->actions().isEmpty()) bar->setActiveAction(bar->actions().first());
  });
  return menu;
}

std::string keyshelp() {
  return "Keys\n"
         "  F5            Copy the marked entries to the other side\n"
         "  F7            Mkdir\n"
         "  F8, Delete    Delete the marked entries\n"
         "  Ctrl+R, F2    Refresh both panes\n"
         "  Tab           the other pane (Ctrl+Tab: on to the push buttons)\n"
         "  Insert, Space mark the entry under the cursor, or unmark it, and go to the next\n"
         "  arrow keys, Page Up, Page Down, Home, End, a typed name: move the cursor, keep the marks\n"
         "  Return        into the directory or drive under the cursor\n"
         "  F10           the menu bar; Alt and an underlined letter: that menu or button\n";
}

}  // namespace ui
