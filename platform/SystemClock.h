#pragma once

#include "platform/Clock.h"

// The clock of this machine.
class CSystemClock : public IClock {
public:
    int64_t Now() const override;
    std::tm LocalTime(int64_t time) const override;
};
