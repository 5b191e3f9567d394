#include "system_proxy.h"

namespace platform::systemproxy {

// libcurl reads the proxy environment itself, no_proxy included.
Route forUrl(const QString&) {
    return {Route::Environment, {}, {}};
}

} // namespace platform::systemproxy
