// SPDX-License-Identifier: GPL-2.0-or-later
// ui/container.h - a directory container: a title line over a details list.
//
// Each record is one entry of a listing (drive, directory or file) with the
// five fields the list shows in the columns name ("Local" or "Remote"),
// "Flags", "Size", "Date" and "Time". The list shows the drives, ".", "..",
// the directories and the files, in that grouping; within each group the
// records are ordered by the sort column (the name, case-folded, until a
// column title is clicked; a second click on the same title reverses it).
// records() is in the order shown, so an index names the same entry for
// the list, the marks and the enter action; the listing buffers the
// records were made from keep the order the listing came in, and so do the
// marked entries a Copy or a Delete hands on (selected()). Several can be
// selected at once; a double click or Enter on a record is the enter action
// (the entered signal). A refill replaces every record in one step, so the
// list redraws once. The records own their texts, so a listing of any
// length is shown whole.
//
// The columns other than the name are as wide as their contents; the name
// takes the rest, and a name cut short shows whole in its tooltip.
//
// holdview() keeps what the user sees (the selection, the current entry, the
// first entry in view) for the next refill of the same directory, so that a
// refresh after a copy, a deletion or a new directory leaves the list where
// it was.
#pragma once

#include <QLabel>
#include <QTreeWidget>
#include <QWidget>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/fs.h"

namespace ui {

struct Record {
  std::string name;
  std::string flags;  // "Drive", "Dir" or the file's "-ARSH" text
  int day = 0, month = 0, year = 0;
  int hours = 0, minutes = 0, seconds = 0;
  uint32_t size = 0;
  int listed = 0;  // its position in the listing it came from (setrecords)
};

// The record of one find record and its flags text: the date's year counts
// from 1980, the seconds are twice the two-second count.
Record makerecord(const plat::FileFindBuf3& f, const std::string& flags);
// "14:07:36" and "2026-12-22" as the columns show them.
std::string timetext(const Record& r);
std::string datetext(const Record& r);

class Container : public QWidget {
  Q_OBJECT
 public:
  // identity 31 (Local, column "Local") or 30 (Remote, column "Remote").
  Container(int identity, const QString& column, QWidget* parent);
  void settitle(const std::string& title);
  std::string title() const;
  void setrecords(std::vector<Record> records);
  void clear();
  void holdview();
  // The sort column (0 name .. 4 time) and direction, as a title click sets them.
  void sortby(int column, bool descending);
  int sortcolumn() const { return sortcol_; }
  bool descending() const { return descending_; }
  const std::vector<Record>& records() const { return records_; }
  // Indices of the selected records, in the order of the listing they came
  // from: what a Copy or a Delete hands on keeps the listing's order,
  // whatever order the list shows.
  std::vector<int> selected() const;
  void select(int index, bool on);
  QTreeWidget* list() const { return list_; }

 signals:
  void entered(int index);

 private:
  QLabel* title_;
  std::string titletext_;  // the title as the program speaks it
  QTreeWidget* list_;
  std::vector<Record> records_;
  int sortcol_ = 0;
  bool descending_ = false;

  // What the user sees of the list, by entry (kind and name).
  struct View {
    std::string title;
    std::vector<std::string> selected;
    std::string current, top;
    int scroll = 0;
  };
  View view() const;
  void restore(const View& v);
  void fill();
  std::optional<View> held_;
};

}  // namespace ui
