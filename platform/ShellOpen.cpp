#include "platform/Platform.h"

// Program start-up arrives with the event actions.
bool CPlatform::ShellOpen(const std::string&, const std::string&) const {
    return false;
}
