// Writing a file so that it appears whole or not at all.
#pragma once

#include <windows.h>

#include <string>

// Has `write(name)` produce the file that `path` names, so that a failure
// leaves what `path` named as it was and concurrent writers never mix.
//
// When `path` names nothing yet or a file on disk (symbolic links and
// junctions resolved first), `write` is given the name of a new, empty
// file beside the real target, which replaces the target in one rename
// only once `write` has succeeded; on any failure that file is deleted. A
// device, pipe or anything else that is not a file on disk is written in
// place (`write` gets `path`) and never deleted. A replaced file's
// permissions and owner pass to the new one where the process may set them.
//
// `write` returns whether it wrote the whole file. Returns true when the
// file that `path` names is the one `write` wrote. May throw
// std::bad_alloc.
template <typename Write>
bool writeWholeFile(const std::wstring& path, Write&& write);

namespace whole_file {

// What `path` finally names, whether it can be replaced by a rename, and
// whether it exists.
struct Target {
  std::wstring name;
  bool replaceable = true;
  bool exists = false;
};
Target resolveTarget(const std::wstring& path);

// A new, empty file whose name is `target`'s with a suffix unique to this
// process and call, in the same directory; empty when none could be made.
std::wstring createFileBeside(const std::wstring& target);

// Gives `written` the target's name in one step. An existing target's
// attributes (permissions, owner) pass to the new file, as far as they
// can; a target that has gone meanwhile is simply named anew.
bool replaceWith(const Target& target, const std::wstring& written);

}  // namespace whole_file

template <typename Write>
bool writeWholeFile(const std::wstring& path, Write&& write) {
  const whole_file::Target target = whole_file::resolveTarget(path);
  if (!target.replaceable) return write(path.c_str());
  const std::wstring temporary = whole_file::createFileBeside(target.name);
  if (temporary.empty()) return false;
  if (write(temporary.c_str()) && whole_file::replaceWith(target, temporary))
    return true;
  DeleteFileW(temporary.c_str());
  return false;
}
