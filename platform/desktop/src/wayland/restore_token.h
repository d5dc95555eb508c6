// The ScreenCast portal's restore token, kept between processes so that
// the user is asked once: $XDG_STATE_HOME/ombrix/screencast-restore-token
// (else ~/.local/state/ombrix/), readable by the user alone.
#pragma once

#include <string>

namespace desktop {
namespace wayland {

// The token kept, or "" when there is none that can be sent: the file is
// read only when it is a regular file of at most 4 KiB at that name itself
// (a symbolic link there is not followed, a FIFO or device not opened for
// long), and its first line is taken only when it is UTF-8 of at most 512
// bytes without control characters.
std::string readRestoreToken();

// Keeps `token` in place of the last one (nothing for "" or a token that
// readRestoreToken would not give back). It is written to a new file of a
// name nobody can guess beside the token's, which then replaces the token's
// name, so that no link planted in the directory is written through and no
// reader sees half a token. Failures leave the last one as it was.
void writeRestoreToken(const std::string& token);

// Forgets the token kept (one the portal would not take): the name is
// removed, whatever it is.
void forgetRestoreToken();

}  // namespace wayland
}  // namespace desktop
