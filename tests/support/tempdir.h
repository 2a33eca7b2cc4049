// SPDX-License-Identifier: GPL-2.0-or-later
// tests/support/tempdir.h - a test's own temporary directory.
//
// A TempDir makes a fresh directory /tmp/PREFIX-XXXXXX when it is made and
// removes it, with everything in it, when it goes. Set TANDEMO_KEEP_TMP (to
// anything but "" or "0") to keep every test's directory for a look after a
// run; each kept one is named on standard error. Directories a test made
// read-only or unreadable are opened up again (0755) before the removal.
// A directory that cannot be made throws std::runtime_error, so the test
// fails in its set-up rather than writing elsewhere.
//
// Interface summary
//   TempDir(prefix)   the directory, made
//   path() / path(rel)   its Linux path, or that of rel inside it
//   mkdirs(rel)       makes rel (and the directories above it) inside it
//   remove()          removes it now (kept when TANDEMO_KEEP_TMP is set)
//   keeptmp()         whether TANDEMO_KEEP_TMP asks to keep the directories
#pragma once

#include <string>

namespace testsupport {

class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "tandemo");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string path(const std::string& rel) const { return path_ + "/" + rel; }
  // Makes rel and the directories above it inside this one; its path.
  std::string mkdirs(const std::string& rel) const;
  // Removes the directory now, unless it is to be kept. True when it is gone
  // (or kept on request); false when something in it could not be removed.
  bool remove();

 private:
  std::string path_;
  bool removed_ = false;
};

bool keeptmp();

}  // namespace testsupport
