// LocalTimeOfUnixNs for instants that mostly fall in the second of the one
// before (a capture's packets): the local date and time of that second are
// kept, so the time zone is looked up once a second.
#pragma once

#include "core/date_time.h"

class LocalTimeOfUnixNsCache {
public:
    CQorDateTime operator()(LONGLONG ns);

private:
    LONGLONG m_second = 0;
    bool m_known = false;  // m_second's local time has been looked up
    bool m_valid = false;  // and it has one
    double m_days = 0;
    double m_secondOfDay = 0;
};
