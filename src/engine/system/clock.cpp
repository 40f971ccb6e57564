#include "engine/system/clock.h"

#include <limits>

namespace {
class SystemClock final : public Clock
{
public:
    QDateTime now() override
    {
        // The system's time zone rules are looked up once a second at most,
        // not for every entry of a busy log: within one second of UTC the
        // offset cannot change. The result has the local date and time, and
        // the offset they have from UTC.
        const qint64 ms = QDateTime::currentMSecsSinceEpoch();
        const qint64 second = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
        if (second != m_cachedSecond) {
            m_cachedOffset = QDateTime::fromMSecsSinceEpoch(second * 1000, Qt::LocalTime).offsetFromUtc();
            m_cachedSecond = second;
        }
        return QDateTime::fromMSecsSinceEpoch(ms, Qt::OffsetFromUTC, m_cachedOffset);
    }

private:
    qint64 m_cachedSecond = std::numeric_limits<qint64>::min();
    int m_cachedOffset = 0;
};
} // namespace

Clock::~Clock() = default;

Clock &Clock::system()
{
    static SystemClock clock;
    return clock;
}
