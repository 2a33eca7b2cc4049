// SPDX-License-Identifier: GPL-2.0-or-later
// ui/container.h - a directory container: a title line over a details list.
//
// Each record is one entry of a listing (drive, directory or file) with the
// five fields the list shows in the columns name ("Local" or "Remote"),
// "Flags", "Size", "Date" and "Time". The records are kept in listing order
// (never sorted); several can be selected at once; a double click or Enter
// on a record is the enter action (the entered signal). A refill replaces
// every record in one step, so the list redraws once. The records own their
// texts, so a listing of any length is shown whole.
#pragma once

#include <QLabel>
#include <QTreeWidget>
#include <QWidget>
#include <cstdint>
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
  const std::vector<Record>& records() const { return records_; }
  // Indices of the selected records, in item order.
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
};

}  // namespace ui
