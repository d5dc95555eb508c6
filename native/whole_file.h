// Writing a file so that it appears whole or not at all, where it can be.
#pragma once

#include <windows.h>

#include <string>

// Has `write(name)` produce the file that `path` names, writing only where
// a plain write to `path` may write.
//
// A file on disk that the process may write, or a name with nothing under
// it yet, is replaced whole: `write` is given the name of a new, empty file
// beside the file itself (at the end of any symbolic links, which stay
// links), which takes the file's place and all its attributes (owner,
// permissions, ACL, extended attributes) in one step only once `write` has
// succeeded, so a failure leaves the target as it was and concurrent writers
// never mix; on any failure that file is deleted. Its name is random, made
// exclusively, so that no leftover of a save killed part way and no other
// user's file can stand in the way. The file is written in place instead
// (`write` gets `path`), as a plain write would, where a replacement would
// change more than the contents: the file has other names (hard links) or
// none (its last one removed, reached through a link to its descriptor), a
// link leads to it that the system cannot resolve to its name, the
// directory takes no new file or lets the file not be replaced, the
// attributes cannot all be carried, or `path` is a symbolic link to nothing
// (the write creates its target). A device, pipe or anything else that is
// not a file on disk is written in place too, and never deleted. A name
// that something else takes while the image is written is never replaced
// by a new file unseen: it is looked at again.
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
// How `path` can be written; `*target` gets the name to replace: for
// kReplace the file's own name, every link resolved, for kNewFile `path`.
Plan planFor(const std::wstring& path, std::wstring* target);

// A new, empty file with a random name of its own in the directory of
// `target`, no more open than the file there when `likeTarget`; empty when
// none could be made, with `*denied` set when the directory takes no new
// file of such a name (or the target's security cannot be read).
std::wstring createFileBeside(const std::wstring& target, bool likeTarget,
                              bool* denied);

// Whether the files `a` and `b` name are in the same directory, by their
// names.
bool sameDirectory(const std::wstring& a, const std::wstring& b);

// What became of a replacement.
enum class Replaced {
  kDone,    // `written` has `target`'s name
  kTaken,   // the name was taken meanwhile: look at it again
  kCannot,  // the target cannot be replaced without changing more than it
  kFailed,  // nothing can be written
};
Replaced replaceWith(Plan plan, const std::wstring& target,
                     const std::wstring& written);

}  // namespace whole_file

template <typename Write>
bool writeWholeFile(const std::wstring& path, Write&& write) {
  using whole_file::Plan;
  using whole_file::Replaced;
  std::wstring target;
  std::wstring temporary;
  Replaced replaced = Replaced::kTaken;
  // Another writer's file, or a link, may take the name meanwhile: the name
  // is looked at again, and replaced as it is then.
  for (int look = 0; replaced == Replaced::kTaken && look < 5; ++look) {
    const Plan plan = whole_file::planFor(path, &target);
    if (plan == Plan::kRefuse) {
      replaced = Replaced::kFailed;
      break;
    }
    if (plan == Plan::kInPlace) {
      if (look == 0) return write(path.c_str());
      replaced = Replaced::kCannot;
      break;
    }
    // The new file takes the name from beside it: a name that is now in
    // another directory (a link that leads elsewhere, or has gone) gets a
    // new file written there.
    if (temporary.empty() || !whole_file::sameDirectory(temporary, target)) {
      if (!temporary.empty()) DeleteFileW(temporary.c_str());
      bool denied = false;
      temporary =
          whole_file::createFileBeside(target, plan == Plan::kReplace, &denied);
      if (temporary.empty())
        return denied && plan == Plan::kReplace && write(path.c_str());
      if (!write(temporary.c_str())) {
        DeleteFileW(temporary.c_str());
        return false;
      }
    }
    replaced = whole_file::replaceWith(plan, target, temporary);
  }
  if (replaced == Replaced::kDone) return true;
  DeleteFileW(temporary.c_str());
  return (replaced == Replaced::kCannot || replaced == Replaced::kTaken) &&
         write(path.c_str());
}
