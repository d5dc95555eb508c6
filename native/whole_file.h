// Writing a file so that it appears whole or not at all, where it can be.
#pragma once

#include <windows.h>

#include <string>

// Has `write(name)` produce the file that `path` names, writing only where
// a plain write to `path` may write.
//
// A file on disk (symbolic links followed) that the process may write, or a
// name with nothing under it yet, is replaced whole: `write` is given the
// name of a new, empty file beside `path`, which takes the target's place
// and all its attributes (owner, permissions, ACL, extended attributes) in
// one step only once `write` has succeeded, so a failure leaves the target
// as it was and concurrent writers never mix; on any failure that file is
// deleted. The file is written in place instead (`write` gets `path`), as
// a plain write would, where a replacement would change more than the
// contents: the file has other names (hard links), the directory takes no
// new file or lets the file not be replaced, the attributes cannot all be
// carried, or `path` is a symbolic link to nothing (the write creates its
// target). A device, pipe or anything else that is not a file on disk is
// written in place too, and never deleted.
//
// `write` returns whether it wrote the whole file. Returns true when the
// file that `path` names is the one `write` wrote; false, with nothing
// written, when a plain write could not write there either (a file the
// process may not write, a directory, a missing directory, a loop of
// links). May throw std::bad_alloc.
template <typename Write>
bool writeWholeFile(const std::wstring& path, Write&& write);

namespace whole_file {

// How a file can be written.
enum class Plan {
  kRefuse,   // a plain write fails: write nothing
  kInPlace,  // only a plain write over the file keeps what it is
  kNewFile,  // nothing there: a new file takes the name
  kReplace,  // a file that a new one may replace
};
Plan planFor(const std::wstring& path);

// A new, empty file with a short name of its own in the directory of
// `path`'s name, no more open than the file there when `likeTarget`;
// empty when none could be made, with `*denied` set when the directory
// takes no new file (or the target's security cannot be read).
std::wstring createFileBeside(const std::wstring& path, bool likeTarget,
                              bool* denied);

// What became of a replacement.
enum class Replaced {
  kDone,    // `written` has `path`'s name
  kCannot,  // the target cannot be replaced without changing more than it
  kFailed,  // nothing can be written
};
Replaced replaceWith(Plan plan, const std::wstring& path,
                     const std::wstring& written);

}  // namespace whole_file

template <typename Write>
bool writeWholeFile(const std::wstring& path, Write&& write) {
  using whole_file::Plan;
  using whole_file::Replaced;
  const Plan plan = whole_file::planFor(path);
  if (plan == Plan::kRefuse) return false;
  if (plan == Plan::kInPlace) return write(path.c_str());
  bool denied = false;
  const std::wstring temporary =
      whole_file::createFileBeside(path, plan == Plan::kReplace, &denied);
  if (temporary.empty())
    return denied && plan == Plan::kReplace && write(path.c_str());
  if (!write(temporary.c_str())) {
    DeleteFileW(temporary.c_str());
    return false;
  }
  const Replaced replaced = whole_file::replaceWith(plan, path, temporary);
  if (replaced == Replaced::kDone) return true;
  DeleteFileW(temporary.c_str());
  return replaced == Replaced::kCannot && write(path.c_str());
}
