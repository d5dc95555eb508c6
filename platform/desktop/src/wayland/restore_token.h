// The ScreenCast portal's restore token, kept between processes so that
// the user is asked once: $XDG_STATE_HOME/ombrix/screencast-restore-token
// (else ~/.local/state/ombrix/), readable by the user alone.
#pragma once

#include <string>

namespace desktop {
namespace wayland {

// The token kept, or "" when there is none.
std::string readRestoreToken();

// Keeps `token` in place of the last one (nothing for ""). Failures leave
// the last one as it was.
void writeRestoreToken(const std::string& token);

}  // namespace wayland
}  // namespace desktop
