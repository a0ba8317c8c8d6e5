// The process environment: the request's CGI variables and the plugin's
// own settings. Values are UTF-8 on every platform.
#pragma once

namespace pr::platform {

// The value of the variable `name`, or null when it is not set (an empty
// value is a value). The text stays valid until the process ends.
const char* env_get(const char* name);

// What follows LOCALAPPDATA (or ".") in the default runner home, written
// with the platform's own directory separator.
extern const char kDefaultHomeTail[];

}  // namespace pr::platform
